/*
 * Keeps the tree of stage items and moves stage time and commands through it. Time comes in
 * through AdvanceFade, which steps an item's move, its timers and its fade, and then goes down to
 * the children. Commands travel the other way, from an item out through its parents to the stage,
 * until an observer handles them. Parents own their children and modules, while timers are only
 * pointed at, so timer and host each unlink from the other when they go. Changes that need further
 * time steps wake the stage's views.
 */
#include "platform/ui/stage/CZuItem.h"

#include "platform/ui/stage/CItemsTimer.h"
#include "platform/ui/stage/CZuStage.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <typeinfo>

namespace platform::ui::stage {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter too: tolower is undefined for negative char values, which bytes above 127 can be.
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

static std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string CZuElement::Attr(const std::string& lowerName, const std::string& fallback) const
{
    auto it = attributes.find(lowerName);
    return it == attributes.end() ? fallback : it->second;
}

// The fallback stands in only for a missing attribute. With atoi, "12px" gives 12 and a text
// without leading digits gives 0.
int CXMLLoad::GetNumber(const CZuElement& node, const std::string& lowerName, int fallback)
{
    const auto it = node.attributes.find(lowerName);
    return it == node.attributes.end() ? fallback : std::atoi(it->second.c_str());
}

const CZuElement* CXMLLoad::FindElement(std::string_view elementName) const noexcept
{
    for (const CZuElement& e : elements)
        if (EqualsNoCase(e.name, elementName))
            return &e;
    return nullptr;
}

namespace {
// Shared by all items and read only when a move is asked for, so switching it off doesn't stop a
// move under way.
bool g_movesAnimated = true;
}

CZuItem::~CZuItem()
{
    // Timers may outlive the host. Without a host pointer their destructor no longer reaches into
    // this item's list, and interval 0 keeps them from ticking.
    for (CItemsTimer* timer : m_timers) {
        timer->m_host = nullptr;
        timer->m_interval = 0;
    }
    m_timers.clear();
    // Modules may point at children: they go first.
    m_hooks.clear();
    // Children go first, topmost first, so each forgets itself while the stage still
    // knows it. They leave the list before they go: a child's destructor that removes a
    // sibling finds nothing to remove and the sibling goes in its turn.
    std::vector<std::unique_ptr<CZuItem>> children = std::move(m_children);
    m_children.clear();
    while (!children.empty()) {
        std::unique_ptr<CZuItem> child = std::move(children.back());
        children.pop_back();
        child.reset();
    }
    if (m_stage != nullptr)
        m_stage->ForgetItem(this);
}

void CZuItem::SetMovesAnimated(bool animated) noexcept
{
    g_movesAnimated = animated;
}

// An explicit SetMouseEnabled wins over the default rule, by which an item takes the mouse if it
// has commands or looks like a check box.
bool CZuItem::WantsMouse() const
{
    if (m_mouse >= 0)
        return m_mouse == 1;
    return !commands.empty() || GetLook() == Look::CheckBox;
}

CItemHookModule* CZuItem::AttachHookModule(std::unique_ptr<CItemHookModule> module)
{
    if (!module)
        return nullptr;
    module->m_host = this;
    const CItemHookModule& added = *module;
    for (auto& held : m_hooks)
        if (const CItemHookModule& old = *held; typeid(old) == typeid(added)) {
            // The new module takes the old one's place in the order, and the assignment destroys
            // the old one, so pointers to it end here.
            held = std::move(module);
            return held.get();
        }
    m_hooks.push_back(std::move(module));
    return m_hooks.back().get();
}

void CZuItem::NotifyDrawn() const
{
    // By index: a module may attach another while it runs.
    for (size_t i = 0; i < m_hooks.size(); ++i)
        m_hooks[i]->OnHostDrawn();
}

bool CZuItem::IsHot() const noexcept
{
    return m_stage != nullptr && m_stage->GetHotItem() == this;
}

bool CZuItem::HasCapture() const noexcept
{
    return m_stage != nullptr && m_stage->GetCapture() == this;
}

bool CZuItem::HasRunningTimer() const noexcept
{
    return std::any_of(m_timers.begin(), m_timers.end(),
                       [](const CItemsTimer* timer) { return timer->GetTimerInterval() > 0; });
}

void CZuItem::UpdateItem() noexcept
{
    ++m_redraws;
    if (m_stage != nullptr)
        m_stage->WakeViews();
}

// An animated move leaves rect as it is until the next time step; GetRectResult already gives the
// target. Asking again during a move starts from the place reached so far. A call without
// animation, or one for the present rectangle, cancels a move under way.
void CZuItem::SetRect(const CZuRect& r, int animateMs)
{
    if (animateMs > 0 && g_movesAnimated && !(r == rect)) {
        m_moveFrom = rect;
        m_moveTo = r;
        m_moveTotal = animateMs;
        m_moveDone = 0;
        if (m_stage != nullptr)
            m_stage->WakeViews();
        return;
    }
    m_moveTotal = 0;
    if (r == rect)
        return;
    rect = r;
    OnChangedRect();
}

void CZuItem::StepMove(int ms)
{
    if (m_moveTotal <= 0)
        return;
    m_moveDone = std::min(m_moveTotal, m_moveDone + ms);
    const auto lerp = [this](int a, int b) {
        // From 100 to 200 with 100 of 250 ms done gives 100 + 100 * 100 / 250 = 140. The product
        // is taken in long long so it can't overflow int, and the last step lands exactly on the
        // target.
        return a + static_cast<int>(static_cast<long long>(b - a) * m_moveDone / m_moveTotal);
    };
    const CZuRect next{lerp(m_moveFrom.x, m_moveTo.x), lerp(m_moveFrom.y, m_moveTo.y), lerp(m_moveFrom.w, m_moveTo.w),
                       lerp(m_moveFrom.h, m_moveTo.h)};
    // Cleared before OnChangedRect, so that the handler sees the move as ended and may start
    // another.
    if (m_moveDone >= m_moveTotal)
        m_moveTotal = 0;
    if (!(next == rect)) {
        rect = next;
        OnChangedRect();
    }
}

// The place counts the siblings without this item: moving A in A, B, C to place 1 gives B, A, C.
// BringToTop passes the largest size_t, which the clamp turns into the end of the list.
void CZuItem::SetZOrder(size_t place)
{
    if (m_parent == nullptr)
        return;
    auto& siblings = m_parent->m_children;
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == this; });
    if (it == siblings.end())
        return;
    std::unique_ptr<CZuItem> self = std::move(*it);
    siblings.erase(it);
    place = std::min(place, siblings.size());
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(place), std::move(self));
}

