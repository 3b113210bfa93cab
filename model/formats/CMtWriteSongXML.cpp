/*
 * Writes a sound model out as XML elements under the current node of a DOM, and saves a single
 * effect chain as a preset folder with its own file. Each visit method appends an element, makes
 * it the current node and lets its children append below it, so the current node is the state the
 * methods share. The gain, chain and envelope that the model's nodes have in common go through one
 * method, which writes to the node its caller has made current. Effects store their settings in
 * separate files beside the document, so the DOM's file path has to be set before an effect is
 * written.
 */
#include "model/formats/CMtWriteSongXML.h"

#include <algorithm>

#include <climits>
#include <filesystem>
#include <memory>
#include <system_error>

#include "model/formats/CMtDom.h"
#include "model/formats/IMtEffectHost.h"
#include "model/formats/ProjectXmlNames.h"
#include "model/formats/XmlAttributes.h"
#include "model/helpers/Trace.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtSong.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/nodes/CMtSoundSegmentGroup.h"
#include "model/soundfiles/CBWPeakFile.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/PeakFileCache.h"

namespace {

// Positions are stored as 32-bit integers: cut toward zero, out-of-range values held
// at the nearest limit.
int CutToInt(double value) noexcept
{
    // NaN is the one value unequal to itself. It would fail both limit tests below and reach the
    // cast, which is undefined for it, so it becomes 0.
    if (!(value == value))
        return 0;
    // The limits are tested before the cast because converting a double outside the range of int
    // is undefined. Inside the range the cast drops the fraction: 44100.9 gives 44100 and -1.5
    // gives -1.
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

// Gives the part before the last slash: "/a/b.xml" gives "/a". A bare "b.xml" gives an empty
// string, and so does "/b.xml"; callers take an empty folder to mean that there is nowhere to put
// side files.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Gives the part after the last slash, or the whole path when it has none.
std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path)
{
    // The link itself is examined, not its target, so a dangling link still counts as a name in
    // use. A query that fails for another reason counts as not existing; the error code overload
    // reports it without throwing.
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// Maps a descriptor's kind to the text of the "type" attribute. The numbers have gaps, such as
// 102, and a kind not listed gives an empty text, so a new kind needs a case here.
const char* TypeText(int kind) noexcept
{
    switch (kind) {
    case 0: return "dx";
    case 1: return "vst";
    case 2: return "brisholmeq";
    case 3: return "brisholminflator";
    case 4: return "brisholmnoiserestorer";
    case 5: return "brisholmmulti5bandeq";
    case 100: return "sendlevel";
    case 101: return "stereobalance";
    case 103: return "mixdown";
    default: return "";
    }
}

// One character per pin: status "0", "1" or "X"; order a decimal value or "X" for none.
std::string PinStatusText(const IMtEffectUnit& unit, bool side)
{
    // Pins with status 0, 1 and 2 in turn give "01X". A pin whose query fails, or whose status is
    // another value, adds no character.
    std::string text;
    for (int pin = 0; pin < IMtEffectUnit::kPins; ++pin) {
        int status = -1;
        if (FAILED(unit.GetPinStatus(side, pin, &status)))
            continue;
        if (status == 0)
            text += '0';
        else if (status == 1)
            text += '1';
        else if (status == 2)
            text += 'X';
    }
    return text;
}

std::string PinOrderText(const IMtEffectUnit& unit, bool side)
{
    std::string text;
    for (int pin = 0; pin < IMtEffectUnit::kPins; ++pin) {
        int order = -1;
        if (FAILED(unit.GetPinOrderAt(side, pin, &order)))
            continue;
        // An order of -1 means none, so orders 0, 1 and -1 give "01X". The values are joined
        // without a separator.
        text += order == -1 ? std::string("X") : std::to_string(order);
    }
    return text;
}

// Serves chains as well as single effects, since a chain is passed here as a unit too.
void WritePins(CMtDomNode element, const IMtEffectUnit& unit)
{
    (void)XmlSetAttribute(element, kInputpinstatus, PinStatusText(unit, IMtEffectUnit::kInput));
    (void)XmlSetAttribute(element, kInputpinorder, PinOrderText(unit, IMtEffectUnit::kInput));
    (void)XmlSetAttribute(element, kOutputpinstatus, PinStatusText(unit, IMtEffectUnit::kOutput));
    (void)XmlSetAttribute(element, kOutputpinorder, PinOrderText(unit, IMtEffectUnit::kOutput));
}

// Restores the current node when the scope ends.
class CurrentNodeScope final {
public:
    // The old node is saved in the initializer list, before the body replaces it. The destructor
    // then puts it back on early returns and exceptions as well.
    CurrentNodeScope(CMtDom& dom, CMtDomNode next) : m_dom(dom), m_saved(dom.GetCurrent()) { dom.SetCurrent(next); }
    ~CurrentNodeScope() { m_dom.SetCurrent(m_saved); }
    // A copy would restore the saved node a second time, at the end of its own life, so copying is
    // ruled out.
    CurrentNodeScope(const CurrentNodeScope&) = delete;
    CurrentNodeScope& operator=(const CurrentNodeScope&) = delete;

private:
    CMtDom& m_dom;
    CMtDomNode m_saved;
};

} // namespace

// Appends no element for the target itself: the attributes and children land on the current node,
// so a caller must first make the target's element current. Where the other visit methods call
// this last, the chain and envelope follow the child elements already written.
void CMtWriteSongXML::VisitSoundProcessTarget(CMtSoundProcessTarget* target)
{
    CMtDomNode node = m_dom.GetCurrent();
    if (target == nullptr || !node)
        return;
    (void)XmlSetDoubleAttribute(node, "gain", target->GetGain());
    (void)XmlSetDoubleAttribute(node, kMasterVol, target->GetMasterVolume());
    // A carried chain stands in for the target's own: without a host every chain is
    // carried, with one only those holding effects this build cannot make.
    const std::vector<std::string>& carried = target->GetCarriedXml();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. One carried text beginning with "<effectchain" is enough to hold back the target's own
    // chain.
    const bool chainCarried = std::any_of(carried.begin(), carried.end(), [](const std::string& xml) {
        return xml.rfind("<effectchain", 0) == 0;
    });
    if (m_host != nullptr && target->GetEffect() != nullptr && !chainCarried)
        if (IMtEffectChain* chain = m_host->ChainOf(target->GetEffect()))
            WriteChain(*chain, nullptr);
    // Carried texts are appended in their stored order. Those that start with "<bus" are left out
    // unless the writer was set to include the bus.
    for (const std::string& xml : carried)
        if (m_flags == kWithBus || xml.rfind("<bus", 0) != 0)
            (void)XmlAppendText(node, xml);
    if (const CMtEnvelope* envelope = target->GetEnvelope()) {
        CMtDomNode element = m_dom.AppendElement(node, "envelope");
        if (!element)
            return;
        (void)XmlSetIntAttribute(element, "duration", CutToInt(envelope->GetDuration()));
        // The fades become two "param" children, "attack" and "release". A fade-in of 441.7 is
        // stored as time 441, next to the number of its curve.
        const struct {
            const char* name;
            double time;
            int type;
        } params[] = {{"attack", envelope->fadeIn, envelope->fadeInCurve},
                      {"release", envelope->fadeOut, envelope->fadeOutCurve}};
        for (const auto& param : params) {
            CMtDomNode p = m_dom.AppendElement(element, "param");
            if (!p)
                continue;
            (void)XmlSetAttribute(p, "name", param.name);
            (void)XmlSetIntAttribute(p, "time", CutToInt(param.time));
            (void)XmlSetIntAttribute(p, "type", param.type);
        }
    }
}

void CMtWriteSongXML::VisitSong(CMtSong* song)
{
    CMtDomNode parent = m_dom.GetCurrent();
    if (song == nullptr || !parent)
        return;
    // The folder has to exist before the walk starts, because effects save their settings files
    // into it while the elements are being built. Only the last level is created, so its parent
    // must already be there.
    const std::string folder = FolderOf(m_dom.GetFilePath());
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directory(folder, ec); // an existing folder is fine
    }
    CMtDomNode element = m_dom.AppendElement(parent, "song");
    if (!element)
        return;
    CurrentNodeScope scope(m_dom, element);
    CMtBus* bus = song->GetBus();
    // The bus goes out ahead of the tracks, and only with the flag set, a host to resolve its
    // effects, chains marked valid and a song of sound kind 1. Its effects therefore also get the
    // first free settings file names.
    if (m_flags == kWithBus && m_host != nullptr && bus != nullptr && bus->GetChainValid() &&
        song->GetSoundKind() == 1)
        WriteBus(*bus);
    for (int i = 0; i < song->GetEditTrackCount(); ++i)
        if (CMtEditTrack* track = song->GetEditTrack(i))
            track->Accept(this);
    // Output tracks are plain records written here directly, without a visit. A null track or a
    // failed append skips that track and the loop goes on.
    for (int i = 0; i < song->GetOutputTrackCount(); ++i) {
        const CMtOutputTrack* track = song->GetOutputTrack(i);
        CMtDomNode out = track != nullptr ? m_dom.AppendElement(element, kOutputtrack) : CMtDomNode();
        if (!out)
            continue;
        (void)XmlSetIntAttribute(out, "start", CutToInt(track->start));
        (void)XmlSetIntAttribute(out, "end", CutToInt(track->end));
        (void)XmlSetIntAttribute(out, kChannelnum, track->channels);
        // The track's texts (title, artist and the others), so that they survive a save.
        for (const auto& [name, value] : track->texts) {
            CMtDomNode property = m_dom.AppendElement(out, "property");
            (void)XmlSetAttribute(property, "name", name);
            (void)XmlSetAttribute(property, "value", value);
        }
    }
    // The song's element is still current at this point, so the song's own gain, chain, carried
    // texts and envelope are added to it after its tracks.
    VisitSoundProcessTarget(song);
    (void)XmlSetIntAttribute(element, kChannelnum, song->GetChannelCount());
}

