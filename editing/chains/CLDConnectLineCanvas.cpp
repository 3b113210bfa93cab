/*
 * Draws, for each channel, the lines that show how a signal runs from the chain input through the
 * units to the chain output. A rebuild drops the channel's old lines, reads the links from the
 * stage's controller, turns them into hops and draws each hop as one or five rectangles between
 * two pins. The layout supplies the line template and measures when loading ends. The stage's
 * controller and views are looked up on demand and kept, so a rebuild that comes too early draws
 * nothing and a later one can succeed. The line items are children of the canvas; the lists per
 * channel only point to them.
 */
#include "editing/chains/CLDConnectLineCanvas.h"

#include "effects/views/CLDViewEffectRealtimeListView.h"
#include "effects/views/CLDViewEffectRealtimeMain.h"
#include "effects/views/EffectStages.h"
#include "platform/ui/stage/CZuStage.h"

#include <algorithm>
#include <cstdlib>

using platform::ui::stage::CZuElement;
using platform::ui::stage::CZuPoint;
using platform::ui::stage::CZuRect;

namespace {

constexpr int kTerminal = effectviews::kChainTerminal;
// Caps the search for obstacles in Draw, where the end of a hop may be the terminal's number
// instead of a unit's.
constexpr int kLastUnit = 7;

CZuRect FromEdges(int left, int top, int right, int bottom)
{
    return {left, top, right - left, bottom - top};
}

// The fallback applies when the attribute is missing, empty or does not start with a number.
// Trailing text is ignored, so "12px" reads as 12.
int ReadInt(const CZuElement& node, const char* name, int fallback)
{
    const std::string text = node.Attr(name);
    if (text.empty())
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() ? static_cast<int>(value) : fallback;
}

} // namespace

// Follows the links from unit 0. A negative link draws nothing and moves on to the next unit. With
// terminal T at or above 3, chain link 0 and links {2, -1, T} give T to 0, 0 to 2 and 2 to T; unit
// 1 is passed over because unit 0 links beyond it.
std::vector<std::pair<int, int>> ConnectLineHops(int chainLink, const std::vector<int>& links)
{
    std::vector<std::pair<int, int>> hops;
    if (chainLink >= 0)
        hops.emplace_back(kTerminal, chainLink);
    const int count = static_cast<int>(links.size());
    int unit = 0;
    while (unit < count) {
        // A link to the same or an earlier unit ends the walk. Without this the loop could circle
        // forever; with it, unit grows on every pass.
        const int link = links[static_cast<size_t>(unit)];
        if (link >= 0 && link < count && link <= unit)
            break;
        if (link >= 0)
            hops.emplace_back(unit, link);
        unit = link >= 0 && link < count ? link : unit + 1;
    }
    return hops;
}

std::vector<CZuRect> ConnectLineRects(const CZuRect& start, const CZuRect& end, bool obstacle,
                                      const TConnectLineGeometry& geometry, const CZuPoint& origin)
{
    const int w = geometry.width;
    // The straight path below the start pin down to the end pin, narrowed to the line
    // width around the pin's centre (integer division truncates toward zero).
    const int inset = (start.w - w) / 2;
    int left = start.x + inset;
    int right = start.Right() - inset;
    if (right - left > w)
        right = left + w;
    left -= origin.x;
    right -= origin.x;
    const int top = start.Bottom() - origin.y;
    const int bottom = end.y - origin.y;
    if (!obstacle)
        return {FromEdges(left, top, right, bottom)};
    // The line steps aside around the units between. With left 5, right 10, top 100, bottom 200
    // and measures 5, 10 and 20, the stubs cover y 100 to 110 and 190 to 200, the crossings x 10
    // to 25, and the side run x 25 to 30 from y 105 to 195, so all the pieces meet.
    const int e = geometry.cornerDistance;
    const int x = geometry.escape;
    return {
        FromEdges(right, top + e - w, left + x, top + e),        // top crossing
        FromEdges(right, bottom - e, left + x, bottom + w - e),  // bottom crossing
        FromEdges(left, top, right, top + e),                    // top stub
        FromEdges(left, bottom - e, right, bottom),              // bottom stub
        FromEdges(left + x, top + e - w, right + x, bottom + w - e), // side run
    };
}

