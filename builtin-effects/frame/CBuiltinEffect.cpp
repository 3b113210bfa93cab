/*
 * Carries what the built-in VST effects have in common: program records, parameter access, saved
 * state, speaker layouts, meters and the link to an editor window. The current program's record is
 * the centre of it: setParameter() writes it, getChunk() saves it, and ApplyProgram() plays it
 * back through setParameter() after a program change or a load, so that editor and coefficients
 * follow. Value 0 of that record switches the effect, and each audio call goes either to the
 * derived class's processBlock() or to PassThrough(). The window is built on the host's first
 * request by a factory, which has to be registered before the effect is constructed.
 */
#include "builtin-effects/frame/CBuiltinEffect.h"

#include "builtin-effects/frame/BuiltinMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace builtin {

namespace {
// Fills the unused speaker places in the arrangement table.
constexpr VstInt32 kNone = 0x7FFFFFFF;
// Compared with a strict "greater than", so a value of exactly 0.5 counts as off.
constexpr float kSwitchThreshold = 0.5f;
// vendorSpecific() takes a call for a wheel turn when this index and the value below arrive
// together.
constexpr VstInt32 kWheelIndex = 0x73744341;  // 'stCA'
constexpr VstIntPtr kWheelValue = 0x57686565; // 'Whee'

// Copies the bits with memcpy, so the target needs no alignment. Without reversed the bytes keep
// the machine's own order; with it they are big-endian on any machine.
void PutFloat(uint8_t* at, float value, bool reversed) noexcept
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    if (reversed)
        PutBigEndian32(at, bits);
    else
        std::memcpy(at, &bits, 4);
}

// The inverse of PutFloat(): the same flag must be passed for a value to come back unchanged.
float GetFloat(const uint8_t* at, bool reversed) noexcept
{
    uint32_t bits;
    if (reversed)
        bits = GetBigEndian32(at);
    else
        std::memcpy(&bits, at, 4);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// A layout can store all its values big-endian or name up to two indices that are. Encoding and
// decoding both ask here, which keeps them in agreement.
bool IsReversed(const TBuiltinRecordLayout& layout, int index) noexcept
{
    return layout.bigEndianValues || layout.reversedValues[0] == index || layout.reversedValues[1] == index;
}

// Clears the whole structure first, so the speakers beyond the second hold zeros.
void StereoArrangement(VstSpeakerArrangement& a) noexcept
{
    a = {};
    a.type = kSpeakerArrStereo;
    a.numChannels = 2;
    a.speakers[0].type = kSpeakerL;
    a.speakers[1].type = kSpeakerR;
}
} // namespace

// Each row gives a type, its speakers in channel order and the channel count. The row of type -1
// ends the search in checkArrangement() and must stay last.
const TBuiltinArrangement CBuiltinEffect::kArrangements[] = {
    {kSpeakerArrMono, {kSpeakerM, kNone, kNone, kNone, kNone, kNone, kNone, kNone}, 1},
    {kSpeakerArrStereo, {kSpeakerL, kSpeakerR, kNone, kNone, kNone, kNone, kNone, kNone}, 2},
    {kSpeakerArr31Cine, {kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerLfe, kNone, kNone, kNone, kNone}, 4},
    {kSpeakerArr40Cine, {kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerS, kNone, kNone, kNone, kNone}, 4},
    {kSpeakerArr50, {kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerLs, kSpeakerRs, kNone, kNone, kNone}, 5},
    {kSpeakerArr51, {kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerLfe, kSpeakerLs, kSpeakerRs, kNone, kNone}, 6},
    {-1, {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone}, 0},
};

// Shifts instead of copying memory, so the result does not depend on the machine: 0x01020304 is
// stored as 1, 2, 3, 4.
void PutBigEndian32(uint8_t* at, uint32_t value) noexcept
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

