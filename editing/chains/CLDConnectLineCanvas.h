#pragma once
// The wires of the real-time effect screen: for each of the six channels, line items
// from the chain's input pin through the units that carry the channel to the chain's
// output pin. A hop that passes a unit processing the channel is drawn as a detour to
// the right of the pins. The routing is read from the screen's controller alone; the
// views ask for a rebuild whenever routing or units change.
//
// Layout nodes: "ConnectLine" (the look of one line item, modes "Normal" and
// "NoOutput") and "LineAttribute" ("width", "cornerdist", "escape").
//
// UI thread only.

#include "effects/views/EffectViewInterfaces.h"
#include "platform/ui/stage/CZuKitItems.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace effectviews {
class CLDViewEffectRealtimeListView;
class CLDViewEffectRealtimeMain;
}

// What the lines read of the chain routing (the edit controller's chain operations).
class IConnectLineSource {
public:
    virtual ~IConnectLineSource() = default;
    // The output link of every unit on the channel, in chain order (-1 none).
    virtual HRESULT GetUnitLinks(int channel, std::vector<int>& links, int target) = 0;
    // The unit the chain's input feeds on the channel; -1 none.
    [[nodiscard]] virtual int GetChainLink(int channel, int target) = 0;
    virtual HRESULT GetUnitPins(int unit, std::array<int, effectviews::kPins>& inputs,
                                std::array<int, effectviews::kPins>& outputs,
                                std::array<std::string, effectviews::kPins>& inputNames,
                                std::array<std::string, effectviews::kPins>& outputNames, int target) = 0;
    [[nodiscard]] virtual int GetEditChannelCount(int target) = 0;
    [[nodiscard]] virtual bool IsSettingsLoaded() = 0;
};

struct TConnectLineGeometry {
    int width = 5;
    int cornerDistance = 10;
    int escape = 20;
};

// The hops of one channel, in drawing order: the chain's input (128) to the unit it
// feeds, then along each unit's link; a link back to the same or an earlier unit
// ends the walk.
[[nodiscard]] std::vector<std::pair<int, int>> ConnectLineHops(int chainLink, const std::vector<int>& links);

// The line rectangles (canvas coordinates) of one hop from the start pin to the end
// pin (both in stage coordinates; `origin` is the canvas's stage position): one
// straight line, or five pieces around an obstacle.
[[nodiscard]] std::vector<platform::ui::stage::CZuRect> ConnectLineRects(const platform::ui::stage::CZuRect& start,
                                                                       const platform::ui::stage::CZuRect& end,
                                                                       bool obstacle,
                                                                       const TConnectLineGeometry& geometry,
                                                                       const platform::ui::stage::CZuPoint& origin);

class CLDConnectLineCanvas final : public platform::ui::stage::CZuItemPlain, public effectviews::IConnectLineCanvas {
public:
    // One piece of a wire. Its layout may give a colour per mode:
    // <Fill mode="NoOutput" colour="#rrggbb"/>.
    class CConnectLine final : public platform::ui::stage::CZuItemPlain {
    public:
        void SetLineMode(const std::string& mode);
    };

    CLDConnectLineCanvas() = default;
    ~CLDConnectLineCanvas() override;

    void OnXMLLoadEnd() override;
    // Rebuilds one channel's lines; a negative channel rebuilds all six.
    HRESULT RemoveLinesOfPin(int channel) override;

    [[nodiscard]] const std::vector<CConnectLine*>& Lines(int channel) const;
    [[nodiscard]] const TConnectLineGeometry& Geometry() const noexcept { return m_geometry; }
    [[nodiscard]] int GetTarget() const noexcept { return m_target; }

private:
    // Finds the views and the controller once the stage has them.
    bool Bind();
    void DeleteLines(int channel);
    void RebuildChannel(int channel);
    void Draw(int from, int to, int channel);
    [[nodiscard]] platform::ui::stage::CZuRect PinRect(int node, int channel, bool isInput) const;

    IConnectLineSource* m_source = nullptr;
    int m_target = -1;
    effectviews::CLDViewEffectRealtimeListView* m_list = nullptr;
    effectviews::CLDViewEffectRealtimeMain* m_main = nullptr;
    const platform::ui::stage::CZuElement* m_template = nullptr;
    TConnectLineGeometry m_geometry;
    std::array<std::vector<CConnectLine*>, effectviews::kPins> m_lines;
};
