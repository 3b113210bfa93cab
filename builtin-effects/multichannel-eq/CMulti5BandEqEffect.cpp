/*
 * Runs low-cut, high-cut and five band sections on up to six channels, with two parameter sets of
 * which one is in use. setParameter stores a value in the current program's record and, if its set
 * is in use, hands it to the matching filters of all channels. While m_ready is false the filters
 * only take in the fields, and UpdateAllSections designs them together afterwards. processBlock
 * works in stretches: it lays out the smoothed gain, then sends each channel through
 * processChannelSample. With 5.0 in and 5.1 out it also derives the LFE channel from the first two
 * inputs.
 */
#include "builtin-effects/multichannel-eq/CMulti5BandEqEffect.h"

#include "builtin-effects/frame/BuiltinMath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

namespace builtin {

namespace {

// Rows 4 to 34 serve both sets, with RowOf mapping set B onto them. The Q rows run from 5 down to
// 0.5, so a larger value means a lower Q.
const TBuiltinParamInfo kParams[] = {
    {"EQ A / B", 1, 0.0f, 0, 0, 3, 1, 0},
    {"In", 6, 1.0f, 0, 0, 3, 1, 0},
    {"Dither", 6, 1.0f, 0, 0, 3, 1, 0},
    {"LFEIn", 6, 1.0f, 0, 0, 3, 1, 0},
    {"LP In", 2, 0.0f, 0, 0, 3, 1, 0},
    {"LP Slope", 3, 0.333333f, 0, 0, 3, 1, 0},
    {"LP Freq", 4, 0.0f, 20, 400, 1, 0, 0},
    {"HP In", 2, 0.0f, 0, 0, 3, 1, 0},
    {"HP Slope", 3, 0.333333f, 0, 0, 3, 1, 0},
    {"HP Freq", 4, 1.0f, 1000, 20000, 1, 0, 0},
    {"Input Gain", 3, 1.0f, -24, 0, 2, 0, 0.1f},
    {"LF In", 2, 0.0f, 0, 0, 3, 1, 0},
    {"LF Mode", 0, 0.0f, 0, 0, 3, 1, 0},
    {"LF Freq", 4, 0.5f, 20, 400, 1, 0, 0},
    {"LF Q", 0, 0.5f, 5, 0.5f, 2, 0, 0},
    {"LF Ovs", 0, 0.0f, 0, 40, 2, 0, 0},
    {"LF Gain", 3, 0.5f, -24, 24, 2, 0, 0.5f},
    {"LMF In", 2, 0.0f, 0, 0, 3, 1, 0},
    {"LMF Freq", 4, 0.5f, 30, 600, 1, 0, 0},
    {"LMF Q", 0, 0.5f, 5, 0.5f, 2, 0, 0},
    {"LMF Gain", 3, 0.5f, -24, 24, 2, 0, 0.5f},
    {"MF In", 2, 0.0f, 0, 0, 3, 1, 0},
    {"MF Freq", 4, 0.5f, 100, 6000, 1, 0, 0},
    {"MF Q", 0, 0.5f, 5, 0.5f, 2, 0, 0},
    {"MF Gain", 3, 0.5f, -24, 24, 2, 0, 0.5f},
    {"HMF In", 2, 0.0f, 0, 0, 3, 1, 0},
    {"HMF Freq", 4, 0.5f, 600, 18000, 1, 0, 0},
    {"HMF Q", 0, 0.5f, 5, 0.5f, 2, 0, 0},
    {"HMF Gain", 3, 0.5f, -24, 24, 2, 0, 0.5f},
    {"HF In", 2, 0.0f, 0, 0, 3, 1, 0},
    {"HF Mode", 0, 0.0f, 0, 0, 3, 1, 0},
    {"HF Freq", 4, 0.5f, 2000, 20000, 1, 0, 0},
    {"HF Q", 0, 0.5f, 5, 0.5f, 2, 0, 0},
    {"HF Ovs", 0, 0.0f, 0, 40, 2, 0, 0},
    {"HF Gain", 3, 0.5f, -24, 24, 2, 0, 0.5f},
};
// Also the first index of set B: four global switches plus the 31 values of set A.
constexpr VstInt32 kNumParams = 35;
constexpr VstInt32 kLastIndex = kMulti5BandEqValueCount - 1;

// The stored program record, also the unit of the chunks: the four global switches,
// then the 31 values of set A and those of set B.
struct TMulti5BandEqProgram {
    char name[24];
    float abSwitch, in, dither, lfeIn;
    float setA[31];
    float setB[31];
};
// 24 + 4 * 4 + 2 * 31 * 4 = 288. Padding or a new field would shift the stored values, so it has
// to fail here.
static_assert(sizeof(TMulti5BandEqProgram) == 288);

// Value index of a field of the record.
constexpr int32_t ValueIndexOf(std::size_t offset) noexcept
{
    // setA lies at byte 40 and gives (40 - 24) / 4 = 4; setB at byte 164 gives 35, and the end of
    // the record gives the count, 66.
    return static_cast<int32_t>((offset - offsetof(TMulti5BandEqProgram, abSwitch)) / sizeof(float));
}

// Set A slot 0 and set B slot 0 ("LP In") are stored with their bytes reversed.
const TBuiltinRecordLayout kLayout{static_cast<int32_t>(sizeof(TMulti5BandEqProgram)),
                                   static_cast<int32_t>(offsetof(TMulti5BandEqProgram, abSwitch)),
                                   ValueIndexOf(sizeof(TMulti5BandEqProgram)),
                                   0.0f,
                                   "Quenvar Full EQ",
                                   false,
                                   {ValueIndexOf(offsetof(TMulti5BandEqProgram, setA)),
                                    ValueIndexOf(offsetof(TMulti5BandEqProgram, setB))}};

// The row limits are inclusive indices into kParams. The frequency range has to equal that of the
// band's Freq row, because the design reads this one and the display reads the other. factor
// scales the section's output in processChannelSample. mask is the band's bit for the editor; with
// 0x01 and 0x02 for the two cuts, 127 covers all seven.
struct TBandInfo {
    int firstRow, lastRow, type, number;
    double minimum, maximum, factor;
    int32_t mask;
};
// In order of the effect's Band enumeration.
constexpr TBandInfo kBandInfo[] = {
    {11, 16, 1, 1, 20, 400, 1.414213562, 0x04},
    {17, 20, 4, 2, 30, 600, 1.414213562, 0x08},
    {21, 24, 5, 3, 100, 6000, 4.0, 0x10},
    {25, 28, 6, 4, 600, 18000, 5.0, 0x20},
    {29, 34, 2, 5, 2000, 20000, 12.8, 0x40},
};

// Rows 0 to 10 (switches, cuts and input gain) belong to no band and give -1.
int BandOfRow(int k) noexcept
{
    for (int b = 0; b < 5; ++b)
        if (k >= kBandInfo[b].firstRow && k <= kBandInfo[b].lastRow)
            return b;
    return -1;
}

enum Field { kIn, kMode, kFreq, kQ, kOvs, kGain };
// The outer bands have six rows, the inner ones four, without Mode and Ovs. Offset 1 is therefore
// kMode in band 0 but kFreq in band 3 (row 26). The row must lie in the band, because the offset
// is not checked.
Field FieldOfRow(int band, int k) noexcept
{
    const int offset = k - kBandInfo[band].firstRow;
    if (band == 0 || band == 4) {
        constexpr Field full[] = {kIn, kMode, kFreq, kQ, kOvs, kGain};
        return full[offset];
    }
    constexpr Field peak[] = {kIn, kFreq, kQ, kGain};
    return peak[offset];
}

int RowOf(VstInt32 i) noexcept { return i < kNumParams ? i : i - 31; }

} // namespace

CMulti5BandEqEffect::CMulti5BandEqEffect(audioMasterCallback host)
    : CBuiltinEffect(host, 1, kNumParams, kParams, kLayout)
{
    setUniqueID(VstFourCC('B', 'h', 'M', 'E'));
    m_fourZeroAsThreeOne = false;
    // These form two pairs for ExtractBass. setKind and setSampleRate come before update, which
    // designs from the kind and the rate.
    for (CEqCutFilter& f : m_lfe) {
        f.setKind(1);
        f.frequency = 100;
        f.setSampleRate(44100);
        f.on = true;
        f.update();
    }
    for (std::size_t c = 0; c < 6; ++c) {
        m_lowCut[c].setSampleRate(m_sampleRate);
        m_lowCut[c].update();
        m_highCut[c].setKind(1);
        m_highCut[c].setSampleRate(m_sampleRate);
        m_highCut[c].update();
        for (int b = 0; b < kBandCount; ++b) {
            CEqSection& s = m_bands[static_cast<std::size_t>(b)][c];
            s.setSampleRate(m_sampleRate, 256);
            s.band = kBandInfo[b].number;
            s.setType(kBandInfo[b].type);
            s.update();
        }
    }
    // Both sets of every program start from the same row defaults. The switches are written out
    // because the stored Dither starts at 0 while its row says 1.
    for (auto& p : m_programs) {
        p.values[0] = 0.0f;
        p.values[1] = 1.0f;
        p.values[2] = 0.0f;
        p.values[3] = 1.0f;
        for (std::size_t j = 0; j < 31; ++j)
            p.values[4 + j] = p.values[35 + j] = kParams[4 + j].def;
    }
    namePrograms();
    m_ready = false;
    setProgram(0);
    setBlockSize(256);
    m_ready = true;
    // This redesigns every section for the rate, and resume then drops the ramps, so the first
    // block starts on the finished coefficients.
    setSampleRate(44100.0f);
    resume();
}

void CMulti5BandEqEffect::setParameter(VstInt32 i, float v)
{
    if (!m_updatesEnabled || i < 0 || i > kLastIndex || !SanitiseValue(v))
        return;
    auto& values = record().values;
    const int k = RowOf(i);
    const bool setB = i >= kNumParams;
    const bool active = i < 4 || setB == (values[0] > 0.5f);
    const float old = values[static_cast<std::size_t>(i)];
    // Rows 9, 26 and 31 are the frequencies whose range passes 10 kHz. At low sample rates their
    // update lowers v, so the record and the editor are served afterwards and receive the limited
    // value.
    const bool deferred = k == 9 || k == 26 || k == 31; // may rewrite the value first
    if (!deferred) {
        if (m_editor != nullptr)
            m_editor->setParameter(i, v);
        if (i >= 4) {
            values[static_cast<std::size_t>(i)] = v;
            // A value of the idle set is only stored; SwitchParameterSet replays it when that set
            // is chosen. The deferred rows go on even when idle, to have their limit applied.
            if (!active)
                return;
        }
    }
    switch (k) {
    case 0:
        // Stored before the switch, because SwitchParameterSet and the active test in its nested
        // setParameter calls read values[0].
        values[0] = v;
        if ((old > 0.5f) != (v > 0.5f))
            SwitchParameterSet();
        break;
    case 1: values[1] = v; break;
    case 2: values[2] = v; m_dither = v; break;
    case 3: values[3] = v; m_lfeFilter = v; break;
    // No filter depends on the input gain; processBlock reads it from the record in each block.
    case 10: break;
    default:
        if (k >= 4 && k <= 6)
            UpdateLowCut(k, v);
        else if (k >= 7 && k <= 9)
            UpdateHighCut(k, v, active);
        else
            UpdateBand(k, v, active);
        break;
    }
    if (deferred) {
        if (m_editor != nullptr)
            m_editor->setParameter(i, v);
        values[static_cast<std::size_t>(i)] = v;
    }
    if (k == 12 || k == 30) {
        // During a set switch the replayed value equals the stored one, so old cannot show a
        // change. Taking the opposite of v makes the editor hear of the mode all the same.
        const bool was = m_switchingSets ? v < 0.5f : old > 0.5f;
        const bool now = values[static_cast<std::size_t>(i)] > 0.5f;
        if (was != now) {
            // From a Mode row, i + 2 is the band's Q and i + 3 its Ovs: row 12 leads to 14 or 15.
            // A rising value passes on the Ovs, a falling one the Q.
            if (m_editor != nullptr)
                m_editor->modeChanged(k, now, values[static_cast<std::size_t>(v > old ? i + 3 : i + 2)]);
            if (m_ready)
                updateDisplay();
        }
    }
}

// Takes v by reference because a frequency above the limit is written back to the caller. The
// other fields are converted and set on all channels of the band.
void CMulti5BandEqEffect::UpdateBand(int k, float& v, bool active)
{
    const int b = BandOfRow(k);
    if (b < 0)
        return;
    const TBandInfo& info = kBandInfo[b];
    const Field field = FieldOfRow(b, k);
    if (field == kFreq) {
        double f = ConvertParamValue(v, info.minimum, info.maximum, kScaleLog);
        if (f > 10000 && m_sampleRate < 30000) {
            f = 10000;
            // The parameter value that gives 10 kHz, the inverse of the log scale: for HF it is
            // log(5) / log(10), about 0.699. It is set before the active test so that the idle
            // set's value is limited too.
            v = static_cast<float>(std::log(10000 / info.minimum) / std::log(info.maximum / info.minimum));
        }
        if (!active)
            return;
        for (CEqSection& s : m_bands[static_cast<std::size_t>(b)])
            s.frequency = s.sampleRate < 30000 ? std::min(f, 10000.0) : f;
    } else {
        for (CEqSection& s : m_bands[static_cast<std::size_t>(b)]) {
            switch (field) {
            case kIn: s.in = v > 0.5f; break;
            case kMode: s.mode = v > 0.5f; break;
            case kQ: s.q = RoundToHalf(ConvertParamValue(v, 5, 0.5, kScaleLinear)); break;
            case kOvs: s.overshoot = ConvertParamValue(v, 0, 0.5, kScaleSquareLaw); break;
            case kGain: s.gain = RoundToHalf(ConvertParamValue(v, -24, 24, kScaleLinear)); break;
            default: break;
            }
        }
    }
    // During a bulk load the fields are kept and the design is left to UpdateAllSections, which
    // saves a redesign per value.
    if (!m_ready)
        return;
    for (CEqSection& s : m_bands[static_cast<std::size_t>(b)])
        s.update();
    if (m_editor != nullptr)
        m_editor->bandsChanged(info.mask);
}

void CMulti5BandEqEffect::UpdateLowCut(int k, float& v)
{
    // Passing true is enough: setParameter has already returned for the idle set's rows 4 to 6,
    // and their top of 400 Hz needs no limit.
    UpdateCut(k, v, true);
}

void CMulti5BandEqEffect::UpdateHighCut(int k, float& v, bool active)
{
    UpdateCut(k, v, active);
}

// The rows named LP (4 to 6) drive m_lowCut and those named HP (7 to 9) drive m_highCut. Turning a
// cut on or off also goes through update, so it ramps in or out.
void CMulti5BandEqEffect::UpdateCut(int k, float& v, bool active)
{
    const bool low = k <= 6;
    auto& filters = low ? m_lowCut : m_highCut;
    const int field = low ? k - 4 : k - 7; // 0 In, 1 Slope, 2 Freq
    if (field == 2) {
        double f;
        if (low) {
            f = ConvertParamValue(v, 20, 400, kScaleLog);
        } else {
            f = ConvertParamValue(v, 1000, 20000, kScaleLog);
            if (f > 10000 && m_sampleRate < 30000) {
                f = 10000;
                // 10000 is 10 times the lowest frequency and 20000 is 20 times, so the limited
                // value is about 0.769.
                v = static_cast<float>(std::log(10.0) / std::log(20.0));
            }
            if (!active)
                return;
        }
        for (CEqCutFilter& filter : filters)
            filter.frequency = f;
    } else {
        for (CEqCutFilter& filter : filters) {
            if (field == 0)
                filter.on = v > 0.5f;
            else
                filter.slope = 6.0 * (1.0 + 5.9999 * v);
        }
    }
    if (!m_ready)
        return;
    for (CEqCutFilter& filter : filters)
        filter.update();
    if (m_editor != nullptr)
        m_editor->bandsChanged(low ? 0x01 : 0x02);
}

// Replays the 31 values of the newly chosen set through setParameter, which now sees them as
// active. m_ready is held false so that the sections are designed once at the end, and
// m_switchingSets makes the Mode rows report to the editor although their stored values do not
// change.
void CMulti5BandEqEffect::SwitchParameterSet()
{
    m_ready = false;
    m_switchingSets = true;
    const VstInt32 base = record().values[0] > 0.5f ? 35 : 4;
    for (VstInt32 j = 0; j < 31; ++j)
        setParameter(base + j, record().values[static_cast<std::size_t>(base + j)]);
    m_switchingSets = false;
    UpdateAllSections();
    m_ready = true;
    if (m_editor != nullptr)
        m_editor->bandsChanged(127);
}

void CMulti5BandEqEffect::ApplyProgram()
{
    m_ready = false;
    // setParameter writes into the record, so the values are read from a copy. The switch in index
    // 0 equals the stored one and starts no set switch; the second loop loads the active set into
    // the filters and applies the 10 kHz limit to both sets.
    const TBuiltinProgram copy = record();
    const VstInt32 order[] = {1, 0, 2, 3};
    for (VstInt32 i : order)
        setParameter(i, copy.values[static_cast<std::size_t>(i)]);
    for (VstInt32 i = 4; i <= kLastIndex; ++i)
        setParameter(i, copy.values[static_cast<std::size_t>(i)]);
    m_ready = true;
    UpdateAllSections();
    if (m_editor != nullptr)
        m_editor->bandsChanged(127);
}

// Each update also restarts that section's ramp. The LFE filters are left out, since no parameter
// changes their design.
void CMulti5BandEqEffect::UpdateAllSections()
{
    for (std::size_t c = 0; c < 6; ++c) {
        m_lowCut[c].update();
        m_highCut[c].update();
        for (auto& band : m_bands)
            band[c].update();
    }
}

void CMulti5BandEqEffect::setProgram(VstInt32 program)
{
    CBuiltinEffect::setProgram(program);
    if (m_editor != nullptr) {
        m_editor->setParameter(0, record().values[0]);
        m_editor->postUpdate();
    }
}

void CMulti5BandEqEffect::refreshEditor()
{
    if (m_editor != nullptr)
        m_editor->bandsChanged(127);
}

// Indices 2 and 3 are answered from the members the audio code reads, the rest from the program
// record.
float CMulti5BandEqEffect::getParameter(VstInt32 i)
{
    if (i == 2)
        return m_dither;
    if (i == 3)
        return m_lfeFilter;
    if (i < 0 || i > kLastIndex)
        return 0.0f;
    return record().values[static_cast<std::size_t>(i)];
}

void CMulti5BandEqEffect::getParameterName(VstInt32 i, char* text)
{
    text[0] = 0;
    if (i < 0 || i > kLastIndex)
        return;
    // Index 57 maps to row 26 and reads "HMF Freq B".
    const TBuiltinParamInfo& r = kParams[RowOf(i)];
    if (i < 4)
        std::snprintf(text, 32, "%s", r.name);
    else
        std::snprintf(text, 32, "%s %c", r.name, i < kNumParams ? 'A' : 'B');
}

void CMulti5BandEqEffect::getParameterLabel(VstInt32 i, char* label)
{
    // The range is checked before the table is read, so an index outside it gives a blank label.
    const int unit = i >= 0 && i <= kLastIndex ? kParams[RowOf(i)].unit : 0;
    std::strcpy(label, unit == 3 ? "   dB   " : unit == 4 ? "   Hz   " : "        ");
}

void CMulti5BandEqEffect::getParameterDisplay(VstInt32 i, char* text)
{
    // An index outside the range leaves the caller's text as it was.
    if (i < 0 || i > kLastIndex)
        return;
    const int k = RowOf(i);
    const TBuiltinParamInfo& r = kParams[k];
    const float v = record().values[static_cast<std::size_t>(i)];
    const bool on = v > 0.5f;
    switch (k) {
    case 0: std::strcpy(text, on ? "B" : "A"); break;
    case 1: std::strcpy(text, on ? "EffectON" : "EffectOff"); break;
    case 2: std::strcpy(text, on ? "16bits" : "24bits"); break;
    case 3: case 4: case 7: case 11: case 17: case 21: case 25: case 29: std::strcpy(text, on ? "In" : "Out"); break;
    case 12: case 30: std::strcpy(text, on ? "Shelf" : "Bandpass"); break;
    case 5: case 8:
        // 5.9999 instead of 6 keeps the top at six steps: v = 1 gives trunc(6.9999) = 6, shown as
        // 36. The default 0.333333 gives trunc(2.99996) = 2, shown as 12.
        std::snprintf(text, kVstMaxParamStrLen + 1, "%d", 6 * static_cast<int>(std::trunc(1.0 + 5.9999 * v)));
        break;
    case 15: case 33:
        std::snprintf(text, kVstMaxParamStrLen + 1, "%.0f%%", ConvertParamValue(v, 0, 40, kScaleLinear));
        break;
    default:
        std::snprintf(text, kVstMaxParamStrLen + 1, "%.1f", ConvertParamValue(v, r.minimum, r.maximum, r.scale));
        break;
    }
}

void CMulti5BandEqEffect::setSampleRate(float rate)
{
    m_sampleRate = rate;
    SetLfeSampleRate(rate);
    // The band sections are handed this ramp length, while the cut filters work out the same one
    // from the rate. The update after each rate change is needed to turn the new rate into
    // coefficients.
    const int32_t ramp = rate > 100000 ? 2048 : rate > 50000 ? 1024 : rate > 26000 ? 512 : 256;
    for (std::size_t c = 0; c < 6; ++c) {
        for (CEqCutFilter* f : {&m_lowCut[c], &m_highCut[c]}) {
            f->setSampleRate(rate);
            f->update();
        }
        for (auto& band : m_bands) {
            band[c].setSampleRate(rate, ramp);
            band[c].update();
        }
    }
    if (m_editor != nullptr)
        m_editor->sampleRateChanged();
    UpdateGainRate();
}

void CMulti5BandEqEffect::SetLfeSampleRate(float rate)
{
    for (CEqCutFilter& f : m_lfe) {
        f.setSampleRate(rate);
        f.update();
    }
}

// The input gain closes 1 / m_gainDivisor of its remaining gap per frame, 1/512 at 44100 Hz.
void CMulti5BandEqEffect::UpdateGainRate()
{
    const double rate = m_sampleRate;
    m_gainDivisor = rate < 26000 ? 256 : rate < 50000 ? 512 : rate < 100000 ? 1024 : 2048;
}

// Ends the ramps on their targets; the delay states are kept.
void CMulti5BandEqEffect::ResetLfeFilters()
{
    for (CEqCutFilter& f : m_lfe)
        f.snapToTargets();
}

VstInt32 CMulti5BandEqEffect::resume()
{
    for (std::size_t c = 0; c < 6; ++c) {
        m_lowCut[c].snapToTargets();
        m_highCut[c].snapToTargets();
        for (auto& band : m_bands)
            band[c].snapToTargets();
    }
    ResetLfeFilters();
    return 0;
}

bool CMulti5BandEqEffect::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output)
{
    if (!CBuiltinEffect::setSpeakerArrangement(input, output))
        return false;
    // Set only once the base class has accepted the pair, so a refused request keeps the earlier
    // routing.
    m_fiveToSix = input->type == kSpeakerArr50 && output->type == kSpeakerArr51;
    return true;
}