uint32_t GetBigEndian32(const uint8_t* at) noexcept
{
    // Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or
    // more would be shifted into the sign bit.
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

// Refuses NaN and leaves it in place, because clamp would let it through: its comparisons are all
// false for NaN. Infinities are clamped to 0 or 1 like other values outside the range.
bool SanitiseValue(float& value) noexcept
{
    if (std::isnan(value))
        return false;
    value = std::clamp(value, 0.0f, 1.0f);
    return true;
}

// The capacity counts the terminator, so 4 turns "Gain" into "Gai". Bytes after the terminator are
// left as they were, and a capacity of 0 writes nothing.
void CopyText(char* to, const char* from, std::size_t capacity) noexcept
{
    if (capacity == 0)
        return;
    std::size_t n = 0;
    while (n + 1 < capacity && from[n] != 0) {
        to[n] = from[n];
        ++n;
    }
    to[n] = 0;
}

void EncodeRecord(const TBuiltinProgram& program, const TBuiltinRecordLayout& layout, uint8_t* out) noexcept
{
    // Zeroed first so that gaps between the fields hold the same bytes on every save. The target
    // must have room for recordSize bytes.
    std::memset(out, 0, static_cast<std::size_t>(layout.recordSize));
    std::memcpy(out, program.name, sizeof program.name);
    // The spare value takes bytes 24 to 27, so it is written when the values start at 28 or later
    // and would otherwise overlap them.
    if (layout.valuesOffset >= 28)
        PutFloat(out + 24, layout.spare, false);
    for (int i = 0; i < layout.valueCount; ++i)
        PutFloat(out + layout.valuesOffset + 4 * i, program.values[i], IsReversed(layout, i));
}

void DecodeRecord(const uint8_t* in, const TBuiltinRecordLayout& layout, TBuiltinProgram& program) noexcept
{
    std::memcpy(program.name, in, sizeof program.name);
    // The stored name may fill its field without a terminator, so one is forced.
    program.name[sizeof program.name - 1] = 0;
    for (int i = 0; i < layout.valueCount; ++i) {
        float v = GetFloat(in + layout.valuesOffset + 4 * i, IsReversed(layout, i));
        // A stored NaN leaves the program's present value standing; other values are clamped to
        // 0..1.
        if (SanitiseValue(v))
            program.values[i] = v;
    }
}

// Keeps at least one program even if numPrograms is 0 or less. The effect starts as stereo in and
// out.
CBuiltinEffect::CBuiltinEffect(audioMasterCallback host, VstInt32 numPrograms, VstInt32 numParams,
                               std::span<const TBuiltinParamInfo> table, const TBuiltinRecordLayout& layout)
    : CVstEffectBase(host, numPrograms, numParams), m_table(table), m_layout(layout),
      m_programs(static_cast<std::size_t>(std::max(numPrograms, 1)))
{
    StereoArrangement(m_inputArrangement);
    StereoArrangement(m_outputArrangement);
    setNumInputs(2);
    setNumOutputs(2);
    canProcessReplacing();
    programsAreChunks();
    canMono();
    setInitialDelay(0);
    // The host is offered a window if a factory is registered at this moment; registering one
    // later does not give it to effects that already exist.
    if (GetBuiltinEditorFactory() != nullptr)
        setEditor(&m_editorSlot);
}

CBuiltinEffect::~CBuiltinEffect()
{
    // Cleared before the editor is destroyed, so a call back into the effect during that
    // destruction finds no editor to forward to.
    m_editor = nullptr;
    m_ownedEditor.reset();
}

namespace {
// Atomic so that registering and reading may happen on different threads.
std::atomic<BuiltinEditorFactory> g_editorFactory{nullptr};
} // namespace

void SetBuiltinEditorFactory(BuiltinEditorFactory factory) noexcept
{
    g_editorFactory.store(factory, std::memory_order_release);
}

BuiltinEditorFactory GetBuiltinEditorFactory() noexcept
{
    return g_editorFactory.load(std::memory_order_acquire);
}

// Builds the editor on the first request and returns the same one afterwards. A factory that
// throws or returns null is not asked again.
IBuiltinEditor* CBuiltinEffect::editor()
{
    if (!m_editorTried) {
        // Set before the factory runs, so that a failure, or a call back into editor() from inside
        // the factory, does not start a second attempt.
        m_editorTried = true;
        if (BuiltinEditorFactory make = GetBuiltinEditorFactory()) {
            try {
                m_ownedEditor = make(*this);
            } catch (...) {
                m_ownedEditor.reset(); // the effect runs without an editor
            }
        }
        m_editor = m_ownedEditor.get();
    }
    return m_ownedEditor.get();
}

// Asking for the size is enough to build the editor, since the host may want it before opening the
// window.
bool CBuiltinEffect::EditorSlot::getRect(ERect** rect)
{
    IBuiltinEditor* e = m_owner.editor();
    return e != nullptr && e->getRect(rect);
}

bool CBuiltinEffect::EditorSlot::open(void* parent)
{
    IBuiltinEditor* e = m_owner.editor();
    return e != nullptr && e->open(parent);
}

// Uses the existing editor and does not build one: with none there, nothing needs closing. idle()
// works the same way.
void CBuiltinEffect::EditorSlot::close()
{
    if (m_owner.m_ownedEditor)
        m_owner.m_ownedEditor->close();
}

void CBuiltinEffect::EditorSlot::idle()
{
    if (m_owner.m_ownedEditor)
        m_owner.m_ownedEditor->idle();
}

void CBuiltinEffect::namePrograms()
{
    for (std::size_t i = 0; i < m_programs.size(); ++i)
        std::snprintf(m_programs[i].name, sizeof m_programs[i].name, "Default %d", static_cast<int>(i + 1));
}

// Gives null for an index outside the table, which the callers test before they use the row.
const TBuiltinParamInfo* CBuiltinEffect::row(VstInt32 index) const noexcept
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_table.size())
        return nullptr;
    return &m_table[static_cast<std::size_t>(index)];
}