void CMtWriteSongXML::VisitEditTrack(CMtEditTrack* track)
{
    CMtDomNode parent = m_dom.GetCurrent();
    if (track == nullptr || !parent)
        return;
    CMtDomNode element = m_dom.AppendElement(parent, kEdittrack);
    if (!element)
        return;
    CurrentNodeScope scope(m_dom, element);
    // Accept hands each item back to this visitor, which appends it under the track's element, so
    // the document keeps the order of the track. Null items are skipped.
    for (int i = 0; i < track->GetElementCount(); ++i)
        if (CMtSoundElement* item = track->GetElement(i))
            item->Accept(this);
    VisitSoundProcessTarget(track);
}

void CMtWriteSongXML::VisitSoundSegmentGroup(CMtSoundSegmentGroup* group)
{
    CMtDomNode parent = m_dom.GetCurrent();
    if (group == nullptr || !parent)
        return;
    CMtDomNode element = m_dom.AppendElement(parent, kSoundsegmentgroup);
    if (!element)
        return;
    CurrentNodeScope scope(m_dom, element);
    // Members are dispatched through Accept like the items of a track, so a member that is itself
    // a group would nest one level deeper. The scope of each level returns to this group's element
    // afterwards.
    for (int i = 0; i < group->GetMemberCount(); ++i)
        if (CMtSoundElement* member = group->GetMember(i))
            member->Accept(this);
    VisitSoundProcessTarget(group);
}

