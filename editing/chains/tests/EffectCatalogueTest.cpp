// The effect catalogue: INI readers, the take-over of special plug-ins, the
// blacklist, the speaker-arrangement text and the authored files beside the program.
#include "editing/chains/CLDEffectCatalogue.h"
#include "editing/chains/tests/FakeEffectLists.h"
#include "effects/chain/CEffectChain.h"
#include "effects/chain/CEffectUnit.h"
#include "model/formats/CEffectDescriptor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using chaintest::FakeLists;
using chaintest::Pairs;
using chaintest::TempFolder;

// The two class texts differ only in their first group. In the build test a special entry claims
// kDxA and the blacklist bans kDxB, so they leave the DX list in two different ways.
const char* const kDxA = "{11111111-2222-3333-4444-555555555555}";
const char* const kDxB = "{AAAAAAAA-2222-3333-4444-555555555555}";

// Collects the names in list order, so a comparison also checks the sorting. Lists are numbered
// from 1: the special effects, then the VST plug-ins, then the DX ones.
std::vector<std::string> Names(const CLDEffectCatalogue& catalogue, int list)
{
    int count = 0;
    EXPECT_EQ(catalogue.GetEffectCount(list, &count), S_OK);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(catalogue.GetEntry(list, i)->name);
    return names;
}

} // namespace