// Ignores a program out of range; otherwise it replays the new record so that editor and
// coefficients match it.
void CBuiltinEffect::setProgram(VstInt32 program)
{
    if (program < 0 || program >= static_cast<VstInt32>(m_programs.size()))
        return;
    m_curProgram = program;
    ApplyProgram();
}

void CBuiltinEffect::setProgramName(const char* name)
{
    CopyText(record().name, name, sizeof record().name);
}

void CBuiltinEffect::getProgramName(char* name)
{
    // A record named exactly "Default" gets its number added, for example "Default 3" when
    // m_curProgram is 2. Names from namePrograms() already carry a number and are returned as they
    // stand.
    if (std::strcmp(record().name, "Default") == 0)
    {
        char text[48];
        std::snprintf(text, sizeof text, "%s %d", record().name, m_curProgram + 1);
        CopyText(name, text, kVstMaxProgNameLen);
    }
    else
        CopyText(name, record().name, kVstMaxProgNameLen);
}

void CBuiltinEffect::getParameterLabel(VstInt32 index, char* label)
{
    // Indices 7 to 12 share the rows of 1 to 6, so 9 reads row 3. From 13 on the label is blank.
    if (index >= 7 && index <= 12)
        index -= 6;
    const TBuiltinParamInfo* r = index <= 12 ? row(index) : nullptr;
    const int unit = r != nullptr ? r->unit : 0;
    std::strcpy(label, unit == 3 ? "   dB   " : unit == 4 ? "   Hz   " : "        ");
}

void CBuiltinEffect::getParameterName(VstInt32 index, char* text)
{
    // Emptied first, so an index without a name gives an empty string.
    text[0] = 0;
    if (index == 0 && row(0) != nullptr)
        std::snprintf(text, 32, "%s", row(0)->name);
    else if (index >= 1 && index <= 6 && row(index) != nullptr)
        std::snprintf(text, 32, "%s %c", row(index)->name, 'A');
    else if (index >= 7 && index <= 12 && row(index - 6) != nullptr)
        std::snprintf(text, 32, "%s %c", row(index - 6)->name, 'B');
}

void CBuiltinEffect::getParameterDisplay(VstInt32 index, char* text)
{
    const TBuiltinProgram& p = record();
    if (index == 0) {
        std::strcpy(text, p.values[0] > kSwitchThreshold ? "EffectON" : "EffectOff");
    } else if (index == 1 || index == 2) {
        std::strcpy(text, p.values[index] > kSwitchThreshold ? "In" : "Out");
    } else if (index >= 3 && index <= 6 && row(index) != nullptr) {
        // Shows the real value on the row's own scale: on a linear row from -24 to 24, a stored
        // 0.75 reads "12.0".
        const TBuiltinParamInfo* r = row(index);
        std::snprintf(text, kVstMaxParamStrLen + 1, "%.1f",
                      ConvertParamValue(p.values[index], r->minimum, r->maximum, r->scale));
    }
}

// Takes a normalised value, clamps it and passes it on to the editor, the record and the
// coefficients in that order. NaN, an unknown index or disabled updates stop it before anything
// changes.
void CBuiltinEffect::setParameter(VstInt32 index, float value)
{
    if (!m_updatesEnabled || index < 0 || index > 12 || !SanitiseValue(value))
        return;
    // Tests m_editor directly, so a parameter change does not cause an editor to be built.
    if (m_editor != nullptr)
        m_editor->setParameter(index, value);
    // Maps 1 to 6 and 7 to 12 both to 0 to 5, and index 0 to -1. Indices 3 and 9 therefore both
    // write values[3].
    const VstInt32 slot = index < 7 ? index - 1 : index - 7;
    if (slot >= 0)
        record().values[static_cast<std::size_t>(slot + 1)] = value;
    if (index == 0)
        record().values[0] = value;
    // Comes after the record is written, so an updateCoefficient() that reads the record finds the
    // new value.
    if (index >= 1 && index <= 6)
        updateCoefficient(index, value);
}