void CMtWriteSongXML::VisitSoundSegment(CMtSoundSegment* segment)
{
    CMtDomNode parent = m_dom.GetCurrent();
    if (segment == nullptr || !parent)
        return;
    CMtDomNode element = m_dom.AppendElement(parent, kSoundsegment);
    if (!element)
        return;
    // A segment without a source gets no sound file element, but its boundaries, properties and
    // effects are still written.
    if (CMtSoundSource* source = segment->GetSoundSource()) {
        CMtDomNode file = m_dom.AppendElement(element, kSoundfile);
        std::string name;
        (void)source->GetPlayFileName(name);
        (void)XmlSetAttribute(file, "src", name);
        (void)XmlSetIntAttribute(file, "start", CutToInt(segment->GetStart()));
        (void)XmlSetIntAttribute(file, "end", CutToInt(segment->GetEnd()));
        (void)XmlSetIntAttribute(file, kMstart, CutToInt(segment->GetMediaStart()));
        (void)XmlSetIntAttribute(file, kChannelnum, segment->GetChannelCount());
        // Only sources of this class have a reference and peaks to name; for others the element
        // ends with the attributes above.
        if (auto* soundFile = dynamic_cast<CBWSoundFile*>(source)) {
            // The reference is held as a path but stored as a bare name, because the reader treats
            // a name with a separator as missing.
            const std::string& reference = soundFile->GetReference().name;
            if (!reference.empty())
                (void)XmlSetAttribute(file, kReferencefile, FileNameOf(reference));
            // The peak file is looked up, never made, by writing.
            const std::string soundPath = reference.empty() ? soundFile->GetFullPath() : reference;
            // Peaks are looked up under the reference's path when there is one, otherwise under
            // the sound file's own. A peak file that is not fully built is not named.
            if (CBWPeakFile* peaks = FindPeakFile(soundPath); peaks != nullptr && peaks->IsBuilt())
                (void)XmlSetAttribute(file, kPeakfile, peaks->GetName());
        }
    }
    for (int i = 0; i < segment->GetTrackBoundaryCount(); ++i) {
        CMtDomNode boundary = m_dom.AppendElement(element, kTrackboundary);
        (void)XmlSetIntAttribute(boundary, "time", CutToInt(segment->GetTrackBoundary(i)));
    }
    for (int i = 0; i < segment->GetPropertyCount(); ++i) {
        std::string name, value;
        if (FAILED(segment->GetPropertyAt(i, name, value)))
            continue;
        CMtDomNode property = m_dom.AppendElement(element, "property");
        (void)XmlSetAttribute(property, "name", name);
        (void)XmlSetAttribute(property, "value", value);
    }
    // The children above were appended to the element directly, so the current node needs to
    // change only for this last call, which writes to whatever is current.
    CurrentNodeScope scope(m_dom, element);
    VisitSoundProcessTarget(segment);
}

