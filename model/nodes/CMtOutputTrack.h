#pragma once
// A track of the finished master: an inclusive range of song frames, named texts and a
// channel count.

#include "platform/Result.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

class CMtOutputTrack {
public:
    CMtOutputTrack() = default;
    CMtOutputTrack(double start, double end, int channels) : start(start), end(end), channels(channels) {}
    virtual ~CMtOutputTrack() = default;

    [[nodiscard]] HRESULT Clone(std::unique_ptr<CMtOutputTrack>* copy) const;
    void MoveBy(double offset) noexcept
    {
        start += offset;
        end += offset;
    }
    void SetText(std::string_view name, std::string_view value) { texts[std::string(name)] = std::string(value); }

    double start = 0.0;
    double end = 0.0;
    std::map<std::string, std::string> texts;
    int channels = 2;
};