// Reads through the same mapping as setParameter(), so 3 and 9 return the same value. Other
// indices give 0.
float CBuiltinEffect::getParameter(VstInt32 index)
{
    if (index == 0)
        return record().values[0];
    if (index >= 1 && index <= 6)
        return record().values[static_cast<std::size_t>(index)];
    if (index >= 7 && index <= 12)
        return record().values[static_cast<std::size_t>(index - 6)];
    return 0.0f;
}

// Reading clears the level: a second call with no new level in between returns 0.
float CBuiltinEffect::getVu()
{
    const float v = m_vu;
    m_vu = 0.0f;
    return v;
}

void CBuiltinEffect::ApplyProgram()
{
    m_ready = false;
    // Works from a copy because setParameter() writes into the very record that is being replayed.
    const TBuiltinProgram copy = record();
    setParameter(0, copy.values[0]);
    for (int i = 0; i < 6; ++i)
        setParameter(i + 1, copy.values[static_cast<std::size_t>(i + 1)]);
    m_ready = true;
}

void TBuiltinProgramChunk::Write(const TBuiltinProgram& program, const TBuiltinRecordLayout& layout,
                                 std::vector<uint8_t>& out)
{
    // Starts with two big-endian words, the magic number and a 1, which Read() checks before it
    // touches the record.
    out.assign(static_cast<std::size_t>(Size(layout)), 0);
    PutBigEndian32(out.data(), kMagic);
    PutBigEndian32(out.data() + 4, 1);
    EncodeRecord(program, layout, out.data() + kRecordOffset);
}

// Has three results: nothing for data that is not such a chunk, 0 for a second word other than 1,
// and the size after a successful read. The program changes in the last case alone.
std::optional<int32_t> TBuiltinProgramChunk::Read(const uint8_t* bytes, int32_t size,
                                                  const TBuiltinRecordLayout& layout, TBuiltinProgram& program)
{
    // The size is tested first, since the two leading words need 8 bytes.
    if (size < 8 || GetBigEndian32(bytes) != kMagic)
        return std::nullopt;
    if (GetBigEndian32(bytes + 4) != 1)
        return 0;
    // A program chunk must have exactly the layout's size, neither shorter nor longer.
    if (size != Size(layout))
        return std::nullopt;
    DecodeRecord(bytes + kRecordOffset, layout, program);
    return size;
}

void TBuiltinBankChunk::Write(std::span<const TBuiltinProgram> programs, const TBuiltinRecordLayout& layout,
                              std::vector<uint8_t>& out)
{
    const auto recordBytes = static_cast<std::size_t>(layout.recordSize);
    // Allocates the full bank size whatever the number of programs, so unused record slots are
    // saved as zeros.
    out.assign(static_cast<std::size_t>(Size(layout)), 0);
    PutBigEndian32(out.data(), kMagic);
    PutBigEndian32(out.data() + 4, 1);
    CopyText(reinterpret_cast<char*>(out.data() + kNameOffset), layout.bankName, 24);
    for (std::size_t i = 0; i < programs.size() && i < kRecordSlots; ++i)
        EncodeRecord(programs[i], layout, out.data() + kRecordsOffset + i * recordBytes);
}

std::optional<int32_t> TBuiltinBankChunk::Read(const uint8_t* bytes, int32_t size,
                                               const TBuiltinRecordLayout& layout,
                                               std::span<TBuiltinProgram> programs)
{
    if (size < 8 || GetBigEndian32(bytes) != kMagic)
        return std::nullopt;
    if (GetBigEndian32(bytes + 4) != 1)
        return 0;
    const auto count = static_cast<int32_t>(programs.size());
    // Asks for as many records as there are programs, so a bank without its unused slots at the
    // end is accepted. The result is the full bank size even then.
    if (size < kRecordsOffset + count * layout.recordSize)
        return std::nullopt;
    for (int32_t i = 0; i < count; ++i)
        DecodeRecord(bytes + kRecordsOffset + i * layout.recordSize, layout, programs[static_cast<std::size_t>(i)]);
    return Size(layout);
}