void CMtWriteSongXML::WriteBus(const CMtBus& bus)
{
    CMtDomNode element = m_dom.AppendElement(m_dom.GetCurrent(), "bus");
    if (!element || m_host == nullptr)
        return;
    CurrentNodeScope scope(m_dom, element);
    // Each of the two slots writes its master chain, surround converter and send level, told apart
    // by the index in their names: slot 1 gives "master effect id 1", "surround effect id 1" and
    // "sendlevel1". An empty master chain is left out, whereas a target's own chain is written
    // even when empty.
    for (int i = 0; i < 2; ++i) {
        const std::string index = std::to_string(i);
        IMtEffectChain* chain = m_host->ChainOf(bus.GetMasterChain(i));
        if (chain != nullptr && chain->GetUnitCount() > 0) {
            const std::string name = "master effect id " + index;
            WriteChain(*chain, &name);
        }
        IMtEffectUnit* converter = m_host->UnitOf(bus.GetSurroundConverter(i));
        const CEffectDescriptor* named = converter != nullptr ? converter->GetDescriptor() : nullptr;
        // A plug-in converter that names no plug-in has nothing to store.
        if (named != nullptr && named->m_nKind == CEffectDescriptor::kKindVst && named->m_wszVstPath.empty())
            converter = nullptr;
        if (IMtEffectUnit* unit = converter) {
            const std::string name = "surround effect id " + index;
            WriteEffect(*unit, &name);
        }
        if (IMtEffectUnit* unit = m_host->UnitOf(bus.GetSendLevel(i))) {
            const std::string name = "sendlevel" + index;
            WriteEffect(*unit, &name);
        }
    }
    if (IMtEffectUnit* unit = m_host->UnitOf(bus.GetBalance()))
        WriteEffect(*unit, nullptr);
}

// Appends the chain below the current node with its units in order. A null name leaves the
// attribute out, as for a target's own chain; bus slots and presets pass one.
void CMtWriteSongXML::WriteChain(IMtEffectChain& chain, const std::string* name)
{
    CMtDomNode element = m_dom.AppendElement(m_dom.GetCurrent(), kEffectchain);
    if (!element)
        return;
    if (name != nullptr)
        (void)XmlSetAttribute(element, "name", *name);
    (void)XmlSetIntAttribute(element, "bypass", chain.GetBypass() ? 1 : 0);
    WritePins(element, chain);
    CurrentNodeScope scope(m_dom, element);
    for (int i = 0; i < chain.GetUnitCount(); ++i)
        if (IMtEffectUnit* unit = chain.GetUnit(i))
            WriteEffect(*unit, nullptr);
}