// If several Fill entries match, the last one wins; if none does, or it has no colour, the current
// fill stays.
void CLDConnectLineCanvas::CConnectLine::SetLineMode(const std::string& mode)
{
    SetMode(mode);
    for (const CZuElement& node : elements)
        if (platform::ui::stage::EqualsNoCase(node.name, "Fill") &&
            platform::ui::stage::EqualsNoCase(node.Attr("mode"), mode))
            fill = node.Attr("colour", fill);
}

CLDConnectLineCanvas::~CLDConnectLineCanvas()
{
    for (int c = 0; c < effectviews::kPins; ++c)
        DeleteLines(c);
    if (auto* stage = dynamic_cast<effectviews::CZuStageRealtimeEffect*>(GetStage()))
        if (stage->GetLineCanvas() == this)
            stage->SetLineCanvas(nullptr);
}

void CLDConnectLineCanvas::OnXMLLoadEnd()
{
    for (const CZuElement& node : elements) {
        if (platform::ui::stage::EqualsNoCase(node.name, "ConnectLine")) {
            // This points into the canvas's own elements, so that list must not change while lines
            // are still to be built from it.
            m_template = &node;
        } else if (platform::ui::stage::EqualsNoCase(node.name, "LineAttribute")) {
            m_geometry.width = ReadInt(node, "width", 5);
            m_geometry.cornerDistance = ReadInt(node, "cornerdist", 10);
            m_geometry.escape = ReadInt(node, "escape", 20);
        }
    }
    // The lines draw over the pins but take no clicks from them.
    SetMouseEnabled(false);
    if (auto* stage = dynamic_cast<effectviews::CZuStageRealtimeEffect*>(GetStage()))
        stage->SetLineCanvas(this);
    (void)Bind();
}

// Only what is still missing is looked up. The main view is not required for success: without it,
// PinRect returns an empty rectangle for the chain's own pins.
bool CLDConnectLineCanvas::Bind()
{
    auto* stage = dynamic_cast<effectviews::CZuStageRealtimeEffect*>(GetStage());
    if (stage == nullptr)
        return false;
    if (m_source == nullptr) {
        m_source = dynamic_cast<IConnectLineSource*>(stage->GetController());
        m_target = stage->GetChain();
    }
    if (m_list == nullptr)
        m_list = dynamic_cast<effectviews::CLDViewEffectRealtimeListView*>(
            stage->FindItem("ViewEffectRealtimeListView", "CLDViewEffectRealtimeListView"));
    if (m_main == nullptr)
        m_main = dynamic_cast<effectviews::CLDViewEffectRealtimeMain*>(
            stage->FindItem("ViewEffectRealtimeMain", "CLDViewEffectRealtimeMain"));
    return m_source != nullptr && m_list != nullptr;
}

const std::vector<CLDConnectLineCanvas::CConnectLine*>& CLDConnectLineCanvas::Lines(int channel) const
{
    static const std::vector<CConnectLine*> none;
    return channel >= 0 && channel < effectviews::kPins ? m_lines[static_cast<size_t>(channel)] : none;
}

// The channel is not checked here, so callers must pass one from 0 to kPins - 1. The stage forgets
// each line before it is removed, so that it keeps no pointer to it.
void CLDConnectLineCanvas::DeleteLines(int channel)
{
    auto& lines = m_lines[static_cast<size_t>(channel)];
    for (CConnectLine* line : lines) {
        if (GetStage() != nullptr)
            GetStage()->ForgetItem(line);
        (void)RemoveChild(line);
    }
    lines.clear();
}