VstInt32 CBuiltinEffect::getChunk(void** data, bool isPreset)
{
    // The effect owns the memory handed to the host. It stays valid until the next getChunk() of
    // the same kind; the separate buffers keep a program save from disturbing a bank save.
    std::vector<uint8_t>& chunk = isPreset ? m_programChunk : m_bankChunk;
    if (isPreset)
        TBuiltinProgramChunk::Write(record(), m_layout, chunk);
    else
        TBuiltinBankChunk::Write(m_programs, m_layout, chunk);
    *data = chunk.data();
    return static_cast<VstInt32>(chunk.size());
}

VstInt32 CBuiltinEffect::setChunk(void* data, VstInt32 size, bool isPreset)
{
    VstInt32 result = 0;
    // Null data reads nothing, but the present program is still applied again and the result is 0.
    if (data != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        const std::optional<int32_t> read = isPreset ? TBuiltinProgramChunk::Read(bytes, size, m_layout, record())
                                                     : TBuiltinBankChunk::Read(bytes, size, m_layout, m_programs);
        if (!read)
            return 0; // no chunk of this effect: nothing changes
        result = *read;
    }
    // Also reached when Read() gave 0: the records are unchanged then, and the replay repeats
    // their values.
    ApplyProgram();
    return result;
}

void CBuiltinEffect::setBlockSize(VstInt32 frames)
{
    m_blockSize = frames;
    // Called after the new size is stored, so the hook can read it from m_blockSize.
    blockSizeChanged();
}

bool CBuiltinEffect::getProgramNameIndexed(VstInt32, VstInt32 index, char* text)
{
    if (index < 0 || index >= static_cast<VstInt32>(m_programs.size()))
        return false;
    CopyText(text, m_programs[static_cast<std::size_t>(index)].name, kVstMaxProgNameLen);
    return true;
}

bool CBuiltinEffect::copyProgram(VstInt32 destination)
{
    // The current program can be copied to program 0 and to no other.
    if (destination != 0)
        return false;
    m_programs[0] = record();
    return true;
}

bool CBuiltinEffect::getInputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index > 1)
        return false;
    std::snprintf(properties->label, sizeof properties->label, "My %1d In", index + 1);
    properties->flags = kVstPinIsActive | kVstPinIsStereo;
    return true;
}

bool CBuiltinEffect::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index > 1)
        return false;
    std::snprintf(properties->label, sizeof properties->label, "My %1d Out", index + 1);
    properties->flags = kVstPinIsActive | kVstPinIsStereo;
    return true;
}

bool CBuiltinEffect::checkArrangement(const VstSpeakerArrangement& arrangement, const TBuiltinArrangement** found,
                                      bool) const
{
    // Finds the row by type, then requires the same channel count and a match at each speaker
    // position. found is written on success alone.
    const TBuiltinArrangement* r = kArrangements;
    while (r->type != -1 && r->type != arrangement.type)
        ++r;
    if (r->type == -1 || arrangement.numChannels != r->channels)
        return false;
    for (VstInt32 i = 0; i < r->channels; ++i) {
        const VstInt32 e = r->speakers[static_cast<std::size_t>(i)];
        const VstInt32 t = arrangement.speakers[i].type;
        // Accepts a speaker given as a bit mask as well as by number: speaker 3 may also arrive as
        // 4, which is 1 << 2. The limits on e keep the shift inside 32 bits.
        const bool mask = e >= 1 && e <= 31 && t == static_cast<VstInt32>(1u << (e - 1));
        // With four channels, the low-frequency and the surround speaker may stand in for each
        // other.
        const bool swapped = r->channels == 4 && (e == kSpeakerLfe || e == kSpeakerS) &&
                             (t == kSpeakerLfe || t == kSpeakerS);
        if (t != e && !mask && !swapped)
            return false;
    }
    if (found != nullptr)
        *found = r;
    return true;
}

bool CBuiltinEffect::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output)
{
    const TBuiltinArrangement* matched = nullptr;
    // Both sides are checked before any member is assigned, so a refused arrangement leaves the
    // present one in force.
    if (!checkArrangement(*input, &matched, true) || !checkArrangement(*output, nullptr, false))
        return false;
    // Input and output must be of the same type, with one exception: 5.0 in and 5.1 out.
    if (input->type != output->type && !(input->type == kSpeakerArr50 && output->type == kSpeakerArr51))
        return false;
    m_matchedInput = matched;
    m_outputType = output->type;
    m_inputChannels = input->numChannels;
    m_outputChannels = m_meterChannels = output->numChannels;
    m_inputArrangement = *input;
    m_outputArrangement = *output;
    // With this flag set, 4.0 is handled and reported as 3.1. The channel count is 4 in both, so
    // the counts above stay right.
    if (m_fourZeroAsThreeOne && m_outputType == kSpeakerArr40Cine) {
        m_outputType = kSpeakerArr31Cine;
        m_inputArrangement.type = m_outputArrangement.type = kSpeakerArr31Cine;
    }
    if (m_editor != nullptr)
        m_editor->setMeterChannelCount(m_meterChannels);
    return true;
}

