#pragma once
// The frame shared by the built-in mastering effects: program store and chunks,
// parameter table and its texts, speaker arrangements, pins, names, the bypass path
// and the meter blocks. Each effect supplies its table, its record layout, its
// names and its processing, and overrides what its own parameters do.
//
// Design: the processing runs on the engine's thread, everything else on the UI
// thread under the hosting unit's lock. Meter blocks are atomics handed over with a
// fresh flag, so the editor can read them while a block runs. Nothing allocates
// after construction except the first getChunk of each kind.

#include "platform/vst/CVstEditor.h"
#include "platform/vst/CVstEffectBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace builtin {

struct TBuiltinParamInfo {
    const char* name;
    int32_t unit;   // 3 dB, 4 Hz, others no label
    float def;      // normalised default
    float minimum;  // real value at 0
    float maximum;  // real value at 1
    int32_t scale;  // ConvertParamValue kind
    int32_t isSwitch;
    float step;     // real-value resolution, 0 for none
};

// Where a program record's fields sit in its stored form.
struct TBuiltinRecordLayout {
    int32_t recordSize;    // bytes of one record
    int32_t valuesOffset;  // byte offset of the first value
    int32_t valueCount;    // floats stored from valuesOffset
    float spare;           // float stored at offset 24 when the values start at 28
    const char* bankName;  // name stored at offset 264 of a bank chunk
    bool bigEndianValues;  // every value stored with its bytes reversed
    std::array<int32_t, 2> reversedValues; // indexes of single values stored reversed, -1 for none
};

inline constexpr int kMaxBuiltinValues = 66;
inline constexpr int kMaxMeterChannels = 6;

struct TBuiltinProgram {
    char name[24] = "Default";
    std::array<float, kMaxBuiltinValues> values{};
};

// The stored form of the current program: the header words 257 and 1 (big-endian)
// and the program record at byte 264.
struct TBuiltinProgramChunk {
    static constexpr int32_t kMagic = 257;
    static constexpr int kRecordOffset = 264;

    [[nodiscard]] static int Size(const TBuiltinRecordLayout& layout) noexcept
    {
        return kRecordOffset + layout.recordSize;
    }
    static void Write(const TBuiltinProgram& program, const TBuiltinRecordLayout& layout,
                      std::vector<uint8_t>& out);
    // Nothing when the bytes are no program chunk (the effect then stays as it is);
    // else the bytes taken: the size when the record was read, 0 for another version
    // word or size.
    [[nodiscard]] static std::optional<int32_t> Read(const uint8_t* bytes, int32_t size,
                                                     const TBuiltinRecordLayout& layout, TBuiltinProgram& program);
};

// The stored form of every program: the header words 513 and 1, the effect's name
// at byte 264 and room for 16 program records from byte 288.
struct TBuiltinBankChunk {
    static constexpr int32_t kMagic = 513;
    static constexpr int kNameOffset = 264;
    static constexpr int kRecordsOffset = 288;
    static constexpr int kRecordSlots = 16;

    [[nodiscard]] static int Size(const TBuiltinRecordLayout& layout) noexcept
    {
        return kRecordsOffset + kRecordSlots * layout.recordSize;
    }
    static void Write(std::span<const TBuiltinProgram> programs, const TBuiltinRecordLayout& layout,
                      std::vector<uint8_t>& out);
    // As TBuiltinProgramChunk::Read; only as many records as there are programs are
    // read, and the chunk must hold them all.
    [[nodiscard]] static std::optional<int32_t> Read(const uint8_t* bytes, int32_t size,
                                                     const TBuiltinRecordLayout& layout,
                                                     std::span<TBuiltinProgram> programs);
};

// Optional link to an editor; the effects call it only while one is attached, on
// the thread that changed the value.
class IBuiltinEditorLink {
public:
    virtual ~IBuiltinEditorLink() = default;
    virtual void setParameter(int32_t /*index*/, float /*value*/) {}
    virtual void setMeterChannelCount(int32_t /*count*/) {}
    virtual bool onWheel(float /*distance*/) { return false; }
    virtual void bandsChanged(int32_t /*mask*/) {}
    virtual void modeChanged(int32_t /*index*/, bool /*mode*/, float /*value*/) {}
    virtual void sampleRateChanged() {}
    virtual void postUpdate() {}
};