bool CMulti5BandEqEffect::getEffectName(char* text)
{
    CopyText(text, "Brisholm 5.1 EQ and Filters", kVstMaxEffectNameLen);
    return true;
}

bool CMulti5BandEqEffect::getProductString(char* text)
{
    CopyText(text, "Brisholm Full EQ for Pelk", kVstMaxProductStrLen);
    return true;
}

// Each side passes two low-passes in series, which makes the slope twice that of one filter. They
// carry state, so each frame must come through exactly once and in order. The 1e-24 offset keeps
// the decaying states out of the denormal range; a low-pass lets a constant through, so it is
// taken off again at the end.
double CMulti5BandEqEffect::ExtractBass(double left, double right) noexcept
{
    const double l = m_lfe[1].processSample(m_lfe[0].processSample(left + 1e-24));
    const double r = m_lfe[3].processSample(m_lfe[2].processSample(right + 1e-24));
    return (l + r) * 0.5 - 1e-24;
}

// Order matters here: input peak, 24-bit dither, gain, LFE filter, cuts, bands, bass subtraction,
// output dither, and finally the sum with the output already present. The input peak is therefore
// the level before the gain, and the output peak includes what was accumulated.
double CMulti5BandEqEffect::processChannelSample(double x, double present, int c, bool replace, bool meterZero,
                                                 double subtract, bool lfe, double gain) noexcept
{
    const auto ch = static_cast<std::size_t>(c);
    notePeak(m_peakIn, c, meterZero ? 0.0f : static_cast<float>(std::abs(x)));
    int32_t r = m_random.Next();
    // All channels draw from one generator, but each keeps its own previous draw. The difference
    // of two draws is the dither, and the draw made here is also the previous one for the output
    // dither below.
    x = (x + (r - m_previousRandom[ch]) * (1.0 / (32767.0 * 8388608.0))) * gain;
    m_previousRandom[ch] = r;
    if (lfe)
        x = LfeFilterSample(x);
    CEqCutFilter& low = m_lowCut[ch];
    if (low.active()) {
        // The low-cut is designed at a quarter of its gain. The link of 2 and the doubling below
        // restore it: in the flat state, 2 * 0.125 * 2 * 2 = 1.
        const double u = low.cascade(x, 2.0);
        low.glide();
        x = 2.0 * u;
    }
    CEqCutFilter& high = m_highCut[ch];
    // A filter just switched off stays active until its ramp ends, so it fades to flat before it
    // is bypassed.
    if (high.active()) {
        const double u = high.cascade(x, 1.0);
        high.glide();
        x = u;
    }
    for (int b = 0; b < kBandCount; ++b) {
        CEqSection& s = m_bands[static_cast<std::size_t>(b)][ch];
        if (s.active()) {
            const double v = s.process(x, 0);
            s.glide(true);
            // The factor belongs to the section's own scaling, so it applies only when the section
            // has run.
            x = v * kBandInfo[b].factor;
        }
    }
    // The bass leaves the channel after the filters, unaffected by this channel's cuts and bands.
    double y = x - subtract;
    r = m_random.Next();
    const double scale = m_dither >= 0.5f ? 1.0 / (32767.0 * 32768.0) : 1.0 / (32767.0 * 8388608.0);
    y += (r - m_previousRandom[ch]) * scale;
    m_previousRandom[ch] = r;
    if (!replace)
        y += present;
    notePeak(m_peakOut, c, static_cast<float>(std::abs(y)));
    return y;
}

