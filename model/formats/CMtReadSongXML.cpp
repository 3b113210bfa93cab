/*
 * Builds a song's nodes from its XML. A cursor for an element is pushed on the document's stack, a
 * node's Accept leads to the matching Visit method, and that method reads the top element and
 * pushes its children in turn. Edit tracks, groups and segments are filled before their parent
 * takes them. Chains and envelopes of all these nodes meet in ReadTargetChild. The effect host
 * must be set before reading, or chains and the bus are only carried along as XML text. Bus files
 * and presets are read through documents of their own.
 */
#include "model/formats/CMtReadSongXML.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <memory>

#include "model/formats/CMtDom.h"
#include "model/formats/ProjectXmlNames.h"
#include "model/formats/XmlAttributes.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/CScopedLock.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSong.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/nodes/CMtSoundSegmentGroup.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/PeakFileCache.h"

namespace {

constexpr uint32_t kFileFlagProtected = 0x10;
constexpr uint32_t kFileFlagsReference = 0x50;

// Calls `read` for each child of `node` while a cursor for that child is pushed.
template <typename Read>
void ForEachChild(CMtDom& dom, CMtDomNode node, Read&& read)
{
    // The children are listed before the first call. A return inside `read` ends only that child's
    // turn and the pop still follows, so the stack is as high after the loop as before it.
    CMtDomCursor cursor(node);
    for (int i = 0; CMtDomNode child = cursor.GetChild(i); ++i) {
        dom.PushCursor(std::make_unique<CMtDomCursor>(child));
        read(child);
        dom.PopCursor();
    }
}

CMtDomNode TopNode(const CMtDom& dom)
{
    const CMtDomCursor* top = dom.GetTopCursor();
    return top != nullptr ? top->GetNode() : CMtDomNode();
}

std::string Lower(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative values, which the
    // bytes of non-ASCII UTF-8 text are where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Attribute(CMtDomNode element, const char* name)
{
    // A missing attribute and an empty one look the same to the caller. Code that has to leave
    // something unchanged when the attribute is missing, like the pin readers, asks
    // XmlGetAttribute itself.
    std::string value;
    if (XmlGetAttribute(element, name, value) != S_OK)
        value.clear();
    return value;
}

double DoubleAttribute(CMtDomNode element, const char* name, double fallback)
{
    double value = fallback;
    (void)XmlGetDoubleAttribute(element, name, value);
    return value;
}

int IntAttribute(CMtDomNode element, const char* name, int fallback)
{
    int value = fallback;
    (void)XmlGetIntAttribute(element, name, value);
    return value;
}

// A file name a document may give for a file beside it: no folder part, no way up.
bool IsBareName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string FolderOf(const std::string& path)
{
    // The result has no slash at its end, so the caller adds one: "/a/b/p.xml" gives "/a/b", and
    // "p.xml" gives an empty text.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A frame position as the segment takes it: a whole number within 32 bits.
uint32_t ToFrames(double value) noexcept
{
    // Written as a negated test so that NaN gives 0 too. Both bounds must be checked before the
    // cast, since converting a double outside the target's range is undefined. 12.9 becomes 12, -3
    // becomes 0 and 5000000000 becomes 4294967295.
    if (!(value > 0.0))
        return 0;
    if (value >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

// The bus channel a key's last character names; -1 when it is not 0 or 1.
int ChannelOf(const std::string& name)
{
    if (name.empty())
        return -1;
    // "surround effect id 1" gives 1; a name ending in "2" or in a letter gives -1, which callers
    // treat as no channel.
    const char last = name.back();
    return last == '0' || last == '1' ? last - '0' : -1;
}

int KindOfType(const std::string& type)
{
    // Case does not matter but the whole text must match: "VST" gives 1, "vst 2" gives -1. Kinds 0
    // to 5 may stand in an effect chain; those from 100 up are units of the bus, and
    // ReadChainEffects passes over them.
    const std::string t = Lower(type);
    static const struct {
        const char* text;
        int kind;
    } kinds[] = {{"dx", 0},
                 {"vst", 1},
                 {"brisholmeq", 2},
                 {"brisholminflator", 3},
                 {"brisholmnoiserestorer", 4},
                 {"brisholmmulti5bandeq", 5},
                 {"sendlevel", 100},
                 {"stereobalance", 101},
                 {"mixdown", 103}};
    for (const auto& k : kinds)
        if (t == k.text)
            return k.kind;
    return -1;
}

void ReadPinStatus(CMtDomNode element, const char* name, IMtEffectUnit& unit, bool side)
{
    std::string text;
    if (XmlGetAttribute(element, name, text) != S_OK)
        return;
    // The status lives outside the loop, so a pin without a valid character takes that of the pin
    // before it. "01X" gives 0, 1, 2 and then 2 for all further pins; a lone "1" sets every pin to
    // 1.
    int status = 0; // pin 0 without a valid character
    for (int pin = 0; pin < IMtEffectUnit::kPins; ++pin) {
        if (static_cast<size_t>(pin) < text.size()) {
            const char c = text[static_cast<size_t>(pin)];
            if (c == '0')
                status = 0;
            else if (c == '1')
                status = 1;
            else if (c == 'X')
                status = 2;
        }
        (void)unit.SetPinStatus(side, pin, status);
    }
}

void ReadPinOrder(CMtDomNode element, const char* name, IMtEffectUnit& unit, bool side)
{
    std::string text;
    if (XmlGetAttribute(element, name, text) != S_OK)
        return;
    for (int pin = 0; pin < IMtEffectUnit::kPins; ++pin) {
        // Unlike the status, the order starts anew for each pin: "10X" gives 1, 0, -1 and then 0
        // for the pins past the end of the text. With one character per pin, 9 is the highest
        // order a document can give.
        int order = 0;
        if (static_cast<size_t>(pin) < text.size()) {
            const char c = text[static_cast<size_t>(pin)];
            order = c == 'X' ? -1 : (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : 0);
        }
        (void)unit.SetPinOrder(side, pin, order); // a refused order is skipped
    }
}

void ReadPins(CMtDomNode element, IMtEffectUnit& unit)
{
    ReadPinStatus(element, kInputpinstatus, unit, IMtEffectUnit::kInput);
    ReadPinOrder(element, kInputpinorder, unit, IMtEffectUnit::kInput);
    ReadPinStatus(element, kOutputpinstatus, unit, IMtEffectUnit::kOutput);
    ReadPinOrder(element, kOutputpinorder, unit, IMtEffectUnit::kOutput);
}

std::string Cut(std::string text, size_t limit)
{
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

} // namespace

CMtReadSongXML::CMtReadSongXML(CMtDom& dom, CBWSoundDirectory* directory, CMtManager* manager, int sampleRate,
                               std::string_view hostVendor, std::string_view hostName, int hostVersion)
    : m_dom(dom), m_directory(directory), m_manager(manager), m_sampleRate(sampleRate)
{
    m_identity.vendor = std::string(hostVendor.substr(0, CMtEffectHostIdentity::kMaxText));
    m_identity.name = std::string(hostName.substr(0, CMtEffectHostIdentity::kMaxText));
    m_identity.version = hostVersion;
}

void CMtReadSongXML::VisitSong(CMtSong* song)
{
    // The caller must have pushed a cursor for the "song" element; with anything else on top the
    // song is left unchanged.
    CMtDomNode node = TopNode(m_dom);
    if (song == nullptr || !XmlIsElement(node, "song"))
        return;
    song->SetGain(DoubleAttribute(node, "gain", 1.0));
    song->SetMasterVolume(DoubleAttribute(node, kMasterVol, 1.0));
    // A missing count and a count of 0 both mean stereo.
    const int channels = IntAttribute(node, kChannelnum, 0);
    (void)song->SetChannelCount(channels == 0 ? 2 : channels);

    ForEachChild(m_dom, node, [&](CMtDomNode child) {
        if (XmlIsElement(child, "bus")) {
            // Without an effect host the bus's chains are kept as they stand.
            if (m_host == nullptr) {
                song->AddCarriedXml(XmlNodeToText(child));
                return;
            }
            // The result of ReadBus is not looked at: units read before a failure stay in the bus,
            // and the rest of the song is still read.
            if (CMtBus* bus = song->GetBus()) {
                (void)ReadBus(m_dom, child, *bus);
                bus->SetChainValid(true);
            }
        } else if (XmlIsElement(child, kEffectchain) || XmlIsElement(child, "envelope")) {
            ReadTargetChild(child, *song);
        } else if (XmlIsElement(child, kEdittrack)) {
            if (m_manager == nullptr)
                return;
            if (!m_version.empty()) {
                std::unique_ptr<CMtEditTrack> track = m_manager->CreateEditTrack();
                if (!track)
                    return;
                // -1 makes VisitEditTrack read all children, as here one element is one track.
                m_editTrackChild = -1;
                track->Accept(this);
                song->AppendEditTrack(std::move(track));
                return;
            }
            // The earliest layout: one "edittrack" holds every element, and each
            // element becomes an edit track of its own.
            CMtDomCursor cursor(child);
            // k counts every child node, comments included, because VisitEditTrack numbers the
            // children of the same element in the same way. With a comment between two segments, k
            // is 0 for the first and 2 for the second.
            for (int k = 0; k < cursor.GetCount(); ++k) {
                if (cursor.GetChild(k).type() != pugi::node_element)
                    continue;
                std::unique_ptr<CMtEditTrack> track = m_manager->CreateEditTrack();
                if (!track)
                    break;
                m_editTrackChild = k;
                track->Accept(this);
                song->AppendEditTrack(std::move(track));
            }
            m_editTrackChild = -1;
        } else if (XmlIsElement(child, kOutputtrack)) {
            const double start = DoubleAttribute(child, "start", 0.0);
            const double end = DoubleAttribute(child, "end", 0.0);
            if (FAILED(song->AppendOutputTrack(end, IntAttribute(child, kChannelnum, 0))))
                return;
            // The call above takes no start, so the document's start is written into the track it
            // has just put last.
            CMtOutputTrack* track = song->GetOutputTrack(song->GetOutputTrackCount() - 1);
            if (track == nullptr)
                return;
            track->start = start;
            CMtDomCursor texts(child);
            for (int i = 0; CMtDomNode property = texts.GetChild(i); ++i)
                if (XmlIsElement(property, "property"))
                    track->SetText(Attribute(property, "name"), Attribute(property, "value"));
        }
    });
}

void CMtReadSongXML::VisitSoundProcessTarget(CMtSoundProcessTarget* target)
{
    // Here the top cursor must stand on the "effectchain" or "envelope" itself, not on the element
    // of the target that owns it as in the other Visit methods.
    CMtDomNode node = TopNode(m_dom);
    if (target != nullptr && node)
        ReadTargetChild(node, *target);
}

void CMtReadSongXML::ReadTargetChild(CMtDomNode child, CMtSoundProcessTarget& target)
{
    if (XmlIsElement(child, kEffectchain)) {
        if (m_host == nullptr) {
            target.AddCarriedXml(XmlNodeToText(child));
            return;
        }
        // A chain the target already has is filled again; only a target without one gets a new
        // effect from the host.
        IMtEffectChain* chain = m_host->ChainOf(target.GetEffect());
        if (chain == nullptr) {
            std::unique_ptr<CMtRealtimeEffect> effect = m_host->CreateChain(m_identity);
            // The chain belongs to the effect, so it is fetched before the effect is moved into
            // the target, which then keeps both. An effect that yields no chain is dropped and the
            // target stays as it was.
            chain = m_host->ChainOf(effect.get());
            if (chain == nullptr)
                return;
            target.SetEffect(std::move(effect));
        }
        const HRESULT attributes = ReadChainAttributes(child, *chain);
        const HRESULT effects = ReadChainEffects(m_dom, child, *chain);
        // S_FALSE is a success code and would pass the SUCCEEDED test below, so this case has to
        // be handled first. Units added before the unsupported one was met are deleted again, or
        // the chain would exist twice: in part as units and whole as text.
        if (effects == S_FALSE) {
            // Saving must not lose effects that this build cannot run: the chain is
            // carried unchanged and the target plays without it.
            (void)chain->DeleteAllUnits();
            target.AddCarriedXml(XmlNodeToText(child));
            return;
        }
        if (SUCCEEDED(attributes) && SUCCEEDED(effects))
            (void)chain->ResetPins();
    } else if (XmlIsElement(child, "envelope")) {
        auto envelope = std::make_unique<CMtEnvelope>(DoubleAttribute(child, "duration", 0.0));
        CMtDomCursor cursor(child);
        for (int i = 0; CMtDomNode param = cursor.GetChild(i); ++i) {
            if (!XmlIsElement(param, "param"))
                continue;
            const std::string name = Attribute(param, "name");
            const double time = DoubleAttribute(param, "time", 0.0);
            // A missing or negative type becomes curve 0.
            const int type = std::max(IntAttribute(param, "type", -1), 0);
            // Parameters with other names are ignored, and when a name comes twice the later one
            // counts. The envelope is built completely before the target gets it.
            if (name == "attack") {
                envelope->fadeIn = time;
                envelope->fadeInCurve = type;
            } else if (name == "release") {
                envelope->fadeOut = time;
                envelope->fadeOutCurve = type;
            }
        }
        target.SetEnvelope(std::move(envelope));
    }
}

void CMtReadSongXML::VisitEditTrack(CMtEditTrack* track)
{
    CMtDomNode node = TopNode(m_dom);
    if (track == nullptr || !XmlIsElement(node, kEdittrack))
        return;
    // The gain written for a track is read back with it.
    track->SetGain(DoubleAttribute(node, "gain", 1.0));
    track->SetMasterVolume(DoubleAttribute(node, kMasterVol, 1.0));
    // A value of 0 or more limits the visit to that one child, which is how the earliest layout
    // turns one element into many tracks. It is kept in a local because the member is cleared
    // while the children are read and put back at the end.
    const int only = m_editTrackChild;
    m_editTrackChild = -1; // nested elements read all their children
    CMtDomCursor cursor(node);
    for (int i = 0; CMtDomNode child = cursor.GetChild(i); ++i) {
        // With `only` at 2, children 0, 1, 3 and later are passed over; at -1 every child is read.
        if (only >= 0 && i != only)
            continue;
        m_dom.PushCursor(std::make_unique<CMtDomCursor>(child));
        ReadEditTrackChild(child, *track);
        m_dom.PopCursor();
    }
    m_editTrackChild = only;
}

void CMtReadSongXML::ReadEditTrackChild(CMtDomNode child, CMtEditTrack& track)
{
    if (XmlIsElement(child, kEffectchain) || XmlIsElement(child, "envelope")) {
        ReadTargetChild(child, track);
    } else if (XmlIsElement(child, kSoundsegmentgroup)) {
        if (m_manager == nullptr)
            return;
        std::unique_ptr<CMtSoundSegmentGroup> group = m_manager->CreateSegmentGroup();
        if (!group)
            return;
        // Accept reads the element whose cursor VisitEditTrack has just pushed, so it must run
        // before that cursor is popped and before the group is moved away.
        group->Accept(this);
        (void)track.AddElement(std::move(group));
    } else if (XmlIsElement(child, kSoundsegment)) {
        if (m_manager == nullptr)
            return;
        std::unique_ptr<CMtSoundSegment> segment = m_manager->CreateSoundSegment();
        if (!segment)
            return;
        segment->Accept(this);
        // The track takes range and channel count from the segment, and must do so before the move
        // empties the pointer. A group sets neither here.
        track.SetRange(segment->GetStart(), segment->GetEnd());
        (void)track.SetChannelCount(segment->GetChannelCount());
        (void)track.AddElement(std::move(segment));
    }
}

void CMtReadSongXML::VisitSoundSegmentGroup(CMtSoundSegmentGroup* group)
{
    CMtDomNode node = TopNode(m_dom);
    if (group == nullptr || !XmlIsElement(node, kSoundsegmentgroup))
        return;
    group->SetGain(DoubleAttribute(node, "gain", 1.0));
    group->SetMasterVolume(DoubleAttribute(node, kMasterVol, 1.0));
    // A member group comes back into this method through Accept with its own cursor on top, so the
    // call depth follows the nesting in the file. Members are added in document order.
    ForEachChild(m_dom, node, [&](CMtDomNode child) {
        if (XmlIsElement(child, kEffectchain) || XmlIsElement(child, "envelope")) {
            ReadTargetChild(child, *group);
        } else if (m_manager != nullptr && XmlIsElement(child, kSoundsegmentgroup)) {
            if (std::unique_ptr<CMtSoundSegmentGroup> member = m_manager->CreateSegmentGroup()) {
                member->Accept(this);
                (void)group->AddMember(std::move(member));
            }
        } else if (m_manager != nullptr && XmlIsElement(child, kSoundsegment)) {
            if (std::unique_ptr<CMtSoundSegment> member = m_manager->CreateSoundSegment()) {
                member->Accept(this);
                (void)group->AddMember(std::move(member));
            }
        }
    });
}

void CMtReadSongXML::VisitSoundSegment(CMtSoundSegment* segment)
{
    CMtDomNode node = TopNode(m_dom);
    if (segment == nullptr || !XmlIsElement(node, kSoundsegment))
        return;
    segment->SetGain(DoubleAttribute(node, "gain", 1.0));
    segment->SetMasterVolume(DoubleAttribute(node, kMasterVol, 1.0));
    ForEachChild(m_dom, node, [&](CMtDomNode child) {
        if (XmlIsElement(child, kEffectchain) || XmlIsElement(child, "envelope"))
            ReadTargetChild(child, *segment);
        else if (XmlIsElement(child, kSoundfile))
            ReadSoundFile(child, *segment);
        else if (XmlIsElement(child, kTrackboundary))
            (void)segment->AddTrackBoundary(DoubleAttribute(child, "time", 0.0));
        else if (XmlIsElement(child, "property"))
            (void)segment->SetProperty(Attribute(child, "name"), Attribute(child, "value"));
    });
}

void CMtReadSongXML::ReadSoundFile(CMtDomNode element, CMtSoundSegment& segment)
{
    const std::string src = Attribute(element, "src");
    const double mediaStart = DoubleAttribute(element, kMstart, 0.0);
    const double start = DoubleAttribute(element, "start", 0.0);
    const double end = DoubleAttribute(element, "end", 0.0);
    const std::string folder = m_directory != nullptr ? m_directory->Path() : std::string();

    // A name of its own is a full path (also the old forms with a drive or a share);
    // any other name lies in the sound directory.
    const bool absolute = src.empty() || src[0] == '/' || src.find(':') != std::string::npos ||
                          src.rfind("\\\\", 0) == 0;
    // With a sound directory, "kick.wav" stays bare and belongs to that directory, "sub/kick.wav"
    // becomes the folder plus "sub/kick.wav", and "/x/kick.wav" is kept as it is. The folder is
    // joined without adding a slash, so the directory's path must end with one. Without a
    // directory a relative name is left unchanged.
    std::string name = src;
    std::unique_ptr<CBWSoundFile> file;
    if (!absolute && m_directory != nullptr && name.find('/') == std::string::npos) {
        file = std::make_unique<CBWSoundFile>(m_directory);
        if (m_manager != nullptr)
            m_manager->RegisterFile(name, folder.c_str());
    } else {
        // A relative name with a folder part is taken from the sound directory and kept as
        // the full path it names; like a full path, it is only read, never deleted.
        if (!absolute && m_directory != nullptr)
            name = folder + name;
        file = std::make_unique<CBWSoundFile>(nullptr);
        if (m_manager != nullptr)
            m_manager->RegisterFile(name, nullptr);
    }
    (void)file->SetFileName(name);
    // The flags are set under the final name, the same one the file was registered with above.
    if (m_manager != nullptr)
        m_manager->SetFileFlags(name, kFileFlagProtected);

    const std::string reference = Attribute(element, kReferencefile);
    if (IsBareName(reference) && !folder.empty()) {
        if (m_manager != nullptr) {
            m_manager->RegisterFile(reference, folder.c_str());
            m_manager->SetFileFlags(reference, kFileFlagsReference);
        }
        // Only the reference's name is read from the element; its format is filled with fixed
        // values of 2 channels, 44100 Hz and 16 bits.
        file->SetReference(SoundFileReference{folder + reference, 2, 44100, 16});
    }
    const std::string peaks = Attribute(element, kPeakfile);
    if (IsBareName(peaks)) {
        // Has to come after the reference is set: the peak file is registered for the reference
        // file when there is one, otherwise for the sound file itself.
        const std::string& referenceName = file->GetReference().name;
        RegisterPeakFile(referenceName.empty() ? file->GetFullPath() : referenceName, peaks);
    }

    // The path is fetched now because the file is moved away in the next statement. If the source
    // cannot be attached, this path becomes the segment's name.
    const std::string missing = file->GetFullPath();
    if (FAILED(segment.SetSoundSourceRange(std::move(file), ToFrames(start), ToFrames(end), ToFrames(mediaStart))))
        (void)segment.SetName(missing);
    // Set after the source, so the document's channel count has the last word; 0 or a missing
    // count means 2.
    const int channels = IntAttribute(element, kChannelnum, 0);
    (void)segment.SetChannelCount(channels == 0 ? 2 : channels);
}

HRESULT CMtReadSongXML::ReadChainAttributes(CMtDomNode element, IMtEffectUnit& chain)
{
    if (!element)
        return E_FAIL;
    // Without a readable attribute the chain keeps the bypass state it has.
    int bypass = 0;
    if (XmlGetIntAttribute(element, "bypass", bypass) == S_OK)
        chain.SetBypass(bypass != 0);
    ReadPins(element, chain);
    return S_OK;
}

HRESULT CMtReadSongXML::ReadChainEffects(CMtDom& dom, CMtDomNode element, IMtEffectChain& chain)
{
    (void)chain.DeleteAllUnits();
    bool unsupported = false;
    ForEachChild(dom, element, [&](CMtDomNode child) {
        // After the first unit that cannot be made, the other children are skipped, since the
        // caller will discard what was read.
        if (unsupported || !XmlIsElement(child, "effect"))
            return;
        const int kind = KindOfType(Attribute(child, "type"));
        if (kind < 0 || kind > 5)
            return;
        std::unique_ptr<IMtEffectUnit> unit = chain.CreateUnit(kind, m_identity);
        if (!unit) {
            unsupported = true;
            return;
        }
        // S_FALSE, given for a plug-in that stays closed, counts as success here, so such a unit
        // still takes its place in the chain. A real failure drops only this unit and the next
        // effect is read.
        if (SUCCEEDED(ReadEffectSettings(dom, child, *unit)))
            (void)chain.AddUnit(std::move(unit), nullptr);
    });
    // A kind this build cannot make at all: the caller keeps the chain as it stands.
    return unsupported ? S_FALSE : S_OK;
}

HRESULT CMtReadSongXML::ReadEffectSettings(CMtDom& dom, CMtDomNode effect, IMtEffectUnit& unit)
{
    try {
        CEffectDescriptor descriptor(m_identity);
        descriptor.m_nSampleRate = m_sampleRate;
        // A type without a kind leaves the descriptor's own default kind in place.
        const int kind = KindOfType(Attribute(effect, "type"));
        if (kind >= 0)
            descriptor.m_nKind = kind;
        const bool plugin = kind == CEffectDescriptor::kKindVst || kind == CEffectDescriptor::kKindDx;
        bool allowed = true;
        if (kind == CEffectDescriptor::kKindVst) {
            descriptor.m_wszVstPath = Cut(Attribute(effect, "src"), CEffectDescriptor::kMaxText);
            // A document may only name modules the user's own scan or plug-in folders hold.
            allowed = m_host != nullptr && m_host->IsPluginModuleAllowed(descriptor.m_wszVstPath);
        } else if (kind == CEffectDescriptor::kKindDx) {
            (void)platform::GuidFromString(Attribute(effect, "guid"), descriptor.m_clsid);
            descriptor.m_wszDxName = Cut(Attribute(effect, kDxname), CEffectDescriptor::kMaxText);
        }
        // Units without a descriptor of their own to set still open from this one.
        (void)unit.SetDescriptor(&descriptor);
        // A module the host does not allow takes the same way as one that fails to open: it is a
        // plug-in, so it is kept closed and S_FALSE is returned at the end. A built-in effect that
        // fails to open ends here with its error instead.
        HRESULT hr = allowed ? unit.OpenFromDescriptor(&descriptor) : E_ACCESSDENIED;
        // A plug-in that cannot be made here (a refused or missing module, a DirectX
        // effect) is kept closed, with its settings file and pins as they were read, so
        // that saving writes it back unchanged.
        const bool unavailable = FAILED(hr) && plugin;
        if (unavailable) {
            if (m_host != nullptr)
                m_host->OnPluginRefused(kind, kind == CEffectDescriptor::kKindVst ? descriptor.m_wszVstPath : descriptor.m_wszDxName);
            (void)unit.SetDescriptor(&descriptor);
        } else if (FAILED(hr)) {
            return hr;
        }
        unit.SetBypass(IntAttribute(effect, "bypass", 0) != 0);

        const std::string file = Attribute(effect, kSettingfile);
        // The folder is that of the document being read, so the settings of a bus file or a preset
        // are looked for beside that file and not beside the project.
        const std::string folder = FolderOf(dom.GetFilePath());
        try {
            // A name with a folder part, a missing name and a document path without folder all
            // count as a failed load. An available unit is then opened again from its descriptor
            // and the method ends with E_FAIL; an unavailable one goes on to its pins.
            hr = IsBareName(file) && !folder.empty() ? unit.LoadStateFile(folder + "/" + file) : E_FAIL;
            if (FAILED(hr) && !unavailable) {
                (void)unit.OpenFromDescriptor(unit.GetDescriptor());
                return E_FAIL;
            }
        } catch (...) {
            if (!unavailable)
                (void)unit.OpenFromDescriptor(unit.GetDescriptor()); // reading goes on with the defaults
        }
        // Done after every opening and loading above, so the document's pins are applied last.
        ReadPins(effect, unit);
        int input = 0, output = 0;
        // Both arrangement types must be present and neither may be -3; otherwise the unit keeps
        // the arrangement it has.
        if (XmlGetIntAttribute(effect, kInputpinspkarrange, input) == S_OK &&
            XmlGetIntAttribute(effect, kOutputpinspkarrange, output) == S_OK && input != -3 && output != -3)
            (void)unit.SetSpeakerArrangementTypes(input, output, false);
        // S_FALSE tells the two callers different things: a chain keeps the closed unit, while the
        // bus sets its surround converter up from the user's default.
        return unavailable ? S_FALSE : S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CMtReadSongXML::ReadBus(CMtDom& dom, CMtDomNode busNode, CMtBus& bus)
{
    if (m_host == nullptr)
        return E_FAIL;
    HRESULT result = S_OK;
    CMtDomCursor cursor(busNode);
    for (int i = 0; CMtDomNode child = cursor.GetChild(i); ++i) {
        dom.PushCursor(std::make_unique<CMtDomCursor>(child));
        // The name keeps its case while the type is lowered, so "VST" and "vst" are alike below
        // but the names must match exactly.
        const std::string name = Attribute(child, "name");
        const std::string type = Lower(Attribute(child, "type"));
        if (XmlIsElement(child, kEffectchain)) {
            if (name.find("master effect id ") != std::string::npos) {
                const int channel = ChannelOf(name);
                // "master effect id 1" reads into the master chain of channel 1. A name without a
                // valid channel, or a channel without a chain, is an error that ends the reading
                // of the bus; failures of single effects inside the chain are not.
                IMtEffectChain* chain = channel >= 0 ? m_host->ChainOf(bus.GetMasterChain(channel)) : nullptr;
                if (chain == nullptr || FAILED(ReadChainAttributes(child, *chain))) {
                    result = E_FAIL;
                } else {
                    (void)ReadChainEffects(dom, child, *chain);
                    (void)chain->ResetPins();
                }
            }
        } else if (XmlIsElement(child, "effect")) {
            if (name.find("surround effect id ") != std::string::npos) {
                const int channel = ChannelOf(name);
                IMtEffectUnit* unit = nullptr;
                if (channel < 0) {
                    result = E_FAIL;
                } else if (type.find("dx") != std::string::npos || type.find("vst") != std::string::npos) {
                    // A plug-in converter is read into the unit the bus already holds; only a
                    // "mixdown" type has a new unit made and put in its place.
                    unit = m_host->UnitOf(bus.GetSurroundConverter(channel));
                } else if (type.find("mixdown") != std::string::npos) {
                    std::unique_ptr<CMtBusUnit> converter = m_host->CreateSurroundUnit(m_identity);
                    // Fetched before the converter is moved into the bus. If the bus does not take
                    // it, the pointer is cleared below so that nothing is read into a unit the bus
                    // does not hold.
                    unit = m_host->UnitOf(converter.get());
                    HRESULT set = E_FAIL;
                    if (unit != nullptr) {
                        CScopedLock lock(&bus.GetLock()); // the play thread may run the bus
                        set = bus.SetSurroundConverter(channel, std::move(converter));
                    }
                    if (FAILED(set)) {
                        unit = nullptr;
                        result = E_FAIL;
                    }
                } else {
                    result = E_FAIL;
                }
                // A converter that cannot open here is replaced, as one that failed to read.
                if (unit != nullptr && ReadEffectSettings(dom, child, *unit) != S_OK) {
                    // Set up from the user's default converter instead.
                    CBWRegistry settings;
                    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
                    // The test above is against S_OK, so the S_FALSE of a plug-in that stayed
                    // closed leads here as well. Channel 0 takes the 2-to-6 path and channel 1 the
                    // 6-to-2 path; with no path stored, the unit is left as it is.
                    CEffectDescriptor fallback(m_identity);
                    fallback.m_nKind = CEffectDescriptor::kKindVst;
                    fallback.m_nSampleRate = m_sampleRate;
                    // A converter that still cannot open stays closed (it passes the bus'
                    // channels on); the rest of the bus is read all the same.
                    if (settings.ReadString(channel == 0 ? "Default2to6PluginPath" : "Default6to2PluginPath",
                                            fallback.m_wszVstPath) &&
                        !fallback.m_wszVstPath.empty() && SUCCEEDED(unit->SetDescriptor(&fallback)))
                        (void)unit->OpenFromDescriptor(&fallback);
                }
            } else {
                IMtEffectUnit* unit = nullptr;
                if (type.find("sendlevel") != std::string::npos) {
                    // A send level without a name, or named just "sendlevel", means channel 0, and
                    // "sendlevel 1" means channel 1. Any other ending gives no unit, and the
                    // element is skipped without an error.
                    const int channel = name.empty() || name == "sendlevel" ? 0 : ChannelOf(name);
                    unit = channel >= 0 ? m_host->UnitOf(bus.GetSendLevel(channel)) : nullptr;
                } else if (type.find("stereobalance") != std::string::npos) {
                    unit = m_host->UnitOf(bus.GetBalance());
                }
                if (unit != nullptr)
                    (void)ReadEffectSettings(dom, child, *unit);
            }
        }
        // Popped before the result is tested, so that leaving early does not leave this child's
        // cursor on the stack.
        dom.PopCursor();
        if (FAILED(result))
            return result;
    }
    return S_OK;
}

HRESULT CMtReadSongXML::ReadSongFile(CMtBus& bus, const std::string& path)
{
    // A document of its own, so the tree and cursor stack of a song being read through m_dom are
    // not touched.
    CMtDom dom;
    const HRESULT loaded = dom.Load(path);
    if (FAILED(loaded))
        return loaded;
    dom.GetRoot();
    HRESULT result = S_OK;
    // Only elements directly below the document node are looked at, so "bus" has to be at the top
    // of the file. Reading goes on after a failure and the first failure is returned; a file
    // without a bus gives S_OK.
    for (int i = 0; CMtDomNode child = dom.GetChild(i); ++i) {
        if (!XmlIsElement(child, "bus"))
            continue;
        dom.PushCursor(std::make_unique<CMtDomCursor>(child));
        const HRESULT hr = ReadBus(dom, child, bus);
        dom.PopCursor();
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

HRESULT CMtReadSongXML::ReadEffectChains(IMtEffectPresetList& list)
{
    for (int i = 0; i < list.GetCount(); ++i) {
        TPresetRecord* record = list.GetItem(i);
        CMtDom dom;
        // A preset that cannot be loaded keeps the name its record has, and the rest of the list
        // is still read.
        if (record == nullptr || FAILED(dom.Load(record->file)))
            continue;
        dom.GetRoot();
        for (int c = 0; CMtDomNode child = dom.GetChild(c); ++c) {
            std::string name;
            // Only the name is taken here, no effects are made; if a file holds several named
            // chains, the last one's name stays.
            if (XmlIsElement(child, kEffectchain) && XmlGetAttribute(child, "name", name) == S_OK)
                record->name = Cut(name, TPresetRecord::kMaxText);
        }
    }
    return S_OK;
}

HRESULT CMtReadSongXML::ReadEffectChainAt(IMtEffectPresetList& list, int index, IMtEffectChain* chain)
{
    const TPresetRecord* record = index >= 0 ? list.GetItem(index) : nullptr;
    if (record == nullptr)
        return E_FAIL;
    CMtDom dom;
    // A preset that cannot be read leaves the chain as it was.
    if (FAILED(dom.Load(record->file)))
        return E_FAIL;
    dom.GetRoot();
    CMtDomNode root;
    for (int c = 0; CMtDomNode child = dom.GetChild(c); ++c) {
        if (!XmlIsElement(child, kEffectchain))
            continue;
        // The effects come from the first chain in the file alone, while bypass and pins are
        // applied from each chain in turn, so the last one read decides them.
        if (!root)
            root = child;
        if (chain != nullptr && FAILED(ReadChainAttributes(child, *chain)))
            break;
    }
    if (chain != nullptr && root) {
        dom.PushCursor(std::make_unique<CMtDomCursor>(root));
        (void)ReadChainEffects(dom, root, *chain);
        dom.PopCursor();
    }
    // 1 passes SUCCEEDED but is not S_OK, so callers must not compare with S_OK. It is returned
    // for every preset that could be loaded, also when it holds no chain or `chain` is null.
    return 1;
}