class CBuiltinEffect;

// An editor of a built-in effect: what the host's editor requests reach and what the
// effect tells it.
class IBuiltinEditor : public platform::vst::CVstEditor, public IBuiltinEditorLink {};

// Makes the editor of an effect without touching the display; null when the effect
// has none. Registered once by the program; without one no effect has an editor.
using BuiltinEditorFactory = std::unique_ptr<IBuiltinEditor> (*)(CBuiltinEffect& effect);
void SetBuiltinEditorFactory(BuiltinEditorFactory factory) noexcept;
[[nodiscard]] BuiltinEditorFactory GetBuiltinEditorFactory() noexcept;

// One row of the supported speaker arrangements.
struct TBuiltinArrangement {
    VstInt32 type;
    std::array<VstInt32, 8> speakers;
    VstInt32 channels;
};

// Stored form helpers: 32-bit words big-endian, floats in either byte order.
void PutBigEndian32(uint8_t* at, uint32_t value) noexcept;
[[nodiscard]] uint32_t GetBigEndian32(const uint8_t* at) noexcept;
// Program record to its stored bytes and back; reading keeps a value that is NaN,
// clamps the others to 0..1 and always terminates the name.
void EncodeRecord(const TBuiltinProgram& program, const TBuiltinRecordLayout& layout, uint8_t* out) noexcept;
void DecodeRecord(const uint8_t* in, const TBuiltinRecordLayout& layout, TBuiltinProgram& program) noexcept;
// A normalised value as parameters accept it: false for NaN, else clamped to 0..1.
[[nodiscard]] bool SanitiseValue(float& value) noexcept;
// Copies at most `capacity - 1` characters and always terminates.
void CopyText(char* to, const char* from, std::size_t capacity) noexcept;

class CBuiltinEffect : public platform::vst::CVstEffectBase {
public:
    CBuiltinEffect(audioMasterCallback host, VstInt32 numPrograms, VstInt32 numParams,
                   std::span<const TBuiltinParamInfo> table, const TBuiltinRecordLayout& layout);
    ~CBuiltinEffect() override;

    // Host operations with the frame's behaviour; effects override what differs.
    void setProgram(VstInt32 program) override;
    void setProgramName(const char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterName(VstInt32 index, char* text) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void setParameter(VstInt32 index, float value) override;
    [[nodiscard]] float getParameter(VstInt32 index) override;
    [[nodiscard]] float getVu() override;
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset) override;
    void setBlockSize(VstInt32 frames) override;
    [[nodiscard]] bool canParameterBeAutomated(VstInt32) override { return true; }
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool copyProgram(VstInt32 destination) override;
    bool getInputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    [[nodiscard]] VstInt32 getPlugCategory() override { return kPlugCategEffect; }
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override;
    bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) override;
    bool getVendorString(char* text) override;
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    void process(float** inputs, float** outputs, VstInt32 frames) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;

    // For the editor: each copies a fresh meter block (six places), resets it and
    // returns the channel count, or returns 0 and writes nothing when not fresh.
    int32_t ReadPeakOut(float* values);
    int32_t ReadPeakIn(float* values);
    int32_t ReadEffectMeter(float* values);

    [[nodiscard]] bool isReady() const noexcept { return m_ready; }
    void enableParameterUpdates() noexcept { m_updatesEnabled = true; }
    void disableParameterUpdates() noexcept { m_updatesEnabled = false; }
    void attachEditor(IBuiltinEditorLink* editor) noexcept { m_editor = editor; }
    // The editor made by the registered factory, made on the first request for it;
    // null when there is none or it could not be made.
    IBuiltinEditor* editor();

    // The parameter's table row; null outside the table.
    [[nodiscard]] const TBuiltinParamInfo* parameterInfo(VstInt32 index) const noexcept { return row(index); }
    [[nodiscard]] const TBuiltinProgram& currentRecord() const noexcept { return m_programs[m_curProgram]; }
    [[nodiscard]] VstInt32 inputChannelCount() const noexcept { return m_inputChannels; }
    [[nodiscard]] VstInt32 outputChannelCount() const noexcept { return m_outputChannels; }

    static const TBuiltinArrangement kArrangements[];

