#pragma once
// Test helper: a message target on the test thread that collects what a play
// controller posts to it, with the controller's three message ids.

#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"

#include <vector>

struct PostedNotice {
    platform::MessageId id;
    platform::WParam wParam;
    platform::LParam lParam;
    friend bool operator==(const PostedNotice&, const PostedNotice&) = default;
};

class PlayWindow final {
public:
    const platform::MessageId position = platform::RegisterMessage("PlayTestPosition");
    const platform::MessageId state = platform::RegisterMessage("PlayTestState");
    const platform::MessageId format = platform::RegisterMessage("PlayTestFormat");

    PlayWindow()
        : m_target("PlayTestWindow", [this](platform::Message& m) -> platform::LResult {
              m_seen.push_back({m.id, m.wParam, m.lParam});
              return 0;
          })
    {
    }

    [[nodiscard]] platform::TargetHandle Handle() const noexcept { return m_target.Handle(); }

    // Everything posted since the last call, in posting order.
    std::vector<PostedNotice> Take()
    {
        platform::Message m;
        while (platform::PeekMessage(m))
            (void)platform::DispatchMessage(m);
        std::vector<PostedNotice> out;
        out.swap(m_seen);
        return out;
    }

    // The notices of one message id only.
    std::vector<PostedNotice> Take(platform::MessageId id)
    {
        std::vector<PostedNotice> out;
        for (const PostedNotice& n : Take())
            if (n.id == id)
                out.push_back(n);
        return out;
    }

private:
    std::vector<PostedNotice> m_seen;
    platform::MessageTarget m_target;
};