size_t CZuItem::GetZOrder() const noexcept
{
    if (m_parent == nullptr)
        return 0;
    const auto& siblings = m_parent->m_children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return i;
    return 0;
}

void CZuItem::RemoveItemObserver(CZuCommandObserver* observer)
{
    if (auto* sender = GetHookModule<CZuHookCommandSender>())
        sender->RemoveObserver(observer);
}

// Looks for a sender first because attaching a second one would replace the first and lose its
// observers.
CZuHookCommandSender& CZuHookCommandSender::CreateModule(CZuItem& item)
{
    if (auto* sender = item.GetHookModule<CZuHookCommandSender>())
        return *sender;
    return static_cast<CZuHookCommandSender&>(*item.AttachHookModule(std::make_unique<CZuHookCommandSender>()));
}

// Observers aren't owned. One added twice is offered each unhandled command twice, while
// RemoveObserver drops all its entries at once.
void CZuHookCommandSender::AddObserver(CZuCommandObserver* observer)
{
    if (observer != nullptr)
        m_observers.push_back(observer);
}

void CZuHookCommandSender::RemoveObserver(CZuCommandObserver* observer)
{
    std::erase(m_observers, observer);
}

void CZuHookCommandSender::SendCommand(const CZuCommand& command) const
{
    if (CZuItem* host = GetHostItem())
        SendFrom(*host, command);
}

void CZuHookCommandSender::SendFrom(CZuItem& item, const CZuCommand& command)
{
    if (command.post > 0) {
        if (CZuStage* stage = item.GetStage()) {
            CZuCommand later = command;
            // Cleared in the copy, or the command would be queued again when it is sent later.
            later.post = 0;
            stage->PostItemCommand(&item, std::move(later));
        }
        return;
    }
    for (CZuItem* at = &item; at != nullptr; at = at->GetParent()) {
        if (const auto* sender = at->GetHookModule<CZuHookCommandSender>()) {
            // A copy: an observer may come or go while the command is offered.
            const std::vector<CZuCommandObserver*> observers = sender->m_observers;
            for (CZuCommandObserver* observer : observers)
                if (observer->OnCommand(command))
                    return;
        }
        // Only the top item hands over to the stage, after the observers on the whole way up have
        // declined.
        if (at->GetParent() == nullptr) {
            if (CZuStage* stage = at->GetStage())
                stage->DispatchCommand(command);
            return;
        }
    }
}