void CMtWriteSongXML::WriteEffect(IMtEffectUnit& unit, const std::string* name)
{
    CMtDomNode element = m_dom.AppendElement(m_dom.GetCurrent(), "effect");
    if (!element)
        return;
    if (name != nullptr)
        (void)XmlSetAttribute(element, "name", *name);
    const CEffectDescriptor* own = unit.GetDescriptor();
    // A unit without a descriptor is written from a default-built one, so the lines below need no
    // null test.
    const CEffectDescriptor descriptor = own != nullptr ? *own : CEffectDescriptor();
    (void)XmlSetAttribute(element, "type", TypeText(descriptor.m_nKind));
    if (descriptor.m_nKind == CEffectDescriptor::kKindDx) {
        (void)XmlSetAttribute(element, "guid", platform::GuidToString(descriptor.m_clsid));
        (void)XmlSetAttribute(element, kDxname, descriptor.m_wszDxName);
    } else if (descriptor.m_nKind == CEffectDescriptor::kKindVst) {
        (void)XmlSetAttribute(element, "src",
                              m_host != nullptr ? m_host->CollapsePathMacros(descriptor.m_wszVstPath) : descriptor.m_wszVstPath);
    }
    (void)XmlSetIntAttribute(element, "bypass", unit.GetBypass() ? 1 : 0);

    // A settings file name free in the document's folder and not yet given out by this
    // writer (a unit whose save failed leaves no file, yet its name stays taken).
    const std::string folder = FolderOf(m_dom.GetFilePath());
    // A document path without a folder part leaves no place for settings, so the effect is then
    // written without a settings file attribute.
    if (!folder.empty()) {
        std::string file = "Setting.dat";
        for (int n = 1;; ++n) {
            // A name must be free both on disk and in this writer's list, so files already in the
            // folder are not overwritten. With "Setting.dat" on disk and "Setting(1).dat" given
            // out, the loop tries both and stops at "Setting(2).dat".
            bool taken = Exists(folder + "/" + file);
            for (const std::string& given : m_settingFiles)
                taken = taken || given == file;
            if (!taken)
                break;
            file = "Setting(" + std::to_string(n) + ").dat";
        }
        // Starting from failure makes an exception in the save count as a failed save, so one
        // effect cannot end the writing of the whole document.
        HRESULT saved = E_FAIL;
        try {
            saved = unit.SaveStateFile(folder + "/" + file);
        } catch (...) {
        }
        m_settingFiles.push_back(file);
        // A file that was not written is not named: the effect then opens with its defaults.
        if (SUCCEEDED(saved))
            (void)XmlSetAttribute(element, kSettingfile, file);
        else
            TracePrintf(0, "CMtWriteSongXML: the settings of an effect could not be saved to \"%s\"", file.c_str());
    }
    WritePins(element, unit);
    (void)XmlSetIntAttribute(element, kInputpinspkarrange, unit.GetInputArrangementType());
    (void)XmlSetIntAttribute(element, kOutputpinspkarrange, unit.GetOutputArrangementType());
}

// Makes a new folder for the preset, writes the chain to "Preset.chn" in it and then adds a record
// to the list. A list without a folder, a failed creation or save, and any exception give E_FAIL;
// the list is touched only after the file has been saved.
HRESULT CMtWriteSongXML::SaveEffectPreset(IMtEffectPresetList& list, const std::string& presetName,
                                          CMtSoundProcessTarget* element)
{
    try {
        const std::string base = list.GetFolder();
        if (base.empty())
            return E_FAIL;
        std::string folder = base + "/Preset";
        // Tries "Preset", then "Preset(1)", "Preset(2)" and so on until a name is unused, so each
        // preset gets a folder of its own.
        for (int n = 1; Exists(folder); ++n)
            folder = base + "/Preset(" + std::to_string(n) + ")";
        std::error_code ec;
        // The call returns false on an error and also when the folder already exists, so going on
        // means that this call made it. Missing parent folders are made too.
        if (!std::filesystem::create_directories(folder, ec))
            return E_FAIL;

        auto record = std::make_unique<TPresetRecord>();
        // The name is cut to the record's limit first, and the cut name is also written to the
        // chain, so the list and the file agree.
        record->name = presetName.substr(0, TPresetRecord::kMaxText);
        record->file = folder + "/Preset.chn";
        record->data = folder;
        record->builtIn = 0;

        // The path must be set before the chain is written, since effects take the folder for
        // their settings files from it.
        m_dom.SetFilePath(record->file);
        m_dom.GetRoot();
        // Without an element, an effect or a host no chain is written, yet the file is still saved
        // and the preset still listed.
        if (element != nullptr && element->GetEffect() != nullptr && m_host != nullptr)
            if (IMtEffectChain* chain = m_host->ChainOf(element->GetEffect()))
                WriteChain(*chain, &record->name);
        // Removing the folder also takes away the settings files that the effects saved while the
        // chain was being written.
        if (FAILED(m_dom.Save(record->file))) {
            // The folder was made for this preset alone.
            std::filesystem::remove_all(folder, ec);
            return E_FAIL;
        }
        // The list takes over the record here, so it must not be used afterwards. Sorting may then
        // move it away from the end.
        list.Add(std::move(record));
        list.Sort();
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}