TEST(EffectCatalogue, SpeakerArrangementTexts)
{
    // The text holds two hex digits for the number of pairs, then two for each value. In the first
    // case 02 announces two pairs, 0F0F gives {15, 15} and 0101 gives {1, 1}. A value is a signed
    // byte, so FF becomes -1. A zero count ignores what follows, and an unreadable pair yields
    // nothing even when a readable one comes after it.
    const struct {
        const char* text;
        Pairs pairs;
    } cases[] = {
        {"020F0F0101", {{15, 15}, {1, 1}}},
        {"02", {}},
        {"00", {}},
        {"000F0F", {}},
        {"050101", {{1, 1}}}, // a count beyond the text stops at its end
        {"01FF0F", {{-1, 15}}},
        {"", {}},
        {"02zz0101", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseSpeakerArrangement(c.text), c.pairs) << c.text;
}

// Runs one build over both INI files and checks all three lists. Plug-ins claimed by a special
// entry leave their own list, banned and absent ones disappear, and the remaining VST plug-ins
// come out in alphabetical order. Special entries keep the order of their file.
TEST(EffectCatalogue, BuildTakesOverSpecialPluginsAndAppliesTheBlacklist)
{
    TempFolder folder;
    // Six of the nine sections survive. Absent names no listed plug-in, Bad has an unknown type,
    // and Cased asks for CASEY where the module is called casey. The type may be written in mixed
    // case, as BrisholmEQ shows.
    folder.Write("SpecialEffects.ini", "[Gainer]\nType=VST\nId=gain\nLogo=gain.png\nSpeakerArrangement=01010F\n"
                                       "[Cased]\nType=vst\nId=CASEY\n"
                                       "[Absent]\nType=VST\nId=notthere\n"
                                       "[EQ]\nType=BrisholmEQ\n"
                                       "[Bad]\nType=FOO\n"
                                       "[Filter]\nType=DX\nId=" +
                                           std::string(kDxA) +
                                           "\n"
                                           "[Inflate]\nType=BRISHOLMINFLATOR\n"
                                           "[Restore]\nType=BRISHOLMNOISERESTORER\n"
                                           "[EQ51]\nType=BRISHOLMMULTI5BANDEQ\n");
    // Type XYZ is unknown, so that section must not ban zeta. The ban on gain does not remove
    // Gainer, because a special entry has already taken that plug-in over.
    folder.Write("EffectBlacklist.ini", "[one]\nType=VST\nId=banned\n[odd]\nType=XYZ\nId=zeta\n"
                                        "[two]\nType=DX\nId=" +
                                            std::string(kDxB) + "\n[three]\nType=VST\nId=gain\n");
    // The position in these lists matters, as it becomes the id of the entry. The plug-in called
    // missing has no module file and is left out of list 2, but it still uses up index 3, so casey
    // is 4 and alpha 5.
    FakeLists lists(folder.Path(),
                    {{"zeta", true, {}},
                     {"gain", true, {{15, 15}}},
                     {"banned", true, {}},
                     {"missing", false, {}},
                     {"casey", true, {}},
                     {"alpha", true, {{1, 1}}}},
                    {{"Second", kDxB}, {"First", kDxA}, {"Third", "{B}"}});
    CLDEffectCatalogue catalogue;
    catalogue.SetIniFolder(folder.Path().string());
    catalogue.SetImageFolder("/images/");
    ASSERT_EQ(catalogue.Build(&lists), S_OK);

    EXPECT_EQ(Names(catalogue, 1),
              (std::vector<std::string>{"Gainer", "EQ", "Filter", "Inflate", "Restore", "EQ51"}));
    EXPECT_EQ(Names(catalogue, 2), (std::vector<std::string>{"alpha", "casey", "zeta"}));
    EXPECT_EQ(Names(catalogue, 3), (std::vector<std::string>{"Third"}));

    // For a plug-in the id is its index in the source, which is 1 for both gain and First; the
    // built-in kinds 4, 5, 6 and 8 have ids 0 to 3. Gainer lists the pair from its
    // SpeakerArrangement text, {1, 15}, ahead of the {15, 15} the plug-in reports.
    const struct {
        int index, kind, id;
        Pairs pairs;
    } special[] = {{0, 2, 1, {{1, 15}, {15, 15}}}, {1, 4, 0, {}}, {2, 3, 1, {}},
                   {3, 5, 1, {}},                 {4, 6, 2, {}}, {5, 8, 3, {}}};
    for (const auto& s : special) {
        const TLDEffectEntry* entry = catalogue.GetEntry(1, s.index);
        // A null entry has to end the test here, since the next checks dereference it.
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->kind, s.kind) << s.index;
        EXPECT_EQ(entry->id, s.id) << s.index;
        Pairs pairs;
        EXPECT_EQ(catalogue.GetEffectSpeakerArrangements(1, s.index, &pairs), S_OK);
        EXPECT_EQ(pairs, s.pairs) << s.index;
    }
    EXPECT_EQ(catalogue.GetEntry(1, 0)->logo, "/images/gain.png");
    // Sorting must not change the id: alpha is first in list 2 but keeps its source index 5.
    EXPECT_EQ(catalogue.GetEntry(2, 0)->id, 5);
    EXPECT_EQ(catalogue.GetEntry(2, 0)->idText, "alpha");
    EXPECT_EQ(catalogue.GetEntry(3, 0)->idText, "{B}");

    std::string name;
    int count = 0;
    Pairs pairs;
    EXPECT_EQ(catalogue.GetEffectName(2, 1, &name), S_OK);
    EXPECT_EQ(name, "casey");
    // An unknown list number gives E_INVALIDARG, while a bad index in a valid list gives E_FAIL.
    // List 2 has three entries, so index 3 is the first to fail. Asking a DX entry for speaker
    // arrangements also gives E_FAIL, although the entry exists.
    EXPECT_EQ(catalogue.GetEffectName(4, 0, &name), E_INVALIDARG);
    EXPECT_EQ(catalogue.GetEffectName(2, 3, &name), E_FAIL);
    EXPECT_EQ(catalogue.GetEffectCount(0, &count), E_INVALIDARG);
    EXPECT_EQ(catalogue.GetEffectSpeakerArrangements(3, 0, &pairs), E_FAIL);
    EXPECT_EQ(catalogue.GetEffectSpeakerArrangements(2, 9, &pairs), E_FAIL);
}

// A missing INI file makes Build fail but does not keep it from filling the plug-in lists, so
// alpha is there after the first attempt. Empty files are enough for success. Build does not need
// SurroundEffects.ini, which is absent throughout.
TEST(EffectCatalogue, MissingFilesFailTheBuild)
{
    TempFolder folder;
    CLDEffectCatalogue catalogue;
    catalogue.SetIniFolder(folder.Path().string());
    FakeLists lists(folder.Path(), {{"alpha", true, {}}}, {});
    EXPECT_EQ(catalogue.Build(&lists), E_FAIL);
    EXPECT_EQ(Names(catalogue, 2), std::vector<std::string>{"alpha"});
    folder.Write("SpecialEffects.ini", "");
    EXPECT_EQ(catalogue.Build(&lists), E_FAIL); // the blacklist is missing
    folder.Write("EffectBlacklist.ini", "");
    EXPECT_EQ(catalogue.Build(&lists), S_OK);
    TLDEffectEntries surround;
    EXPECT_EQ(catalogue.ReadSurroundEffects(surround), E_FAIL);
    EXPECT_TRUE(surround.empty());
}

