/*
 * Looks up an arrangement type in one constant table to fill a record or list its speakers' names,
 * so both give the same channel order. The walk over pairs keeps its place in two members that
 * hold the pair to hand out next; First rewinds them and lets Next do the work.
 */
#include "model/nodes/CSpeakerArrangeMaker.h"

#include <array>
#include <cstring>

namespace {

// Entries of `speakers` past `channels` are zero, which is also the code of M, so loops must stop
// at `channels`.
struct Layout {
    int channels;
    std::array<int, 6> speakers;
};

// Speaker types: M 0, L 1, R 2, C 3, LFE 4, Ls 5, Rs 6, Lc 7, Rc 8, S 9, Sl 10, Sr 11.
constexpr std::array<Layout, 17> kLayouts = {{
    {0, {}},                   // -1
    {1, {0}},                  // 0
    {2, {1, 2}},               // 1
    {2, {5, 6}},               // 2
    {2, {7, 8}},               // 3
    {2, {10, 11}},             // 4
    {2, {3, 4}},               // 5
    {3, {1, 2, 3}},            // 6
    {3, {1, 2, 9}},            // 7
    {4, {1, 2, 3, 4}},         // 8
    {4, {1, 2, 4, 9}},         // 9
    {4, {1, 2, 3, 9}},         // 10
    {4, {1, 2, 5, 6}},         // 11
    {5, {1, 2, 3, 4, 9}},      // 12
    {5, {1, 2, 4, 5, 6}},      // 13
    {5, {1, 2, 3, 5, 6}},      // 14
    {6, {1, 2, 3, 4, 5, 6}},   // 15
}};

// Indexed by speaker code: type 6 holds the codes 1, 2, 3 and so gives L, R, C.
constexpr std::array<const char*, 12> kNames = {"M", "L", "R", "C", "LFE", "LS", "RS", "LC", "RC", "S", "SL", "SR"};

} // namespace

bool CSpeakerArrangeMaker::Make(int type, VstSpeakerArrangement& record)
{
    // Cleared before the range check, so a refused type leaves zeros and not the caller's old
    // data.
    std::memset(&record, 0, sizeof(record));
    if (type < -1 || type > 15)
        return false;
    // Type -1 sits in row 0, so the row is the type plus 1; type 15 reads row 16, the last.
    const Layout& layout = kLayouts[static_cast<size_t>(type + 1)];
    record.type = type;
    record.numChannels = layout.channels;
    for (int i = 0; i < layout.channels; ++i)
        record.speakers[i].type = layout.speakers[static_cast<size_t>(i)];
    return true;
}

bool CSpeakerArrangeMaker::MakeSpeakerNames(int type, std::vector<std::string>& names)
{
    // Type -1 leaves the list empty too, but returns true.
    names.clear();
    if (type < -1 || type > 15)
        return false;
    const Layout& layout = kLayouts[static_cast<size_t>(type + 1)];
    for (int i = 0; i < layout.channels; ++i)
        names.emplace_back(kNames[static_cast<size_t>(layout.speakers[static_cast<size_t>(i)])]);
    return true;
}

bool CSpeakerArrangeMaker::First(VstSpeakerArrangement& input, VstSpeakerArrangement& output)
{
    m_input = 15;
    m_output = 15;
    return Next(input, output);
}

bool CSpeakerArrangeMaker::Next(VstSpeakerArrangement& input, VstSpeakerArrangement& output)
{
    if (m_input < -1)
        return false;
    (void)Make(m_input, input);
    (void)Make(m_output, output);
    if (--m_output >= -1)
        return true;
    // The output side has run out: after the pair (15, -1) comes (14, 15).
    m_output = 15;
    return --m_input >= -1;
}
