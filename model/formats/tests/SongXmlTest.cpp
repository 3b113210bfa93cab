/*
 * Writes songs to XML, reads them back and compares the results, and feeds the reader hand-written
 * XML with missing, odd or refused values. Songs live in a CMtManager; a writer or reader is
 * handed to its Accept and works on a CMtDom, while a fake effect host stands in for real plug-ins
 * and records which modules it was asked about. The Describe functions turn a song into text, so a
 * whole round trip can be compared as one string. The fixture shares a temporary folder, a sound
 * directory, the host and one project path between its helpers, so a later Store or Write replaces
 * the earlier project file. Files that a read depends on must be put in place before it.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "model/formats/CMtDom.h"
#include "model/formats/CMtReadSongXML.h"
#include "model/formats/CMtWriteSongXML.h"
#include "model/formats/XmlAttributes.h"
#include "model/formats/tests/FakeEffectHost.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/nodes/CMtManager.h"
#include "model/soundfiles/CBWPeakFile.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/PeakFileCache.h"
#include "model/soundfiles/tests/SoundFileBytes.h"
#include "platform/registry/tests/RegistrySandbox.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error, so a comparison with expected
// text fails visibly.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives numbers with six decimals, as in "0.500000", so the expected parts in the tests have to be
// spelled that way.
std::string Num(double value)
{
    return XmlFormatDouble(value);
}

// Writes out the state of a unit that should survive a save. Two units compare equal when these
// texts match, so a property that is not added here goes unchecked in the round trip.
std::string Describe(IMtEffectHost& host, const IMtEffectUnit& unit)
{
    const CEffectDescriptor d = unit.GetDescriptor() != nullptr ? *unit.GetDescriptor() : CEffectDescriptor();
    std::string out = "kind " + std::to_string(d.m_nKind);
    if (d.m_nKind == 0)
        out += " " + platform::GuidToString(d.m_clsid) + " " + d.m_wszDxName;
    // A unit built by a test may hold "/common/Eq.so" while the one read back holds
    // "$COMMONFILES$/Eq.so". Collapsing the path makes both texts the same.
    if (d.m_nKind == 1)
        out += " " + host.CollapsePathMacros(d.m_wszVstPath);
    out += " bypass " + std::to_string(unit.GetBypass()) + " pins";
    for (int side = 0; side < 2; ++side)
        for (int pin = 0; pin < IMtEffectUnit::kPins; ++pin) {
            // Starting from zero gives a defined text of 0/0 when a getter fails, since the
            // results of the two calls are ignored.
            int status = 0, order = 0;
            (void)unit.GetPinStatus(side != 0, pin, &status);
            (void)unit.GetPinOrderAt(side != 0, pin, &order);
            out += " " + std::to_string(status) + "/" + std::to_string(order);
        }
    const int in = unit.GetInputArrangementType(), outSpk = unit.GetOutputArrangementType();
    out += " spk " + std::to_string(in) + "," + std::to_string(outSpk);
    // The settings text belongs to the fakes and not to the interface, so it takes a cast. The two
    // fake types are tried one after the other, and a unit that is neither prints no settings.
    if (auto* fake = dynamic_cast<const FakeUnit*>(&unit))
        out += " settings " + fake->settings;
    if (auto* fake = dynamic_cast<const FakeBusUnit*>(&unit))
        out += " settings " + fake->settings;
    return out;
}

// A chain is itself a unit with bypass and pins, so it is described first and its members follow.
// A missing chain has its own text, which keeps it apart from an empty one.
std::string DescribeChain(IMtEffectHost& host, IMtEffectChain* chain)
{
    if (chain == nullptr)
        return "no chain";
    std::string out = "chain [" + Describe(host, *chain) + "]";
    for (int i = 0; i < chain->GetUnitCount(); ++i)
        out += "\n    unit [" + Describe(host, *chain->GetUnit(i)) + "]";
    return out;
}

std::string DescribeTarget(IMtEffectHost& host, CMtSoundProcessTarget& target)
{
    std::string out = "gain " + Num(target.GetGain()) + " vol " + Num(target.GetMasterVolume()) + " channels " +
                      std::to_string(target.GetChannelCount());
    // The envelope is printed only when there is one, so an envelope lost or invented on the way
    // changes the text.
    if (const CMtEnvelope* e = target.GetEnvelope())
        out += " envelope " + Num(e->GetDuration()) + " in " + Num(e->fadeIn) + "/" + std::to_string(e->fadeInCurve) +
               " out " + Num(e->fadeOut) + "/" + std::to_string(e->fadeOutCurve);
    return out + "\n  " + DescribeChain(host, host.ChainOf(target.GetEffect()));
}

// Calls itself for the members of a group. The group case returns early, because range, source,
// boundaries and properties are printed for segments only.
std::string DescribeElement(IMtEffectHost& host, CMtSoundElement& element)
{
    std::string out = DescribeTarget(host, element);
    if (auto* group = dynamic_cast<CMtSoundSegmentGroup*>(&element)) {
        out = "group " + out;
        for (int i = 0; i < group->GetMemberCount(); ++i)
            out += "\n member " + DescribeElement(host, *group->GetMember(i));
        return out;
    }
    out = "segment " + Num(element.GetStart()) + "-" + Num(element.GetEnd()) + " media " +
          Num(element.GetMediaStart()) + " " + out;
    // A source that is missing or of another type adds no line, so a segment whose file failed to
    // open differs from one that has it.
    if (auto* file = dynamic_cast<CBWSoundFile*>(element.GetSoundSource()))
        out += "\n  file " + file->GetName() + " ref " + file->GetReference().name;
    for (int i = 0; i < element.GetTrackBoundaryCount(); ++i)
        out += "\n  boundary " + Num(element.GetTrackBoundary(i));
    for (int i = 0; i < element.GetPropertyCount(); ++i) {
        std::string name, value;
        (void)element.GetPropertyAt(i, name, value);
        out += "\n  property " + name + "=" + value;
    }
    return out;
}

// Goes from the song's own values through edit tracks, output tracks and bus. The order is fixed,
// so swapped tracks show up as a difference as well.
std::string DescribeSong(IMtEffectHost& host, CMtSong& song)
{
    std::string out = "song " + DescribeTarget(host, song);
    for (int t = 0; t < song.GetEditTrackCount(); ++t) {
        CMtEditTrack* track = song.GetEditTrack(t);
        out += "\ntrack " + DescribeTarget(host, *track);
        for (int e = 0; e < track->GetElementCount(); ++e)
            out += "\n element " + DescribeElement(host, *track->GetElement(e));
    }
    for (int o = 0; o < song.GetOutputTrackCount(); ++o) {
        const CMtOutputTrack* track = song.GetOutputTrack(o);
        out += "\noutput " + Num(track->start) + "-" + Num(track->end) + " " + std::to_string(track->channels);
        for (const auto& [name, value] : track->texts)
            out += " " + name + "=" + value;
    }
    if (CMtBus* bus = song.GetBus()) {
        for (int i = 0; i < 2; ++i) {
            out += "\nbus master " + std::to_string(i) + " " +
                   DescribeChain(host, host.ChainOf(bus->GetMasterChain(i)));
            // A converter, send level or balance for which the host finds no unit is left out of
            // the text.
            if (IMtEffectUnit* unit = host.UnitOf(bus->GetSurroundConverter(i)))
                out += "\nbus converter " + std::to_string(i) + " " + Describe(host, *unit);
            if (IMtEffectUnit* unit = host.UnitOf(bus->GetSendLevel(i)))
                out += "\nbus send " + std::to_string(i) + " " + Describe(host, *unit);
        }
        if (IMtEffectUnit* unit = host.UnitOf(bus->GetBalance()))
            out += "\nbus balance " + Describe(host, *unit);
    }
    return out;
}

// Fills both sides with values that differ from pin to pin, so a shifted or swapped pin is
// noticed. Seed 1 gives the statuses 1 2 0 1 2 0 on side 0 and 2 0 1 2 0 1 on side 1, and the
// orders 1 2 -1 4 5 0 on both. A failed ASSERT leaves this helper only, not the calling test.
void SetPins(IMtEffectUnit& unit, int seed)
{
    for (int side = 0; side < 2; ++side)
        for (int pin = 0; pin < IMtEffectUnit::kPins; ++pin) {
            ASSERT_EQ(unit.SetPinStatus(side != 0, pin, (pin + seed + side) % 3), S_OK);
            ASSERT_EQ(unit.SetPinOrder(side != 0, pin, (pin + seed) % 4 == 3 ? -1 : (pin + seed) % 6), S_OK);
        }
}

// Provides the files, managers and save and load steps that the tests combine. The helpers work on
// the same projectPath, so what Write or Store leaves there is what the next Read loads.
class SongXmlTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(tmp / "Sound");
        ASSERT_EQ(directory.SetPath(tmp / "Sound"), S_OK);
        projectPath = tmp / "Project/Song.xml";
        // The modules the fake host accepts, spelled with the macro as they appear in a project
        // file. Tests that need a refusal name something that is not listed here.
        host.allowed = {"$COMMONFILES$/Eq.so", "$COMMONFILES$/Up.so"};
    }
    // Peak files are found through free functions and not through the fixture, so they would
    // outlast a test and be found by the next one.
    void TearDown() override { DeleteAllPeakFiles(); }

    // A 16-bit stereo WAVE file of `frames` frames.
    void Wave(const std::string& path, size_t frames = 4000)
    {
        fs::create_directories(fs::path(path).parent_path());
        // Stereo needs two samples for each frame, hence frames * 2.
        WriteFile(path, SimpleWave(WaveSpec{}, Pcm16(std::vector<int16_t>(frames * 2, 100))));
    }

    // Both the saved and the loaded song start from a manager like this one. Its bus has each
    // place filled with a fake, which the tests rely on when they cast the units without checking
    // them.
    std::unique_ptr<CMtManager> NewManager()
    {
        auto manager = std::make_unique<CMtManager>();
        EXPECT_EQ(manager->Create(2, 4, 256, 0, 0), S_OK);
        auto bus = std::make_unique<CMtBus>();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(bus->SetMasterChain(i, std::make_unique<FakeChain>()), S_OK);
            EXPECT_EQ(bus->SetSurroundConverter(i, std::make_unique<FakeBusUnit>(1)), S_OK);
            EXPECT_EQ(bus->SetSendLevel(i, std::make_unique<FakeBusUnit>(100)), S_OK);
        }
        EXPECT_EQ(bus->SetBalance(std::make_unique<FakeBusUnit>(101)), S_OK);
        manager->GetSong()->SetBus(std::move(bus));
        return manager;
    }

    // The name is resolved against the sound directory. It has to be set before the file moves
    // into the segment, which owns it from then on.
    std::unique_ptr<CMtSoundSegment> Segment(CMtManager& manager, const std::string& name, uint32_t start,
                                             uint32_t end, uint32_t mediaStart)
    {
        auto file = std::make_unique<CBWSoundFile>(&directory);
        EXPECT_EQ(file->SetFileName(name), S_OK);
        auto segment = manager.CreateSoundSegment();
        EXPECT_EQ(segment->SetSoundSourceRange(std::move(file), start, end, mediaStart), S_OK);
        return segment;
    }

    // Writes the song below a project root and saves the file; returns its text.
    std::string Write(CMtManager& manager, int flags = CMtWriteSongXML::kWithBus,
                      std::vector<std::string>* settingFiles = nullptr)
    {
        CMtDom dom;
        dom.SetFilePath(projectPath);
        dom.GetRoot();
        CMtDomNode root = dom.AppendElement(dom.GetCurrent(), "QVLDProject");
        dom.SetCurrent(root);
        CMtWriteSongXML writer(dom, flags);
        writer.SetEffectHost(&host);
        manager.Accept(&writer);
        // The writer must leave the cursor where it found it. Otherwise whatever is appended after
        // the song would land inside it.
        EXPECT_EQ(dom.GetCurrent(), root);
        EXPECT_EQ(dom.Save(projectPath), S_OK);
        // The list is replaced and not extended, so after several saves it holds the names of the
        // last one only.
        if (settingFiles != nullptr)
            *settingFiles = writer.GetSettingFiles();
        return ReadText(projectPath);
    }

    // The reader starts at the node on top of the cursor stack, so the song node is pushed first
    // and popped afterwards. That no cursor remains shows that the reader took off whatever it
    // pushed itself.
    void Read(CMtManager& manager, const std::string& version = "2.1")
    {
        CMtDom dom;
        ASSERT_EQ(dom.Load(projectPath), S_OK);
        CMtDomNode song = dom.GetChild(0).child("song");
        ASSERT_TRUE(song);
        dom.PushCursor(std::make_unique<CMtDomCursor>(song));
        CMtReadSongXML reader(dom, &directory, &manager, 44100, "Vendor", "Host", 7);
        reader.SetVersion(version);
        reader.SetEffectHost(&host);
        manager.Accept(&reader);
        dom.PopCursor();
        EXPECT_EQ(dom.GetTopCursor(), nullptr);
    }

    // Stores a project file whose root holds `song`.
    void Store(const std::string& song)
    {
        fs::create_directories(tmp / "Project");
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before a Read opens it. Earlier content is replaced.
        std::ofstream(projectPath) << "<QVLDProject version=\"2.1\">" << song << "</QVLDProject>";
    }

    // Declared first and so destroyed last, after the members that hold paths inside it.
    ScopedTempFolder tmp;
    platform::testing::RegistrySandbox registry{false};
    CBWSoundDirectory directory;
    FakeEffectHost host;
    std::string projectPath;
};

// Gives nearly every field a value of its own, saves, loads into a fresh manager and compares the
// descriptions. Checks on the raw text and on the registered files cover what the descriptions do
// not show.
TEST_F(SongXmlTest, AFullSongIsWrittenAndReadBackFieldByField)
{
    Wave(tmp / "Sound/a.wav");
    Wave(tmp / "Sound/b.wav");
    Wave(tmp / "Elsewhere/d.wav");
    auto before = NewManager();
    CMtSong& song = *before->GetSong();
    song.SetGain(0.75);
    song.SetMasterVolume(0.5);
    ASSERT_EQ(song.SetChannelCount(6), S_OK);
    auto songChain = std::make_unique<FakeChain>();
    songChain->Add(3, "inflator");
    song.SetEffect(std::move(songChain));

    // Track 0: a segment with boundaries, texts, fades and a chain of three kinds of
    // effect; then a group of two segments.
    auto track = before->CreateEditTrack();
    track->SetGain(0.5);
    auto first = Segment(*before, "a.wav", 0, 999, 10);
    ASSERT_EQ(first->AddTrackBoundary(200), S_OK);
    ASSERT_EQ(first->AddTrackBoundary(500), S_OK);
    ASSERT_EQ(first->SetProperty("Title", "Intro"), S_OK);
    ASSERT_EQ(first->SetProperty("CBWEffectNormalize", "3"), S_OK);
    auto envelope = std::make_unique<CMtEnvelope>(999);
    // Times and curves of the two fades all differ, so reading one into the other would change the
    // description.
    envelope->fadeIn = 100;
    envelope->fadeInCurve = 1;
    envelope->fadeOut = 50;
    envelope->fadeOutCurve = 2;
    first->SetEnvelope(std::move(envelope));
    auto chain = std::make_unique<FakeChain>();
    chain->bypass = true;
    // The chain and the plug-in get different seeds, so the pins of one cannot pass for those of
    // the other.
    SetPins(*chain, 1);
    chain->Add(2, "eq");
    FakeUnit& vst = chain->Add(1, "vst-state");
    vst.descriptor.m_wszVstPath = "/common/Eq.so";
    vst.bypass = 1;
    vst.speakerIn = 1;
    vst.speakerOut = 15;
    SetPins(vst, 2);
    FakeUnit& dx = chain->Add(0, "dx-state");
    ASSERT_TRUE(platform::GuidFromString("{12345678-9ABC-DEF0-1234-56789ABCDEF0}", dx.descriptor.m_clsid));
    dx.descriptor.m_wszDxName = "Echo";
    first->SetEffect(std::move(chain));
    ASSERT_EQ(track->AddElement(std::move(first)), S_OK);
    auto group = before->CreateSegmentGroup();
    group->SetGain(0.25);
    ASSERT_EQ(group->AddMember(Segment(*before, "b.wav", 1000, 1999, 0)), S_OK);
    ASSERT_EQ(group->AddMember(Segment(*before, "a.wav", 2000, 2999, 5)), S_OK);
    // The envelope covers both members: the group runs from 1000 to 2999, which is a distance of
    // 1999.
    group->SetEnvelope(std::make_unique<CMtEnvelope>(1999));
    ASSERT_EQ(track->AddElement(std::move(group)), S_OK);
    song.AppendEditTrack(std::move(track));

    // Track 1: a file outside the sound folder with a reference file inside it.
    auto other = before->CreateEditTrack();
    auto outside = std::make_unique<CBWSoundFile>(&directory);
    ASSERT_EQ(outside->SetFileName(tmp / "Elsewhere/d.wav"), S_OK);
    // This file is never created on disk. The test needs its name to survive the round trip and to
    // be registered under the bare name, since it lies in the sound folder.
    outside->SetReference({directory.Path() + "d-ref.wav", 2, 44100, 16});
    auto last = before->CreateSoundSegment();
    ASSERT_EQ(last->SetSoundSourceRange(std::move(outside), 3000, 3999, 0), S_OK);
    ASSERT_EQ(other->AddElement(std::move(last)), S_OK);
    song.AppendEditTrack(std::move(other));

    ASSERT_EQ(song.AppendOutputTrack(999, 2), S_OK);
    ASSERT_EQ(song.AppendOutputTrack(3999, 6), S_OK);
    ASSERT_EQ(song.SetOutputTrackText(0, "title", "First"), S_OK);
    ASSERT_EQ(song.SetOutputTrackText(1, "artist", "Band"), S_OK);

    CMtBus& bus = *song.GetBus();
    // The casts are valid because NewManager put exactly these fake types into the bus.
    static_cast<FakeChain*>(host.ChainOf(bus.GetMasterChain(0)))->Add(5, "multi");
    auto* converter = static_cast<FakeBusUnit*>(host.UnitOf(bus.GetSurroundConverter(0)));
    converter->descriptor.m_wszVstPath = "/common/Up.so";
    converter->settings = "up";
    static_cast<FakeBusUnit*>(host.UnitOf(bus.GetSurroundConverter(1)))->descriptor.m_wszVstPath = "/common/Up.so";
    static_cast<FakeBusUnit*>(host.UnitOf(bus.GetSendLevel(1)))->settings = "send1";
    static_cast<FakeBusUnit*>(host.UnitOf(bus.GetBalance()))->settings = "balance";
    // Without this mark the bus would be missing from the saved text, and the checks for its
    // effects below would fail.
    bus.SetChainValid(true);

    std::vector<std::string> settingFiles;
    const std::string text = Write(*before, CMtWriteSongXML::kWithBus, &settingFiles);
    EXPECT_NE(text.find("<soundfile src=\"a.wav\" start=\"0\" end=\"999\" mstart=\"10\""), std::string::npos) << text;
    EXPECT_NE(text.find("src=\"$COMMONFILES$/Eq.so\""), std::string::npos);
    EXPECT_NE(text.find("name=\"master effect id 0\""), std::string::npos);
    EXPECT_EQ(text.find("master effect id 1"), std::string::npos) << "an empty master chain is not written";
    EXPECT_NE(text.find("name=\"surround effect id 0\""), std::string::npos);
    EXPECT_NE(text.find("name=\"sendlevel1\""), std::string::npos);
    // song chain 1, segment chain 3, master 1, two converters, two send levels, balance
    EXPECT_EQ(settingFiles.size(), 10u);
    EXPECT_EQ(settingFiles[0], "Setting.dat");
    EXPECT_EQ(settingFiles[1], "Setting(1).dat");

    // A second manager has none of the values set above, so what the comparison finds in it came
    // from the file.
    auto after = NewManager();
    Read(*after);
    const std::string written = DescribeSong(host, song);
    EXPECT_EQ(DescribeSong(host, *after->GetSong()), written);
    // Equal texts alone would also result if both lacked the same part. Looking for samples in the
    // written description proves that the values were there to be compared.
    for (const char* part : {"track gain 0.500000", "settings vst-state", "{12345678-9ABC-DEF0-1234-56789ABCDEF0} Echo",
                             "boundary 500", "property Title=Intro", "in 100.000000/1", "artist=Band",
                             "member segment 2000.000000", "settings send1", "bus balance kind 101"})
        EXPECT_NE(written.find(part), std::string::npos) << part << " in\n" << written;
    EXPECT_TRUE(after->GetSong()->GetBus()->GetChainValid());
    EXPECT_TRUE(host.refused.empty());
    // Only plug-ins with a module path are put to the host. The order also shows that the bus,
    // with its two converters, is read before the edit track that holds the equalizer.
    EXPECT_EQ(host.asked,
              (std::vector<std::string>{"$COMMONFILES$/Up.so", "$COMMONFILES$/Up.so", "$COMMONFILES$/Eq.so"}));

    // The files were registered with the project; the outside one by its full path.
    const CMtFileEntry* inside = after->FindFile("a.wav");
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside->folder, directory.Path());
    EXPECT_NE(inside->flags & CMtFileEntry::kProtected, 0u);
    const CMtFileEntry* full = after->FindFile(tmp / "Elsewhere/d.wav");
    ASSERT_NE(full, nullptr);
    EXPECT_NE(full->flags & CMtFileEntry::kFullPath, 0u);
    EXPECT_NE(after->FindFile("d-ref.wav"), nullptr);
}

// The same three segments are read twice. With an empty version each gets a track of its own,
// giving 3 tracks of 1 element; with "2.1" they stay together as 1 track of 3.
TEST_F(SongXmlTest, LayoutAndVersionDecideHowEditTracksAreRead)
{
    Wave(tmp / "Sound/a.wav");
    Store("<song><edittrack>"
          "<soundsegment><soundfile src=\"a.wav\" start=\"0\" end=\"99\"/></soundsegment>"
          "<soundsegment><soundfile src=\"a.wav\" start=\"100\" end=\"199\"/></soundsegment>"
          "<soundsegment><soundfile src=\"a.wav\" start=\"200\" end=\"299\"/></soundsegment>"
          "</edittrack></song>");
    const struct {
        const char* version;
        int tracks;
        int elementsOfFirst;
    } cases[] = {{"", 3, 1}, {"2.1", 1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        auto manager = NewManager();
        Read(*manager, c.version);
        CMtSong& song = *manager->GetSong();
        ASSERT_EQ(song.GetEditTrackCount(), c.tracks);
        EXPECT_EQ(song.GetEditTrack(0)->GetElementCount(), c.elementsOfFirst);
        // This picks the last segment in both layouts: element 0 of track 2 in the first case,
        // element 2 of track 0 in the second. Either way it starts at 200.
        EXPECT_EQ(song.GetEditTrack(c.tracks - 1)->GetElement(c.elementsOfFirst - 1)->GetStart(), 200.0);
    }
}

// Missing or unusable values fall back instead of stopping the read: a channel number of 0 becomes
// 2, a gain of "abc" becomes 1.0 and a curve type of -5 becomes 0.
TEST_F(SongXmlTest, DefaultsAndOddValuesOfTheSongGrammar)
{
    Wave(tmp / "Sound/a.wav");
    Store("<SONG channelnum=\"0\" gain=\"abc\"><edittrack><soundsegment><soundfile src=\"a.wav\" end=\"99\"/>"
          "<trackboundary time=\"50\"/><trackboundary time=\"50\"/>"
          "<envelope duration=\"99\"><param name=\"Attack\" time=\"10\" type=\"1\"/>"
          "<param name=\"release\" time=\"20\" type=\"-5\"/></envelope>"
          "</soundsegment></edittrack><outputtrack end=\"99\"/></SONG>");
    auto manager = NewManager();
    CMtDom dom;
    ASSERT_EQ(dom.Load(projectPath), S_OK);
    // The first child is taken whatever its name is. The Read helper looks for a lower-case "song"
    // and would not find the upper-case element used here.
    dom.PushCursor(std::make_unique<CMtDomCursor>(dom.GetChild(0).first_child()));
    CMtReadSongXML reader(dom, &directory, manager.get(), 44100, "V", "H", 1);
    reader.SetVersion("2.1");
    manager->Accept(&reader);
    dom.PopCursor();

    CMtSong& song = *manager->GetSong();
    EXPECT_EQ(song.GetChannelCount(), 2);
    EXPECT_EQ(song.GetGain(), 1.0);
    CMtSoundElement* segment = song.GetEditTrack(0)->GetElement(0);
    EXPECT_EQ(segment->GetChannelCount(), 2);
    EXPECT_EQ(segment->GetTrackBoundaryCount(), 1) << "a duplicate boundary is refused";
    EXPECT_EQ(segment->GetFadeIn(), 0.0) << "param names are compared with letter case";
    EXPECT_EQ(segment->GetFadeOut(), 20.0);
    EXPECT_EQ(segment->GetFadeOutCurve(), 0);
    ASSERT_EQ(song.GetOutputTrackCount(), 1);
    // An output track that states no channels keeps 0. It does not take over the 2 that the song
    // falls back to.
    EXPECT_EQ(song.GetOutputTrack(0)->channels, 0);
}

// Fractions are cut and large values are held at the limit: 100.75 is written as 100, and 5e9 as
// 2147483647, the largest signed 32-bit number.
TEST_F(SongXmlTest, PositionsAreWrittenAsWholeThirtyTwoBitNumbers)
{
    Wave(tmp / "Sound/a.wav");
    auto manager = NewManager();
    auto track = manager->CreateEditTrack();
    auto segment = Segment(*manager, "a.wav", 0, 999, 0);
    segment->SetStart(100.75);
    segment->SetEnd(5e9);
    ASSERT_EQ(track->AddElement(std::move(segment)), S_OK);
    manager->GetSong()->AppendEditTrack(std::move(track));
    const std::string text = Write(*manager);
    EXPECT_NE(text.find("start=\"100\" end=\"2147483647\""), std::string::npos) << text;
}

// Only a name without any folder part is registered bare. "sub/gone.wav" is still looked for below
// the sound folder, but it is registered by its whole path, as are rooted, drive and share names.
TEST_F(SongXmlTest, SoundFileNamesAreRelativeOnlyWithoutFolderRootDriveOrShare)
{
    const std::string dir = directory.Path();
    const struct {
        std::string src;
        std::string missingName; // the segment is named after the file it could not open
        std::string registered;
        bool fullPath;
    } cases[] = {{"gone.wav", dir + "gone.wav", "gone.wav", false},
                 {"sub/gone.wav", dir + "sub/gone.wav", dir + "sub/gone.wav", true},
                 {"/abs/gone.wav", "/abs/gone.wav", "/abs/gone.wav", true},
                 {"C:\\gone.wav", "C:\\gone.wav", "C:\\gone.wav", true},
                 {"\\\\server\\gone.wav", "\\\\server\\gone.wav", "\\\\server\\gone.wav", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        // None of these files exists, so each case also shows what is left of a segment whose file
        // cannot be opened: its gain, its place in the track and a name made from the path.
        Store("<song><edittrack><soundsegment gain=\"0.5\"><soundfile src=\"" + c.src +
              "\" end=\"99\"/></soundsegment></edittrack></song>");
        auto manager = NewManager();
        Read(*manager);
        CMtSoundElement* segment = manager->GetSong()->GetEditTrack(0)->GetElement(0);
        ASSERT_NE(segment, nullptr) << "a segment without its file stays";
        EXPECT_EQ(segment->GetSoundSource(), nullptr);
        EXPECT_EQ(segment->GetGain(), 0.5);
        std::string name;
        ASSERT_EQ(segment->GetName(name), S_OK);
        EXPECT_EQ(name, c.missingName);
        const CMtFileEntry* entry = manager->FindFile(c.registered);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ((entry->flags & CMtFileEntry::kFullPath) != 0, c.fullPath);
    }
}

// A reference or peak file named with a path is ignored, while the sound file beside it is still
// loaded.
TEST_F(SongXmlTest, NamesOfCompanionFilesMustBeBareNames)
{
    Wave(tmp / "Sound/a.wav");
    Wave(tmp / "Sound/b.wav");
    // This is the file that "../ref.wav" points to when seen from the sound folder. Since it
    // exists, the reference is refused for its name and not because the file is missing.
    Wave(tmp / "ref.wav");
    const std::string soundA = directory.Path() + "a.wav";
    const std::string soundB = directory.Path() + "b.wav";
    Store("<song><edittrack>"
          "<soundsegment><soundfile src=\"a.wav\" end=\"9\" referencefile=\"../ref.wav\" peakfile=\"../a.pk\"/>"
          "</soundsegment>"
          "<soundsegment><soundfile src=\"b.wav\" end=\"9\" peakfile=\"b.pk\"/></soundsegment>"
          "</edittrack></song>");
    auto manager = NewManager();
    Read(*manager);
    CMtEditTrack& track = *manager->GetSong()->GetEditTrack(0);
    auto* a = dynamic_cast<CBWSoundFile*>(track.GetElement(0)->GetSoundSource());
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->GetReference().name.empty());
    EXPECT_EQ(manager->FindFile("../ref.wav"), nullptr);
    EXPECT_EQ(FindPeakFile(soundA), nullptr);
    // The accepted name is the counterpart to the refused one. Without it, the null above would
    // also fit a reader that ignores peak files altogether.
    CBWPeakFile* peaks = FindPeakFile(soundB);
    ASSERT_NE(peaks, nullptr);
    EXPECT_EQ(peaks->GetName(), "b.pk");
}

// The chain of a segment read from `effects`, with its settings files beside the project.
class EffectChainXmlTest : public SongXmlTest {
protected:
    // The pointer returned belongs to the song of the manager member, so it is valid only until
    // the next call replaces that manager. Settings files have to be written beforehand. The
    // result is null when the segment has no FakeChain.
    FakeChain* ReadChain(const std::string& chainAttributes, const std::string& effects)
    {
        Wave(tmp / "Sound/a.wav");
        Store("<song><edittrack><soundsegment><soundfile src=\"a.wav\" end=\"9\"/><effectchain " +
              chainAttributes + ">" + effects + "</effectchain></soundsegment></edittrack></song>");
        manager = NewManager();
        Read(*manager);
        CMtSoundElement* segment = manager->GetSong()->GetEditTrack(0)->GetElement(0);
        return segment != nullptr ? dynamic_cast<FakeChain*>(segment->GetEffect()) : nullptr;
    }
    void Settings(const std::string& name, const std::string& text)
    {
        const std::string path = tmp / ("Project/" + name);
        // The name may hold a subfolder, as "Sub/nested.dat" does, so its folder is created first.
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    std::unique_ptr<CMtManager> manager;
};

// In a status string 0, 1 and X stand for 0, 1 and 2. Any other character, or the end of the
// string, repeats the last value, which starts at 0: "?1?0" gives 0 1 1 0 0 0. In an order string
// X means -1, and pins without a character stay at 0.
TEST_F(EffectChainXmlTest, PinStringsSetSixPinsEach)
{
    const struct {
        const char* status;
        const char* order;
        std::array<int, 6> statuses;
        std::array<int, 6> orders;
    } cases[] = {
        {"01X10X", "0X2X4X", {0, 1, 2, 1, 0, 2}, {0, -1, 2, -1, 4, -1}},
        {"1X", "X12", {1, 2, 2, 2, 2, 2}, {-1, 1, 2, 0, 0, 0}},
        {"?1?0", "9", {0, 1, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}, // 9 is refused, pin keeps its order
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        FakeChain* chain = ReadChain(std::string("bypass=\"1\" inputpinstatus=\"") + c.status + "\" inputpinorder=\"" +
                                         c.order + "\"",
                                     "");
        ASSERT_NE(chain, nullptr);
        EXPECT_TRUE(chain->bypass);
        EXPECT_EQ(chain->status[IMtEffectUnit::kInput], c.statuses);
        EXPECT_EQ(chain->order[IMtEffectUnit::kInput], c.orders);
        // The XML names input pins only, so the output side must stay untouched.
        EXPECT_EQ(chain->status[IMtEffectUnit::kOutput], (std::array<int, 6>{}));
        // The chain is reset exactly once for each read; a second reset could wipe values that had
        // already been set.
        EXPECT_EQ(chain->resets, 1);
    }
}

// A plug-in the host refuses stays in its chain, closed, with its descriptor, bypass and
// settings as read, so that a save writes it back; other effects that cannot be read
// are left out.
TEST_F(EffectChainXmlTest, EffectsThatCannotBeLoadedAreLeftOutAndRefusedPluginsAreKept)
{
    Settings("ok.dat", "ok");
    Settings("evil.dat", "evil");
    Settings("Sub/nested.dat", "nested");
    FakeChain* chain = ReadChain(
        "",
        "<effect type=\"brisholmeq\" settingfile=\"ok.dat\" inputpinspkarrange=\"1\" outputpinspkarrange=\"15\"/>"
        "<effect type=\"\" settingfile=\"ok.dat\"/>"
        "<effect type=\"chorus\" settingfile=\"ok.dat\"/>"
        "<effect type=\"BrisholmInflator\" settingfile=\"missing.dat\"/>"
        "<effect type=\"brisholmeq\" settingfile=\"../Project/evil.dat\"/>"
        "<effect type=\"brisholmeq\" settingfile=\"Sub/nested.dat\"/>"
        "<effect type=\"vst\" src=\"/home/someone/evil.so\" settingfile=\"ok.dat\"/>"
        "<effect type=\"vst\" src=\"$COMMONFILES$/Eq.so\" settingfile=\"ok.dat\" bypass=\"1\""
        " inputpinspkarrange=\"-3\" outputpinspkarrange=\"15\"/>");
    ASSERT_NE(chain, nullptr);
    // Three of the eight entries remain: the first equalizer and both plug-ins. The empty and the
    // unknown type, the missing settings file and the two names with a folder part drop out.
    // "../Project/evil.dat" does lead to an existing file, so it is the form of the name that
    // counts.
    ASSERT_EQ(chain->GetUnitCount(), 3);
    auto* eq = static_cast<FakeUnit*>(chain->GetUnit(0));
    EXPECT_EQ(eq->descriptor.m_nKind, 2);
    // Sample rate and vendor are not in the XML. They come from the arguments that Read passes to
    // the reader's constructor.
    EXPECT_EQ(eq->descriptor.m_nSampleRate, 44100);
    EXPECT_EQ(eq->descriptor.m_wszHostVendor, "Vendor");
    EXPECT_EQ(eq->settings, "ok");
    EXPECT_EQ(eq->speakerIn, 1);
    EXPECT_EQ(eq->speakerOut, 15);
    auto* refused = static_cast<FakeUnit*>(chain->GetUnit(1));
    EXPECT_EQ(refused->descriptor.m_nKind, CEffectDescriptor::kKindVst);
    EXPECT_EQ(refused->descriptor.m_wszVstPath, "/home/someone/evil.so");
    EXPECT_EQ(refused->settings, "ok") << "its settings file is read as it is";
    auto* vst = static_cast<FakeUnit*>(chain->GetUnit(2));
    EXPECT_EQ(vst->descriptor.m_wszVstPath, "$COMMONFILES$/Eq.so");
    EXPECT_TRUE(vst->bypass);
    EXPECT_EQ(vst->speakerIn, -3) << "-3 on either side sets no arrangement";
    // The host was asked once for each plug-in and not for the built-in equalizer. Only the module
    // outside the allowed list was turned down.
    EXPECT_EQ(host.asked, (std::vector<std::string>{"/home/someone/evil.so", "$COMMONFILES$/Eq.so"}));
    EXPECT_EQ(host.refused, (std::vector<std::string>{"/home/someone/evil.so"}));
}

// One unit of an unsupported kind empties the whole chain for playing, the readable equalizer
// included. The chain's XML is kept all the same and goes back into the document on the next save.
TEST_F(EffectChainXmlTest, AChainWithAKindTheHostCannotMakeIsCarriedThroughASave)
{
    Settings("ok.dat", "ok");
    host.allowed = {"$COMMONFILES$/Eq.so"};
    // This is a static member that affects every FakeChain, so it is set back right after the
    // read. Left in place it would spill over into later tests.
    FakeChain::unsupportedKind = CEffectDescriptor::kKindVst;
    FakeChain* chain = ReadChain("bypass=\"1\"",
                                 "<effect type=\"brisholmeq\" settingfile=\"ok.dat\"/>"
                                 "<effect type=\"vst\" src=\"$COMMONFILES$/Eq.so\" settingfile=\"Setting(3).dat\"/>");
    FakeChain::unsupportedKind = -1;
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->GetUnitCount(), 0) << "the target plays without the chain it cannot run";

    const std::string text = Write(*manager);
    // The first and last match are the same when there is at most one. The two searches that
    // follow show that the chain is really there.
    EXPECT_EQ(text.find("<effectchain"), text.rfind("<effectchain")) << "one chain, not the host's and the carried one";
    // The carried chain keeps the settings name it was read with, although no such file was made.
    // A normally saved unit would get a newly chosen name.
    EXPECT_NE(text.find("src=\"$COMMONFILES$/Eq.so\" settingfile=\"Setting(3).dat\""), std::string::npos);
    EXPECT_NE(text.find("settingfile=\"ok.dat\""), std::string::npos);
}

// The second save must not overwrite the file of the first. It moves on to "Setting(1).dat", and
// both files hold the unit's state afterwards.
TEST_F(EffectChainXmlTest, EverySaveNamesAFreshSettingsFile)
{
    Wave(tmp / "Sound/a.wav");
    auto song = NewManager();
    auto track = song->CreateEditTrack();
    auto segment = Segment(*song, "a.wav", 0, 9, 0);
    auto chain = std::make_unique<FakeChain>();
    FakeUnit& unit = chain->Add(2, "eq");
    segment->SetEffect(std::move(chain));
    ASSERT_EQ(track->AddElement(std::move(segment)), S_OK);
    song->GetSong()->AppendEditTrack(std::move(track));

    std::vector<std::string> files;
    EXPECT_NE(Write(*song, CMtWriteSongXML::kWithBus, &files).find("settingfile=\"Setting.dat\""), std::string::npos);
    EXPECT_NE(Write(*song, CMtWriteSongXML::kWithBus, &files).find("settingfile=\"Setting(1).dat\""),
              std::string::npos);
    EXPECT_EQ(files, (std::vector<std::string>{"Setting(1).dat"}));
    EXPECT_EQ(ReadText(tmp / "Project/Setting.dat"), "eq");
    EXPECT_EQ(ReadText(tmp / "Project/Setting(1).dat"), "eq");

    // Settings that could not be saved are not named in the document.
    unit.failSave = true;
    EXPECT_EQ(Write(*song, CMtWriteSongXML::kWithBus, &files).find("settingfile="), std::string::npos);
}

// The first case meets all the conditions. Each of the others changes just one of flag, valid mark
// and sound kind, and that alone must keep the bus out.
TEST_F(EffectChainXmlTest, TheBusPartIsWrittenOnlyForAValidPcmSongWithTheBusFlag)
{
    const struct {
        int flags;
        bool valid;
        int kind;
        bool written;
    } cases[] = {{CMtWriteSongXML::kWithBus, true, 1, true},
                 {CMtWriteSongXML::kWithoutBus, true, 1, false},
                 {CMtWriteSongXML::kWithBus, false, 1, false},
                 {CMtWriteSongXML::kWithBus, true, 2, false}};
    for (const auto& c : cases) {
        auto manager = NewManager();
        manager->GetSong()->GetBus()->SetChainValid(c.valid);
        ASSERT_EQ(manager->GetSong()->SetSoundKind(c.kind), S_OK);
        EXPECT_EQ(Write(*manager, c.flags).find("<bus>") != std::string::npos, c.written)
            << c.flags << c.valid << c.kind;
    }
}

// The last digit of the name picks the unit and a name without one means unit 0. A send level with
// number 7 is skipped without an error, but a master chain with number 7 fails the read, and the
// send level after it is not reached.
TEST_F(EffectChainXmlTest, BusFilesAddressUnitsByTheDigitAtTheEndOfTheirName)
{
    Settings("s.dat", "state");
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    // This path is expected in converter 0 when the module it names, x.so, cannot be used.
    // Converter 1 has no such replacement in these cases and keeps x.so.
    ASSERT_TRUE(settings.WriteString("Default2to6PluginPath", "/default/Up.so", true));
    const std::string busPath = tmp / "Project/Bus.xml";
    const struct {
        std::string elements;
        HRESULT result;
        std::string expect; // "send0", "send1", "converter0" or "mixdown1": which unit took the settings
    } cases[] = {
        {"<effect name=\"sendlevel1\" type=\"sendlevel\" settingfile=\"s.dat\"/>", S_OK, "send1"},
        {"<effect name=\"sendlevel\" type=\"sendlevel\" settingfile=\"s.dat\"/>", S_OK, "send0"},
        {"<effect name=\"sendlevel7\" type=\"sendlevel\" settingfile=\"s.dat\"/>", S_OK, ""},
        {"<effect name=\"surround effect id 0\" type=\"vst\" src=\"x.so\" settingfile=\"none.dat\"/>", S_OK,
         "converter0 /default/Up.so"},
        {"<effect name=\"surround effect id 1\" type=\"mixdown\" settingfile=\"s.dat\"/>", S_OK, "mixdown1"},
        {"<effect name=\"surround effect id 1\" type=\"chorus\"/>", E_FAIL, ""},
        // A converter that cannot open stays closed, keeping the module it names; the rest
        // of the bus is still read.
        {"<effect name=\"surround effect id 1\" type=\"vst\" src=\"x.so\"/><effect name=\"sendlevel1\""
         " type=\"sendlevel\" settingfile=\"s.dat\"/>",
         S_OK, "converter1 x.so"},
        {"<effectchain name=\"master effect id 7\"/><effect name=\"sendlevel\" type=\"sendlevel\""
         " settingfile=\"s.dat\"/>",
         E_FAIL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elements);
        std::ofstream(busPath, std::ios::trunc) << "<bus>" << c.elements << "</bus>";
        auto manager = NewManager();
        CMtBus& bus = *manager->GetSong()->GetBus();
        CMtDom dom;
        CMtReadSongXML reader(dom, &directory, manager.get(), 48000, "V", "H", 1);
        reader.SetEffectHost(&host);
        // The reader loads the bus file by itself, so the document it was given needs neither
        // content nor a cursor.
        EXPECT_EQ(reader.ReadSongFile(bus, busPath), c.result);
        std::string took;
        // A later match replaces an earlier one, and the converter is looked at after the send
        // level of the same index. When both took something, the converter's text is the one that
        // remains.
        for (int i = 0; i < 2; ++i) {
            auto* send = static_cast<FakeBusUnit*>(host.UnitOf(bus.GetSendLevel(i)));
            if (send->settings == "state")
                took = "send" + std::to_string(i);
            auto* converter = static_cast<FakeBusUnit*>(host.UnitOf(bus.GetSurroundConverter(i)));
            if (converter->descriptor.m_nKind == CEffectDescriptor::kKindMixdown && converter->settings == "state")
                took = "mixdown" + std::to_string(i);
            else if (!converter->descriptor.m_wszVstPath.empty())
                took = "converter" + std::to_string(i) + " " + converter->descriptor.m_wszVstPath;
        }
        EXPECT_EQ(took, c.expect);
    }
    CMtDom unused;
    CMtReadSongXML reader(unused, nullptr, nullptr, 0, "", "", 0);
    reader.SetEffectHost(&host);
    // The temporary manager lives until the end of the whole expression, so the bus reference is
    // valid during the call. The file does not exist, and the read has to report failure.
    EXPECT_TRUE(FAILED(reader.ReadSongFile(*NewManager()->GetSong()->GetBus(), tmp / "none.xml")));
}

// Keeps presets in the order they were added. Sort only counts its calls, so a test can see that
// it was asked for without items moving.
class FakePresetList final : public IMtEffectPresetList {
public:
    std::string folder;
    std::vector<std::unique_ptr<TPresetRecord>> items;
    int sorts = 0;
    std::string GetFolder() const override { return folder; }
    int GetCount() const override { return static_cast<int>(items.size()); }
    // The list keeps ownership of the record. An index outside the list gives null, which the last
    // read below relies on when it asks for item 1 of a list of one.
    TPresetRecord* GetItem(int index) override
    {
        return index >= 0 && index < GetCount() ? items[static_cast<size_t>(index)].get() : nullptr;
    }
    void Add(std::unique_ptr<TPresetRecord> record) override { items.push_back(std::move(record)); }
    void Sort() override { ++sorts; }
};

// Saves the chain of a standalone track as a preset and reads it back through the list, without a
// manager or a sound directory.
TEST_F(EffectChainXmlTest, ChainPresetsAreSavedInAFreeFolderAndReadBack)
{
    FakePresetList list;
    list.folder = tmp / "Presets";
    // With "Preset" and "Preset(1)" already taken, the save has to go on to "Preset(2)".
    fs::create_directories(tmp / "Presets/Preset");
    fs::create_directories(tmp / "Presets/Preset(1)");
    CMtEditTrack target;
    auto chain = std::make_unique<FakeChain>();
    chain->bypass = true;
    chain->Add(4, "restorer");
    target.SetEffect(std::move(chain));

    CMtDom dom;
    CMtWriteSongXML writer(dom, CMtWriteSongXML::kWithBus);
    writer.SetEffectHost(&host);
    ASSERT_EQ(writer.SaveEffectPreset(list, "Warm", &target), S_OK);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.sorts, 1);
    // The record's data holds the preset's folder and its file the chain document inside it. The
    // settings file of the effect is put into the same folder.
    EXPECT_EQ(list.items[0]->data, tmp / "Presets/Preset(2)");
    EXPECT_EQ(list.items[0]->file, tmp / "Presets/Preset(2)/Preset.chn");
    EXPECT_EQ(ReadText(tmp / "Presets/Preset(2)/Setting.dat"), "restorer");

    // The name is changed in memory only, so getting "Warm" back proves that it was read from the
    // preset file.
    list.items[0]->name = "renamed";
    CMtDom readDom;
    CMtReadSongXML reader(readDom, nullptr, nullptr, 44100, "V", "H", 1);
    reader.SetEffectHost(&host);
    EXPECT_EQ(reader.ReadEffectChains(list), S_OK);
    EXPECT_EQ(list.items[0]->name, "Warm");
    FakeChain loaded;
    EXPECT_EQ(reader.ReadEffectChainAt(list, 0, &loaded), 1);
    EXPECT_TRUE(loaded.bypass);
    ASSERT_EQ(loaded.GetUnitCount(), 1);
    EXPECT_EQ(static_cast<FakeUnit*>(loaded.GetUnit(0))->settings, "restorer");
    EXPECT_EQ(reader.ReadEffectChainAt(list, 1, &loaded), E_FAIL);

    list.folder = tmp / "NoSuchFolder/file";
    // A regular file stands where a parent folder would be needed, so the preset folder cannot be
    // created. The save must then fail without adding a record.
    std::ofstream(tmp / "NoSuchFolder") << "a file, not a folder";
    EXPECT_EQ(writer.SaveEffectPreset(list, "Cold", &target), E_FAIL);
    EXPECT_EQ(list.GetCount(), 1);
}

} // namespace