void CZuItem::AttachStage(CZuStage* stage) noexcept
{
    m_stage = stage;
    for (auto& child : m_children)
        child->AttachStage(stage);
}

// A disabled item sends nothing on a click, though SendCommand itself doesn't check this. The
// commands are copied first because an observer may change the item's list while they are sent.
void CZuItem::OnClick()
{
    if (!m_enabled || m_stage == nullptr)
        return;
    // Through the item's sender: observers of the item or of its parents first.
    const std::vector<CZuCommand> list = commands;
    for (const CZuCommand& command : list)
        SendCommand(command);
}

void CZuItem::SetVisible(bool visible) noexcept
{
    m_visible = visible;
    if (!visible)
        m_fadeTotal = 0;
}

// The mode is lowered to match the map's keys, so "Hot" finds "hot". An entry that exists but is
// empty still wins over the mode-free one.
std::string CZuItem::GetText() const
{
    auto it = textByMode.find(Lower(m_mode));
    if (it == textByMode.end())
        it = textByMode.find("");
    return it == textByMode.end() ? std::string() : it->second;
}

std::string CZuItem::GetImage() const
{
    auto it = images.find(Lower(m_mode));
    if (it == images.end())
        it = images.find("");
    return it == images.end() ? std::string() : it->second;
}

// While a fade runs, its next step overwrites a depth set here.
void CZuItem::SetColorDepth(int depth) noexcept
{
    m_depth = std::clamp(depth, 0, 255);
}

void CZuItem::FadeIn(int ms) noexcept
{
    m_visible = true;
    if (ms <= 0) {
        m_depth = 255;
        m_fadeTotal = 0;
        return;
    }
    m_depth = 0;
    m_fadeTotal = ms;
    m_fadeDone = 0;
    m_fadingOut = false;
    if (m_stage != nullptr)
        m_stage->WakeViews();
}

void CZuItem::FadeOut(int ms) noexcept
{
    if (ms <= 0 || !m_visible) {
        SetVisible(false);
        return;
    }
    // Starts from the depth reached so far, so fading out in the middle of a fade-in doesn't jump
    // to full depth.
    m_fadeFrom = m_depth;
    m_fadeTotal = ms;
    m_fadeDone = 0;
    m_fadingOut = true;
    if (m_stage != nullptr)
        m_stage->WakeViews();
}

// The timers run before the fade, so a fade started by a tick already gets this step's ms:
// FadeIn(1000) from a timer in a 100 ms step stands at 100 ms when the call ends.
void CZuItem::AdvanceFade(int ms)
{
    StepMove(ms);
    if (ms > 0 && !m_timers.empty()) {
        // A copy of the list: a tick may end another timer of the item.
        const std::vector<CItemsTimer*> timers = m_timers;
        for (CItemsTimer* timer : timers)
            if (std::find(m_timers.begin(), m_timers.end(), timer) != m_timers.end())
                timer->Advance(ms);
    }
    if (m_fadeTotal > 0 && ms > 0) {
        m_fadeDone = std::min(m_fadeTotal, m_fadeDone + ms);
        if (m_fadingOut) {
            // From depth 200 with 25 of 100 ms done: 200 - 200 * 25 / 100 = 150.
            m_depth = static_cast<int>(m_fadeFrom - 1LL * m_fadeFrom * m_fadeDone / m_fadeTotal);
            if (m_fadeDone >= m_fadeTotal) {
                m_fadeTotal = 0;
                m_visible = false;
                // Full depth is restored once the item is hidden, so that a later SetVisible(true)
                // shows it fully.
                m_depth = 255;
            }
        } else {
            m_depth = static_cast<int>(255LL * m_fadeDone / m_fadeTotal);
            if (m_fadeDone >= m_fadeTotal)
                m_fadeTotal = 0;
        }
    }
    // A copy of the list: a timer may add or remove children.
    std::vector<CZuItem*> children;
    children.reserve(m_children.size());
    for (auto& child : m_children)
        children.push_back(child.get());
    // Each pointer is looked up in the live list before use, since an earlier child's timer may
    // have removed it. Children added by this item's own timers get this step; those added during
    // this loop wait for the next one.
    for (CZuItem* child : children)
        if (std::any_of(m_children.begin(), m_children.end(), [&](const auto& c) { return c.get() == child; }))
            child->AdvanceFade(ms);
}