protected:
    // Accepts an arrangement of the table (speaker types as numbers or bit masks).
    bool checkArrangement(const VstSpeakerArrangement& arrangement, const TBuiltinArrangement** row,
                          bool isInput) const;
    virtual void blockSizeChanged() {}
    // Sends every stored value through setParameter with ready cleared.
    virtual void ApplyProgram();
    // The effect's own processing, after the frame's checks (frames > 0, effect in).
    virtual void processBlock(float** inputs, float** outputs, VstInt32 frames, bool replace) = 0;
    // The frame's own switch: index 0 of the value array by default.
    [[nodiscard]] virtual bool effectIn() const;
    // Coefficient update of values 1..6 (frame default: nothing).
    virtual void updateCoefficient(VstInt32 /*index*/, float /*value*/) {}
    void PassThrough(float** inputs, float** outputs, VstInt32 frames, bool replace) const;
    void namePrograms();

    TBuiltinProgram& record() noexcept { return m_programs[m_curProgram]; }
    [[nodiscard]] const TBuiltinParamInfo* row(VstInt32 index) const noexcept;
    // Peak helpers for processing (single writer: the engine's thread).
    void notePeak(std::array<std::atomic<float>, kMaxMeterChannels>& block, int channel, float value) noexcept
    {
        if (value > block[channel].load(std::memory_order_relaxed))
            block[channel].store(value, std::memory_order_relaxed);
    }
    int32_t readMeter(std::array<std::atomic<float>, kMaxMeterChannels>& block, std::atomic<bool>& fresh,
                      float* values);

    std::span<const TBuiltinParamInfo> m_table;
    TBuiltinRecordLayout m_layout;
    std::vector<TBuiltinProgram> m_programs;
    std::vector<uint8_t> m_programChunk;
    std::vector<uint8_t> m_bankChunk;
    IBuiltinEditorLink* m_editor = nullptr;

private:
    // The host's editor requests before the editor exists: the first one makes it.
    class EditorSlot final : public platform::vst::CVstEditor {
    public:
        explicit EditorSlot(CBuiltinEffect& owner) noexcept : m_owner(owner) {}
        bool getRect(ERect** rect) override;
        bool open(void* parent) override;
        void close() override;
        void idle() override;

    private:
        CBuiltinEffect& m_owner;
    };
    EditorSlot m_editorSlot{*this};
    std::unique_ptr<IBuiltinEditor> m_ownedEditor;
    bool m_editorTried = false;

protected:

    std::array<std::atomic<float>, kMaxMeterChannels> m_peakOut{};
    std::array<std::atomic<float>, kMaxMeterChannels> m_peakIn{};
    std::array<std::atomic<float>, kMaxMeterChannels> m_effectMeter{};
    std::atomic<bool> m_peakOutFresh{false};
    std::atomic<bool> m_peakInFresh{false};
    std::atomic<bool> m_effectMeterFresh{false};

    VstInt32 m_meterChannels = 2;
    VstInt32 m_inputChannels = 2;
    VstInt32 m_outputChannels = 2;
    VstInt32 m_outputType = kSpeakerArrStereo;
    const TBuiltinArrangement* m_matchedInput = nullptr;
    VstSpeakerArrangement m_inputArrangement{};
    VstSpeakerArrangement m_outputArrangement{};
    float m_vu = 0.0f;
    bool m_updatesEnabled = true;
    bool m_ready = false;
    bool m_fourZeroAsThreeOne = true; // a 4.0 cinema output is stored as 3.1 cinema
};

} // namespace builtin