// Redraws as well as removes: a valid channel is rebuilt alone, a negative one means all channels,
// and that waits until the settings are loaded.
HRESULT CLDConnectLineCanvas::RemoveLinesOfPin(int channel)
{
    if (channel >= effectviews::kPins)
        return E_INVALIDARG;
    if (channel >= 0) {
        RebuildChannel(channel);
        return S_OK;
    }
    if (!Bind() || !m_source->IsSettingsLoaded())
        return S_OK;
    for (int c = 0; c < effectviews::kPins; ++c)
        RebuildChannel(c);
    return S_OK;
}

void CLDConnectLineCanvas::RebuildChannel(int channel)
{
    // The old lines go even when binding fails, so no outdated routing stays on screen.
    DeleteLines(channel);
    if (!Bind())
        return;
    std::vector<int> links;
    if (FAILED(m_source->GetUnitLinks(channel, links, m_target)))
        links.clear();
    const int chainLink = m_source->GetChainLink(channel, m_target);
    for (const auto& [from, to] : ConnectLineHops(chainLink, links))
        Draw(from, to, channel);
}

// For the terminal the sides swap: a hop ends at the chain's output pin and starts at its input
// pin. For a unit, isInput picks its own input or output pin.
CZuRect CLDConnectLineCanvas::PinRect(int node, int channel, bool isInput) const
{
    const platform::ui::stage::CZuItem* pin = nullptr;
    if (node == kTerminal) {
        if (m_main != nullptr)
            pin = isInput ? static_cast<const platform::ui::stage::CZuItem*>(m_main->GetOutputPin(channel))
                          : static_cast<const platform::ui::stage::CZuItem*>(m_main->GetInputPin(channel));
    } else if (m_list != nullptr) {
        if (auto* element = m_list->GetElement(node))
            pin = element->PinButton(isInput, channel);
    }
    return pin != nullptr ? pin->StageRect() : CZuRect{};
}

void CLDConnectLineCanvas::Draw(int from, int to, int channel)
{
    const bool touchesChain = from == kTerminal || to == kTerminal;
    const std::string mode =
        channel >= m_source->GetEditChannelCount(m_target) && touchesChain ? "NoOutput" : "Normal";
    // The chain's start pin when the hop leaves the chain input, else the unit's output
    // pin; the chain's end pin when it enters the chain output, else the unit's input.
    const CZuRect start = PinRect(from, channel, false);
    const CZuRect end = PinRect(to, channel, true);

    bool obstacle = false;
    const int first = from == kTerminal ? 0 : from + 1;
    // Looks only at units strictly between the two ends: a hop from 1 to 4 checks 3 and 2. The
    // line stays straight only if each of them has the value 2 for both pins of this channel;
    // units whose pins cannot be read are skipped.
    for (int unit = std::min(to - 1, kLastUnit); unit >= first && !obstacle; --unit) {
        std::array<int, effectviews::kPins> inputs{}, outputs{};
        std::array<std::string, effectviews::kPins> inNames, outNames;
        if (FAILED(m_source->GetUnitPins(unit, inputs, outputs, inNames, outNames, m_target)))
            continue;
        const auto c = static_cast<size_t>(channel);
        obstacle = !(inputs[c] == 2 && outputs[c] == 2);
    }

    // Pin rectangles are in stage coordinates while the lines are children of the canvas, so the
    // canvas's own origin is subtracted.
    const CZuRect base = StageRect();
    for (const CZuRect& r : ConnectLineRects(start, end, obstacle, m_geometry, {base.x, base.y})) {
        auto* line = static_cast<CConnectLine*>(AddChild(std::make_unique<CConnectLine>()));
        line->className = "CLDConnectLineCanvas::CConnectLine";
        // The layout is loaded first, because SetLineMode searches the line's elements for its
        // colour and the rectangle set below must be the one that stays.
        if (m_template != nullptr && GetStage() != nullptr)
            (void)GetStage()->LoadItemLayout(*line, *m_template);
        line->SetMouseEnabled(false);
        line->rect = r;
        line->BringToTop();
        line->SetLineMode(mode);
        m_lines[static_cast<size_t>(channel)].push_back(line);
    }
}