// Hands out pointers to the effect's own members, so a later setSpeakerArrangement() changes what
// they show.
bool CBuiltinEffect::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output)
{
    *input = &m_inputArrangement;
    *output = &m_outputArrangement;
    return true;
}

bool CBuiltinEffect::getVendorString(char* text)
{
    CopyText(text, "Quenvar Brisholm", kVstMaxVendorStrLen);
    return true;
}

VstIntPtr CBuiltinEffect::vendorSpecific(VstInt32 index, VstIntPtr value, void*, float opt)
{
    if (index == kWheelIndex && value == kWheelValue && m_editor != nullptr)
        return m_editor->onWheel(opt) ? 1 : 0;
    return 0;
}

bool CBuiltinEffect::effectIn() const
{
    return currentRecord().values[0] > kSwitchThreshold;
}

void CBuiltinEffect::PassThrough(float** inputs, float** outputs, VstInt32 frames, bool replace) const
{
    for (VstInt32 ch = 0; ch < m_outputChannels; ++ch) {
        // An output without an input of its own takes input 0: with 5 inputs and 6 outputs, the
        // sixth output carries the first input.
        const float* in = inputs[ch < m_inputChannels ? ch : 0];
        float* out = outputs[ch];
        if (replace)
            std::copy(in, in + frames, out);
        else
            for (VstInt32 i = 0; i < frames; ++i)
                out[i] += in[i];
    }
}

// Adds to what the output buffers already hold, whereas processReplacing() overwrites them. The
// last argument carries that difference onwards.
void CBuiltinEffect::process(float** inputs, float** outputs, VstInt32 frames)
{
    if (frames <= 0)
        return;
    if (!effectIn())
        PassThrough(inputs, outputs, frames, false);
    else
        processBlock(inputs, outputs, frames, false);
}

void CBuiltinEffect::processReplacing(float** inputs, float** outputs, VstInt32 frames)
{
    if (frames <= 0)
        return;
    if (!effectIn())
        PassThrough(inputs, outputs, frames, true);
    else
        processBlock(inputs, outputs, frames, true);
}

// Hands over the peaks gathered since the last reading and clears them. With nothing fresh it
// returns 0 and leaves values untouched.
int32_t CBuiltinEffect::readMeter(std::array<std::atomic<float>, kMaxMeterChannels>& block, std::atomic<bool>& fresh,
                                  float* values)
{
    if (!fresh.load(std::memory_order_acquire))
        return 0;
    if (m_outputType == kSpeakerArr50) {
        // Spreads the five channels of 5.0 over the six places of 5.1: place 3, the low-frequency
        // one, reads 0, and the surrounds move from 3 and 4 to 4 and 5.
        const int from[6] = {0, 1, 2, -1, 3, 4};
        // exchange() reads and clears in one step; with two steps, a peak stored between them
        // would be lost.
        for (int i = 0; i < 6; ++i)
            values[i] = from[i] < 0 ? 0.0f : block[static_cast<std::size_t>(from[i])].exchange(0.0f);
        // This sixth cell is not read in the 5.0 case, so it is cleared here to keep an old peak
        // from showing up later.
        block[5].store(0.0f);
    } else {
        for (std::size_t i = 0; i < kMaxMeterChannels; ++i)
            values[i] = block[i].exchange(0.0f);
    }
    fresh.store(false, std::memory_order_release);
    // Reports at least two channels, so a mono layout still fills a stereo meter.
    return std::max<int32_t>(m_meterChannels, 2);
}

// Each reader has its own cells and its own flag, so reading one meter does not use up the peaks
// of another.
int32_t CBuiltinEffect::ReadPeakOut(float* values) { return readMeter(m_peakOut, m_peakOutFresh, values); }
int32_t CBuiltinEffect::ReadPeakIn(float* values) { return readMeter(m_peakIn, m_peakInFresh, values); }
int32_t CBuiltinEffect::ReadEffectMeter(float* values)
{
    return readMeter(m_effectMeter, m_effectMeterFresh, values);
}

} // namespace builtin
