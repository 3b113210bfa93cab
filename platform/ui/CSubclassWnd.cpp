/*
 * Lets several hooks see a widget's events before the widget does, the newest hook first. One
 * shared event filter maps a window to the head of a linked chain of hooks; the head's WindowProc
 * gets the event and reaches the next hook through Default. A true result keeps the event from the
 * window. The chain does not own its hooks: a hook leaves it when destroyed, and a destroyed
 * window releases its whole chain.
 */
#include "platform/ui/CSubclassWnd.h"

#include <unordered_map>

#include <QEvent>
#include <QWidget>

namespace platform::ui {

// The one event filter installed on every hooked window; it hands the window's
// events to the first hook of its chain.
class SubclassDispatcher final : public QObject {
public:
    static SubclassDispatcher& Instance()
    {
        static SubclassDispatcher dispatcher;
        return dispatcher;
    }

    // Window to head of chain; an entry exists only while the window has at least one hook.
    std::unordered_map<const QObject*, CSubclassWnd*> chains;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto it = chains.find(watched);
        if (it == chains.end())
            return false;
        return it->second->WindowProc(event);
    }

    void OnDestroyed(QObject* window)
    {
        // Unhook everything; the window is half gone, so it is not touched.
        const auto it = chains.find(window);
        if (it == chains.end())
            return;
        CSubclassWnd* hook = it->second;
        chains.erase(it);
        while (hook != nullptr) {
            // Read before m_next is cleared, or the rest of the chain would be lost. The hooks
            // live on, and with m_window null their later Unhook does nothing.
            CSubclassWnd* next = hook->m_next;
            hook->m_window = nullptr;
            hook->m_next = nullptr;
            hook = next;
        }
    }
};

CSubclassWnd::~CSubclassWnd()
{
    Unhook();
}

bool CSubclassWnd::IsHooked(const QObject* window)
{
    return SubclassDispatcher::Instance().chains.count(window) != 0;
}

bool CSubclassWnd::HookTo(QWidget* window)
{
    // A hook has one m_next and so can be in one chain only. Hooking the same window again moves
    // it to the head.
    Unhook();
    if (window == nullptr)
        return true;
    SubclassDispatcher& dispatcher = SubclassDispatcher::Instance();
    // emplace leaves an existing entry alone, and first tells whether the filter is still to be
    // installed. After hooks A and B the head is B, with A as its next.
    auto [it, first] = dispatcher.chains.emplace(window, this);
    if (first) {
        window->installEventFilter(&dispatcher);
        QObject::connect(window, &QObject::destroyed, &dispatcher,
                         [&dispatcher](QObject* gone) { dispatcher.OnDestroyed(gone); });
    } else {
        m_next = it->second;
        it->second = this;
    }
    m_window = window;
    return true;
}

void CSubclassWnd::Unhook()
{
    if (m_window == nullptr)
        return;
    SubclassDispatcher& dispatcher = SubclassDispatcher::Instance();
    const auto it = dispatcher.chains.find(m_window);
    if (it != dispatcher.chains.end()) {
        if (it->second == this) {
            if (m_next != nullptr) {
                it->second = m_next;
            } else {
                // The last hook: the window handles its events alone again.
                m_window->removeEventFilter(&dispatcher);
                // Otherwise hooking this window again would connect the signal a second time.
                QObject::disconnect(m_window, &QObject::destroyed, &dispatcher, nullptr);
                dispatcher.chains.erase(it);
            }
        } else {
            // Not the head, so the predecessor is searched and linked past this hook: taking A out
            // of B, A leaves B with no next.
            for (CSubclassWnd* hook = it->second; hook != nullptr; hook = hook->m_next) {
                if (hook->m_next == this) {
                    hook->m_next = m_next;
                    break;
                }
            }
        }
    }
    m_window = nullptr;
    m_next = nullptr;
}

bool CSubclassWnd::WindowProc(QEvent* event)
{
    return Default(event);
}

bool CSubclassWnd::Default(QEvent* event)
{
    // At the end of the chain false lets the window handle the event itself.
    return m_next != nullptr ? m_next->WindowProc(event) : false;
}

} // namespace platform::ui
