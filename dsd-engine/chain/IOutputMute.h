#pragma once
// IOutputMute: the mute switch of the chain's device unit. The chain clears it when
// its worker starts and sets it before the worker stops, so that the device plays
// the idle signal while the last packets drain.

class IOutputMute {
public:
    virtual ~IOutputMute() = default;
    virtual bool Mute(bool mute) = 0;
};
