#pragma once
// A node of the effect chain's routing graph: six input and six output pins, the
// link of each pin to the node at its other end, and the speaker-arrangement types of
// both sides. Every effect unit and the chain itself (as its own terminal) are nodes.
//
// Pins are found by position (0-5) or by order, the chain channel they carry (the
// first pin whose order equals it). A link is a unit index below 128, 128 for the
// chain's terminal, or -1. The node has no lock: the chain's owner serialises
// changes and processing.

#include "model/formats/IMtEffectHost.h"
#include "platform/vst/VstTypes.h"

#include <string>
#include <vector>

inline constexpr int ChainTerminalIndex = 128;

struct TEffectPin {
    int status = 2; // 0 off, 1 on, 2 absent
    int order = -1; // chain channel 0-5, -1 none
    int link = -1;  // unit index, 128 the terminal, -1 not connected
    std::string name;

    friend bool operator==(const TEffectPin&, const TEffectPin&) = default;
};

class CEffectNode : public virtual IMtEffectNode {
public:
    static constexpr int kStatusOff = 0;
    static constexpr int kStatusOn = 1;
    static constexpr int kStatusAbsent = 2;
    static constexpr int kNotSet = -3;

    CEffectNode();
    ~CEffectNode() override;
    CEffectNode(const CEffectNode&) = delete;
    CEffectNode& operator=(const CEffectNode&) = delete;

    // Lookups by order: E_FAIL for an order outside the pin list or no pin carrying it.
    [[nodiscard]] virtual HRESULT GetOutputLink(int order, int* link) const;
    [[nodiscard]] virtual HRESULT GetInputLink(int order, int* link) const;
    [[nodiscard]] virtual HRESULT GetPinStatusByOrder(bool isInput, int order, int* status) const;
    [[nodiscard]] virtual HRESULT GetPinNameByOrder(bool isInput, int order, std::string* name) const;
    [[nodiscard]] virtual HRESULT GetPinIndexByOrder(bool isInput, int order, int* position) const;
    [[nodiscard]] virtual HRESULT GetPinOrder(bool isInput, int position, int* order) const;
    virtual HRESULT GetPinCounts(int* inputs, int* outputs) const;
    virtual HRESULT CopyPins(const CEffectNode* from);
    // Replaces both pin lists (a memento's copies).
    void SetPins(std::vector<TEffectPin> inputs, std::vector<TEffectPin> outputs)
    {
        m_inputs = std::move(inputs);
        m_outputs = std::move(outputs);
    }
    [[nodiscard]] const std::vector<TEffectPin>& GetInputPins() const noexcept { return m_inputs; }
    [[nodiscard]] const std::vector<TEffectPin>& GetOutputPins() const noexcept { return m_outputs; }
    // The node's current arrangements; S_FALSE when it has none to report.
    [[nodiscard]] virtual HRESULT GetSpeakerArrangement(VstSpeakerArrangement** in, VstSpeakerArrangement** out);
    HRESULT SetSpeakerArrangementTypes(int inType, int outType, bool apply) override;
    // Units hosting an effect hand the arrangements on and rename (apply: re-pin) their
    // pins; a plain node answers S_FALSE.
    virtual HRESULT SetSpeakerArrangement(const VstSpeakerArrangement* in, const VstSpeakerArrangement* out,
                                          bool apply);
    // Every pin carrying a gets b and every pin carrying b gets a; 0 only when both were
    // met (a half-found swap keeps its change).
    virtual HRESULT SwapPinOrders(bool isInput, int orderA, int orderB);
    virtual void SetInputArrangementType(int type) { m_inputType = type; }
    virtual void SetOutputArrangementType(int type) { m_outputType = type; }
    [[nodiscard]] int GetInputArrangementType() const override { return m_inputType; }
    [[nodiscard]] int GetOutputArrangementType() const override { return m_outputType; }
    virtual HRESULT SetPinStatusByOrder(bool isInput, int order, int status);
    virtual HRESULT SetOutputLink(int order, int link);
    virtual HRESULT SetInputLink(int order, int link);
    // Clears the link of the first output and the first input pin carrying the order; 0
    // when an input pin carries it (an output pin cleared before stays cleared).
    virtual HRESULT ClearLinks(int order);
    [[nodiscard]] HRESULT SetPinOrder(bool isInput, int position, int order) override;
    [[nodiscard]] HRESULT GetPinOrderAt(bool isInput, int position, int* order) const override;
    [[nodiscard]] HRESULT SetPinStatus(bool isInput, int position, int status) override;
    [[nodiscard]] HRESULT GetPinStatus(bool isInput, int position, int* status) const override;

    // Six pins per side: the first `inputs` / `outputs` on, the others absent; orders
    // equal to positions, no links, names "1".."6"; both arrangement types unset.
    HRESULT InitPins(int inputs, int outputs);

protected:
    // After an effect took both arrangements: names the pins after their speakers and
    // stores both types; repin first lays the pins out for the channel counts and then
    // moves speaker-named pins onto their standard channels (L R C LFE LS RS).
    void ApplyArrangement(const VstSpeakerArrangement& in, const VstSpeakerArrangement& out, bool repin);

    [[nodiscard]] std::vector<TEffectPin>& Pins(bool isInput) noexcept { return isInput ? m_inputs : m_outputs; }
    [[nodiscard]] const std::vector<TEffectPin>& Pins(bool isInput) const noexcept
    {
        return isInput ? m_inputs : m_outputs;
    }
    // The first pin carrying the order, or null (also for an order outside the list).
    [[nodiscard]] const TEffectPin* FindByOrder(bool isInput, int order) const noexcept;
    [[nodiscard]] TEffectPin* FindByOrder(bool isInput, int order) noexcept;

private:
    std::vector<TEffectPin> m_inputs;
    std::vector<TEffectPin> m_outputs;
    int m_inputType = kNotSet;
    int m_outputType = kNotSet;
};