// The child must not be null. It goes on top of its siblings and, with its whole subtree, takes
// over this item's stage, which may be null.
CZuItem* CZuItem::AddChild(std::unique_ptr<CZuItem> child)
{
    child->m_parent = this;
    child->AttachStage(m_stage);
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

// Compares addresses only, so the pointer is never followed and null simply gives false.
bool CZuItem::RemoveChild(const CZuItem* child)
{
    auto it = std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c.get() == child; });
    if (it == m_children.end())
        return false;
    // Out of the list before it goes: its destructor may remove siblings.
    std::unique_ptr<CZuItem> gone = std::move(*it);
    m_children.erase(it);
    gone.reset();
    return true;
}

bool CZuItem::ExistClassName(std::string_view wanted) const
{
    if (EqualsNoCase(className, wanted))
        return true;
    std::vector<std::string> names;
    GetClassNames(names);
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualsNoCase(n, wanted); });
}

bool CZuItem::Matches(std::string_view itemName, std::string_view itemClass) const noexcept
{
    // By the layout class alone: the program names some items of code alike with layout
    // items of a base class (the time line's ruler and the step's "Mark" button), so a
    // lookup by a base class would find the wrong one first.
    return EqualsNoCase(name, itemName) && (itemClass.empty() || EqualsNoCase(className, itemClass));
}

// Goes depth first from the bottom sibling: a match deep inside one child is found before a match
// in the next sibling.
CZuItem* CZuItem::SearchChildCItem(std::string_view itemName, std::string_view itemClass, bool recursive) const
{
    for (const auto& child : m_children) {
        if (child->Matches(itemName, itemClass))
            return child.get();
        if (recursive)
            if (CZuItem* found = child->SearchChildCItem(itemName, itemClass, true))
                return found;
    }
    return nullptr;
}

// Appends to out without clearing it, in the order SearchChildCItem visits.
void CZuItem::FindChildren(std::string_view itemName, std::string_view itemClass, bool recursive,
                           std::vector<CZuItem*>& out) const
{
    for (const auto& child : m_children) {
        if (child->Matches(itemName, itemClass))
            out.push_back(child.get());
        if (recursive)
            child->FindChildren(itemName, itemClass, true, out);
    }
}

CZuRect CZuItem::StageRect() const noexcept
{
    CZuRect r = rect;
    // Whether an offset applies depends on the lower item of each pair, so the flag is set anew at
    // every level. An item at x 10 in a parent at 100 with offset -30 lands at 80, a pop-up at
    // 110.
    bool scrolled = !popup;
    for (const CZuItem* p = m_parent; p != nullptr; p = p->m_parent) {
        if (scrolled) {
            const CZuPoint offset = p->ChildOffset();
            r.x += offset.x;
            r.y += offset.y;
        }
        r.x += p->rect.x;
        r.y += p->rect.y;
        scrolled = !p->popup;
    }
    return r;
}

} // namespace platform::ui::stage

namespace platform::ui::stage {

CItemsTimer::CItemsTimer(CZuItem& host) : m_host(&host)
{
    host.m_timers.push_back(this);
}

CItemsTimer::~CItemsTimer()
{
    if (m_host != nullptr)
        std::erase(m_host->m_timers, this);
}

// Restarts the count even when the interval stays the same. A timer that has lost its host can't
// be started again.
void CItemsTimer::SetTimerInterval(int ms) noexcept
{
    m_interval = m_host != nullptr && ms > 0 ? ms : 0;
    m_elapsed = 0;
    if (m_interval > 0 && m_host->m_stage != nullptr)
        m_host->m_stage->WakeViews();
}

void CItemsTimer::Advance(int ms)
{
    if (m_interval <= 0)
        return;
    m_elapsed += ms;
    if (m_elapsed >= m_interval) {
        // A long step gives one tick, not several, and the remainder counts towards the next:
        // interval 100 with 90 elapsed and a step of 250 makes 340, so one tick and 40 left.
        // OnTimer comes last, so nothing of the timer is touched after a tick that changes or
        // deletes it.
        m_elapsed %= m_interval;
        OnTimer();
    }
}

} // namespace platform::ui::stage