// in[i] and out[i] are read before out[i] is written, so a channel may be processed in place.
// subtract and m_gains are indexed from the start of the stretch, so count must not exceed the
// frames laid out for it.
void CMulti5BandEqEffect::processChannelRun(const float* in, float* out, int c, VstInt32 count, bool replace,
                                            bool meterZero, const double* subtract, bool lfe) noexcept
{
    for (VstInt32 i = 0; i < count; ++i) {
        const double d = subtract != nullptr ? subtract[i] : 0.0;
        out[i] = static_cast<float>(processChannelSample(in[i], out[i], c, replace, meterZero, d, lfe, m_gains[i]));
    }
}

void CMulti5BandEqEffect::processBlock(float** inputs, float** outputs, VstInt32 frames, bool replace)
{
    const auto& values = record().values;
    const bool setB = values[0] > 0.5f;
    // Index 41 is row 10, Input Gain, in set B. The value 1 gives exp(0) = 1, 0.5 gives about
    // 0.251 (-12 dB) and 0 gives about 0.063 (-24 dB).
    const double target = std::exp((static_cast<double>(values[setB ? 41 : 10]) - 1.0) * 2.763102111);
    const bool lfeOn = m_lfeFilter > 0.5f;
    const int inputs6 = std::min<int>(m_inputChannels, 6);
    const int outputs6 = std::min<int>(m_outputChannels, 6);
    bool lfeChannel[6] = {};
    // Without a matched input arrangement no channel counts as LFE, and the extra filter stays
    // out.
    for (int j = 0; j < inputs6 && m_matchedInput != nullptr; ++j)
        lfeChannel[j] = lfeOn && m_matchedInput->speakers[static_cast<std::size_t>(j)] == kSpeakerLfe;
    for (VstInt32 start = 0; start < frames; start += kStretch) {
        const VstInt32 n = std::min(kStretch, frames - start);
        // Channels run one after another, so the gain curve is laid out first; otherwise each
        // channel would see a different part of the glide.
        for (VstInt32 i = 0; i < n; ++i) {
            m_gains[static_cast<std::size_t>(i)] = m_gain;
            m_gain += (target - m_gain) / m_gainDivisor;
        }
        auto in = [&](int j) { return inputs[j] + start; };
        auto out = [&](int j) { return outputs[j] + start; };
        if (m_fiveToSix) {
            // The derived LFE is taken before the gain, so its own channel applies it once.
            for (VstInt32 i = 0; i < n; ++i) {
                const auto k = static_cast<std::size_t>(i);
                m_bass[k] = ExtractBass(in(0)[i], in(1)[i]);
                // Channels 0 and 1 have the gain applied by the time they subtract the bass, so
                // the subtracted copy needs the same gain frame by frame.
                m_bassScaled[k] = m_bass[k] * m_gains[k];
                m_bassFloat[k] = static_cast<float>(m_bass[k]);
            }
            processChannelRun(in(0), out(0), 0, n, replace, false, m_bassScaled.data(), false);
            processChannelRun(in(1), out(1), 1, n, replace, false, m_bassScaled.data(), false);
            processChannelRun(in(2), out(2), 2, n, replace, false, nullptr, false);
            // The derived channel has no input of its own, so its input meter is fed zero.
            processChannelRun(m_bassFloat.data(), out(3), 3, n, replace, true, nullptr, false);
            // From output 4 on the inputs lie one place lower, because the 5.0 input has no LFE
            // channel.
            for (int j = 4; j < outputs6; ++j)
                processChannelRun(in(j - 1), out(j), j, n, replace, false, nullptr, false);
        } else {
            for (int j = 0; j < inputs6; ++j)
                processChannelRun(in(j), out(j), j, n, replace, false, nullptr, lfeChannel[j]);
        }
    }
    // Stored with release order after the last peak, so a reader that acquires a flag sees the
    // peaks of this block.
    m_peakInFresh.store(true, std::memory_order_release);
    m_peakOutFresh.store(true, std::memory_order_release);
}

AEffect* MultiChannelEqMain(audioMasterCallback host)
{
    if (host == nullptr || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    // Construction may throw; the caller then gets null, the same answer as for a host that
    // reports no version.
    try {
        auto effect = std::make_unique<CMulti5BandEqEffect>(host);
        return effect.release()->getAeffect(); // effClose deletes it
    } catch (...) {
        return nullptr;
    }
}

} // namespace builtin