TEST(EffectCatalogue, SurroundEffectsKeepTheirPathsAndChannels)
{
    TempFolder folder;
    folder.Write("SurroundEffects.ini", "[a]\nType=VST\nId=Up\nPATH=$EXEDIR$/Up.so\nIN=2\nOUT=6\n"
                                        "[b]\nType=Other\nId=Never\n"
                                        "[c]\nType=mixdown\nId=Down\nIN=6\nOUT=2\n"
                                        "[d]\nType=VST\nId=NoPath\nIN=2\nOUT=6\n");
    CLDEffectCatalogue catalogue;
    catalogue.SetIniFolder(folder.Path().string());
    TLDEffectEntries surround;
    ASSERT_EQ(catalogue.ReadSurroundEffects(surround), S_OK);
    // Type=Other is dropped, which leaves three of the four sections. Surround entries take their
    // name from Id, not from the section title as special entries do, so [a] becomes Up.
    ASSERT_EQ(surround.size(), 3u);
    EXPECT_EQ(surround[0]->kind, 2);
    EXPECT_EQ(surround[0]->name, "Up");
    // The reader keeps the $EXEDIR$ marker as written and does not expand it.
    EXPECT_EQ(surround[0]->path, "$EXEDIR$/Up.so");
    EXPECT_EQ(surround[0]->inChannels, 2);
    EXPECT_EQ(surround[0]->outChannels, 6);
    EXPECT_EQ(surround[1]->kind, 7);
    EXPECT_EQ(surround[1]->name, "Down");
    // A VST section without PATH is kept with an empty path.
    EXPECT_EQ(surround[2]->path, "");
}

// The entry is found by the kind of the opened unit, whatever title its section has. The file has
// no inflator section, so that unit must get null.
TEST(EffectCatalogue, UnitsFindTheirSpecialEntry)
{
    TempFolder folder;
    folder.Write("SpecialEffects.ini", "[My EQ]\nType=BRISHOLMEQ\n[My Restorer]\nType=BRISHOLMNOISERESTORER\n");
    CLDEffectCatalogue catalogue;
    catalogue.SetIniFolder(folder.Path().string());
    TLDEffectEntries special;
    ASSERT_EQ(catalogue.ReadSpecialEffects(special), S_OK);
    CEffectChain chain("", "", 0);
    const struct {
        int kind;
        const char* name;
    } cases[] = {{CEffectDescriptor::kKindStereoEq, "My EQ"},
                 {CEffectDescriptor::kKindRestorer, "My Restorer"},
                 {CEffectDescriptor::kKindInflator, nullptr}};
    for (const auto& c : cases) {
        std::unique_ptr<CEffectUnit> unit = chain.CreateEffectUnit(c.kind);
        ASSERT_TRUE(unit);
        ASSERT_EQ(unit->Open(nullptr, c.kind, 0, nullptr, 4096, 44100.0), S_OK);
        const TLDEffectEntry* entry = CLDEffectCatalogue::FindCatalogueEntryOfUnit(special, unit.get());
        EXPECT_EQ(entry != nullptr ? entry->name : std::string("(none)"), c.name != nullptr ? c.name : "(none)");
    }
    EXPECT_EQ(CLDEffectCatalogue::FindCatalogueEntryOfUnit(special, nullptr), nullptr);
}

// Reads the INI files in QVLD_DATA_DIR instead of text written by the test, so editing those files
// can make it fail.
TEST(EffectCatalogue, AuthoredFilesParse)
{
    CLDEffectCatalogue catalogue;
    catalogue.SetIniFolder(QVLD_DATA_DIR);
    TLDEffectEntries special, blacklist, surround;
    ASSERT_EQ(catalogue.ReadSpecialEffects(special), S_OK);
    ASSERT_EQ(catalogue.ReadEffectBlacklist(blacklist), S_OK);
    ASSERT_EQ(catalogue.ReadSurroundEffects(surround), S_OK);
    // Counts kinds from 4 up but leaves out 7, the mixdown. The sum must be four, as many as the
    // built-in kinds checked in the build test.
    int builtIns = 0;
    for (const auto& e : special)
        builtIns += e->kind >= 4 && e->kind != 7 ? 1 : 0;
    EXPECT_EQ(builtIns, 4);
    EXPECT_TRUE(blacklist.empty());
    bool mixdown = false, exedir = false;
    for (const auto& e : surround) {
        mixdown = mixdown || e->kind == 7;
        // With a start of 0, rfind can match only at the beginning, so this is a prefix test.
        exedir = exedir || e->path.rfind("$EXEDIR$", 0) == 0;
    }
    EXPECT_TRUE(mixdown);
    EXPECT_TRUE(exedir);
}
