/*
 * Builds item trees from an XML layout, one global root plus one root per scene, and then runs
 * them: hit tests, mouse capture, commands and time. CreateFromText parses the text and a
 * LayoutReader fills the trees; the scene changer decides which scene root counts as shown, and
 * the hit tests follow it. Posted commands wait in m_posted until AdvanceTime delivers them, and
 * DispatchCommand offers a command to the observers before the stage handles it itself. Hot,
 * captured and queued items are raw pointers, so ForgetItem has to run before such an item is
 * deleted.
 */
#include "platform/ui/stage/CZuStage.h"

#include "platform/ui/stage/CZuKitItems.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace platform::ui::stage {

namespace {

// Makes the keys of images, textByMode and element attributes, so a lookup there needs lower case.
std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The pointer belongs to the document and dies with it. An attribute that is present but empty
// gives "", not the fallback.
const char* Attr(const pugi::xml_node& node, std::string_view name, const char* fallback = "")
{
    for (const pugi::xml_attribute& a : node.attributes())
        if (EqualsNoCase(a.name(), name))
            return a.value();
    return fallback;
}

bool HasAttr(const pugi::xml_node& node, std::string_view name)
{
    for (const pugi::xml_attribute& a : node.attributes())
        if (EqualsNoCase(a.name(), name))
            return true;
    return false;
}

// Commas and spaces both separate, and a run of them makes no empty part: "a, b" gives "a" and
// "b".
std::vector<std::string> SplitList(std::string_view text)
{
    std::vector<std::string> out;
    std::string part;
    for (char c : text) {
        if (c == ',' || c == ' ') {
            if (!part.empty())
                out.push_back(std::move(part));
            // A moved-from string has an unspecified value, so it is cleared before the next part
            // is collected.
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        out.push_back(std::move(part));
    return out;
}

// A part that is not a number counts as 0 and keeps its place: "5,x,7" gives 5, 0, 7.
std::vector<int> IntList(std::string_view text)
{
    std::vector<int> out;
    for (const std::string& p : SplitList(text))
        out.push_back(static_cast<int>(std::strtol(p.c_str(), nullptr, 10)));
    return out;
}

bool IsTrue(const char* text) { return EqualsNoCase(text, "true") || EqualsNoCase(text, "1"); }

} // namespace

struct LayoutReader {
    CZuStage& stage;
    CZuClassFactory& factory;

    std::unique_ptr<CZuItem> ReadItem(const pugi::xml_node& node, CZuItem& parent)
    {
        const std::string cls = Attr(node, "class", "CZuItemPlain");
        std::unique_ptr<CZuItem> item = factory.NewItem(cls);
        // A class the factory does not make is asked of the parent and then of each ancestor, so a
        // container can supply its own child classes. If none makes it, the entry and everything
        // below it are skipped with a warning.
        for (CZuItem* owner = &parent; !item && owner != nullptr; owner = owner->GetParent())
            item = owner->NewChildItem(cls);
        if (!item) {
            stage.Warn("stage: no item class \"" + cls + "\" for item \"" + Attr(node, "name") + "\"");
            return nullptr;
        }
        item->className = cls;
        item->AttachStage(&stage);
        // The parent takes ownership before Apply runs, so nested items can climb the parent chain
        // for their classes and OnXMLLoadEnd finds the item in its tree.
        CZuItem* raw = parent.AddChild(std::move(item));
        Apply(node, *raw);
        return nullptr;
    }

    // Reads an entry's attributes and children into the item, then tells it.
    void Apply(const pugi::xml_node& node, CZuItem& item)
    {
        CZuItem* raw = &item;
        // Attributes the entry leaves out keep the item's present value, which matters when
        // LoadItemLayout applies an entry to an existing item.
        if (HasAttr(node, "name"))
            raw->name = Attr(node, "name");
        const std::vector<int> r = IntList(Attr(node, "rect"));
        // Anything but four numbers leaves the rect as it was. "10,20,-5,30" is stored as 10, 20,
        // 0, 30.
        if (r.size() == 4)
            raw->rect = {r[0], r[1], std::max(0, r[2]), std::max(0, r[3])};
        if (HasAttr(node, "modes"))
            raw->sceneModes = SplitList(Attr(node, "modes"));
        if (HasAttr(node, "mode"))
            raw->SetMode(Attr(node, "mode"));
        if (HasAttr(node, "fill"))
            raw->fill = Attr(node, "fill");
        if (HasAttr(node, "border"))
            raw->border = Attr(node, "border");
        if (HasAttr(node, "textColour"))
            raw->textColour = Attr(node, "textColour");
        if (HasAttr(node, "text"))
            raw->SetText(Attr(node, "text"));
        if (HasAttr(node, "visible"))
            raw->SetVisible(IsTrue(Attr(node, "visible")));
        if (HasAttr(node, "enabled"))
            raw->SetEnable(IsTrue(Attr(node, "enabled")));
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() != pugi::node_element)
                continue;
            const std::string_view tag = child.name();
            if (EqualsNoCase(tag, "Item")) {
                ReadItem(child, *raw);
            } else if (EqualsNoCase(tag, "Image")) {
                raw->images[Lower(Attr(child, "mode"))] = Attr(child, "file");
            } else if (EqualsNoCase(tag, "Text")) {
                raw->textByMode[Lower(Attr(child, "mode"))] = Attr(child, "value");
            } else if (EqualsNoCase(tag, "Font")) {
                raw->font.family = Attr(child, "family", "Sans");
                // Text without a number reads as 0 and is raised to 4; 200 is cut to 96.
                raw->font.size = std::clamp(static_cast<int>(std::strtol(Attr(child, "size", "10"), nullptr, 10)), 4, 96);
                raw->font.bold = IsTrue(Attr(child, "bold"));
            } else if (EqualsNoCase(tag, "Command")) {
                CZuCommand c;
                c.group = Attr(child, "group");
                c.name = Attr(child, "name");
                c.texts = {Attr(child, "text1"), Attr(child, "text2"), Attr(child, "text3")};
                c.ints = IntList(Attr(child, "ints"));
                c.reals = {std::strtod(Attr(child, "real1", "0"), nullptr), std::strtod(Attr(child, "real2", "0"), nullptr)};
                raw->commands.push_back(std::move(c));
            } else {
                // An unknown tag is no error: it is kept, in time for the item's class to read it
                // in OnXMLLoadEnd.
                raw->elements.push_back(Element(child));
            }
        }
        // Comes after the whole subtree is read, so children get this call before their parent.
        raw->OnXMLLoadEnd();
    }

    // Copies the node and its subtree into values that outlive the document. The raw XML is kept
    // too, because LoadItemLayout parses it again.
    static CZuElement Element(const pugi::xml_node& node)
    {
        CZuElement e;
        e.name = node.name();
        for (const pugi::xml_attribute& a : node.attributes())
            e.attributes[Lower(a.name())] = a.value();
        e.text = node.child_value();
        for (const pugi::xml_node& child : node.children())
            if (child.type() == pugi::node_element)
                e.children.push_back(Element(child));
        std::ostringstream xml;
        node.print(xml, "", pugi::format_raw);
        e.xml = xml.str();
        return e;
    }
};

// Each call restarts the count, even with the same interval; 0 or less stops the timer.
void CZuStageTimer::SetInterval(int intervalMs) noexcept
{
    m_interval = std::max(0, intervalMs);
    m_elapsed = 0;
    if (m_interval > 0)
        m_stage.WakeViews();
}

void CZuStageTimer::Advance(int ms)
{
    if (m_interval <= 0 || m_notify == nullptr)
        return;
    m_elapsed += ms;
    // One long step may notify several times: with an interval of 100, Advance(250) from zero
    // calls twice and leaves 50. The interval is tested on each turn because OnNotify may stop the
    // timer through SetInterval.
    while (m_interval > 0 && m_elapsed >= m_interval) {
        m_elapsed -= m_interval;
        m_notify->OnNotify(*this);
    }
}

CZuStage::CZuStage() : m_global(std::make_unique<CZuItemPlain>())
{
    m_global->AttachStage(this);
}

CZuStage::~CZuStage()
{
    // Items may unregister as observers while they go: they go first.
    m_scenes.clear();
    m_global.reset();
    m_capture = nullptr;
    m_posted.clear();
}

void CZuStage::Warn(const std::string& text)
{
    m_warnings.push_back(text);
    if (m_trace)
        m_trace(0, text);
}

HRESULT CZuStage::Create(const std::filesystem::path& layout, const std::filesystem::path& imageFolder)
{
    pugi::xml_document doc;
    if (!doc.load_file(layout.c_str())) {
        Warn("stage: cannot read layout " + layout.string());
        return E_FAIL;
    }
    // Back to text, so that files and strings share the one path through CreateFromText.
    std::ostringstream text;
    doc.save(text);
    return CreateFromText(text.str(), imageFolder);
}

HRESULT CZuStage::CreateFromText(std::string_view xml, const std::filesystem::path& imageFolder)
{
    // The old content goes before the new text is checked, so a failed load leaves no items, not
    // the previous ones.
    Destroy();
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) {
        Warn("stage: the layout is not well-formed XML");
        return E_FAIL;
    }
    pugi::xml_node root;
    // The loop does not stop at a match: of several Stage elements the last is used.
    for (const pugi::xml_node& n : doc.children())
        if (n.type() == pugi::node_element && EqualsNoCase(n.name(), "Stage"))
            root = n;
    if (!root) {
        Warn("stage: the layout has no Stage element");
        return E_FAIL;
    }
    m_dataPath = imageFolder;
    // A missing width is 1280; "abc" reads as 0 and becomes 1.
    m_width = std::clamp(static_cast<int>(std::strtol(Attr(root, "width", "1280"), nullptr, 10)), 1, 16384);
    m_height = std::clamp(static_cast<int>(std::strtol(Attr(root, "height", "800"), nullptr, 10)), 1, 16384);
    if (HasAttr(root, "background"))
        m_background = Attr(root, "background");
    if (!m_factory)
        m_factory = CreateClassFactory();
    LayoutReader reader{*this, *m_factory};
    for (const pugi::xml_node& node : root.children()) {
        if (node.type() != pugi::node_element)
            continue;
        if (EqualsNoCase(node.name(), "Item")) {
            reader.ReadItem(node, *m_global);
        } else if (EqualsNoCase(node.name(), "Scene")) {
            // The scene joins m_scenes only after its items are read, so SceneOf gives null for
            // them during OnXMLLoadEnd. Moving the scene later does not move its root, so the
            // items' parent links hold.
            CZuScene scene;
            scene.name = Attr(node, "name");
            scene.root = std::make_unique<CZuItemPlain>();
            scene.root->AttachStage(this);
            for (const pugi::xml_node& child : node.children()) {
                if (child.type() != pugi::node_element)
                    continue;
                if (EqualsNoCase(child.name(), "Mode"))
                    scene.modes.emplace_back(Attr(child, "name"));
                else if (EqualsNoCase(child.name(), "Item"))
                    reader.ReadItem(child, *scene.root);
            }
            // A rejected scene takes the items already built for it along, while the other scenes
            // still load.
            if (scene.name.empty() || FindScene(scene.name) != nullptr) {
                Warn("stage: scene without a name or named twice");
                continue;
            }
            m_scenes.push_back(std::move(scene));
        }
    }
    if (m_scenes.empty()) {
        Warn("stage: the layout has no scene");
        Destroy();
        return E_FAIL;
    }
    OnXMLLoadEnd();
    OnCreateEnd();
    return S_OK;
}

// The top element's tag is not checked: its attributes and children go to the given item, and no
// new item is made for it.
HRESULT CZuStage::LoadItemLayout(CZuItem& item, const CZuElement& node)
{
    pugi::xml_document doc;
    if (node.xml.empty() || !doc.load_buffer(node.xml.data(), node.xml.size()) || !doc.first_child())
        return E_FAIL;
    if (!m_factory)
        m_factory = CreateClassFactory();
    item.AttachStage(this);
    LayoutReader reader{*this, *m_factory};
    reader.Apply(doc.first_child(), item);
    return S_OK;
}

// OnDestroy is called while the items still exist, and only if there are any. m_global is
// replaced, not left null, since the searches and hit tests use it unchecked. An existing scene
// changer is replaced too, so references to it end here and the new one needs its view and first
// scene set again.
void CZuStage::Destroy()
{
    if (!m_scenes.empty() || !m_global->Children().empty())
        OnDestroy();
    m_scenes.clear();
    m_global = std::make_unique<CZuItemPlain>();
    m_global->AttachStage(this);
    if (m_sceneChanger)
        m_sceneChanger = std::make_unique<CZuSceneChanger>(*this);
}

std::unique_ptr<CZuClassFactory> CZuStage::CreateClassFactory()
{
    return std::make_unique<CZuClassFactory>(this);
}

// The result points into the m_scenes vector, so it must not be kept across a reload.
const CZuScene* CZuStage::FindScene(std::string_view name) const
{
    for (const CZuScene& s : m_scenes)
        if (EqualsNoCase(s.name, name))
            return &s;
    return nullptr;
}

// Made on first use. Until it exists and has a current scene, IsShown is false for every scene
// item.
CZuSceneChanger& CZuStage::CreateSceneChanger()
{
    if (!m_sceneChanger)
        m_sceneChanger = std::make_unique<CZuSceneChanger>(*this);
    return *m_sceneChanger;
}

CZuItem* CZuStage::FindItem(std::string_view name, std::string_view className) const
{
    if (CZuItem* found = m_global->SearchChildCItem(name, className, true))
        return found;
    for (const CZuScene& s : m_scenes)
        if (CZuItem* found = s.root->SearchChildCItem(name, className, true))
            return found;
    return nullptr;
}

std::vector<CZuItem*> CZuStage::SearchItem(std::string_view name, std::string_view className) const
{
    std::vector<CZuItem*> out;
    m_global->FindChildren(name, className, true, out);
    for (const CZuScene& s : m_scenes)
        s.root->FindChildren(name, className, true, out);
    return out;
}

// Climbs to the topmost item and compares it with the scene roots; null means the item is global
// or in no scene's tree.
const CZuScene* CZuStage::SceneOf(const CZuItem& item) const
{
    const CZuItem* top = &item;
    while (top->GetParent() != nullptr)
        top = top->GetParent();
    for (const CZuScene& s : m_scenes)
        if (s.root.get() == top)
            return &s;
    return nullptr;
}

bool CZuStage::InSceneModes(const CZuItem& item, const CZuScene& scene) const
{
    if (item.sceneModes.empty())
        return true;
    // Without a scene changer no mode can have been set, so the first one counts, as in GetMode.
    const std::string mode = m_sceneChanger ? m_sceneChanger->GetMode(scene.name)
                                            : (scene.modes.empty() ? std::string() : scene.modes.front());
    return std::any_of(item.sceneModes.begin(), item.sceneModes.end(),
                       [&](const std::string& m) { return EqualsNoCase(m, mode); });
}

bool CZuStage::IsShown(const CZuItem& item) const
{
    const CZuScene* scene = SceneOf(item);
    if (scene != nullptr && (!m_sceneChanger || !EqualsNoCase(scene->name, m_sceneChanger->GetCurrentScene())))
        return false;
    // The walk stops short of the root, whose own visibility is not tested. Global items have no
    // scene and depend on IsVisible alone.
    for (const CZuItem* p = &item; p != nullptr && p->GetParent() != nullptr; p = p->GetParent()) {
        if (!p->IsVisible())
            return false;
        // Scene modes hold at every level, so a view may group the items of several modes.
        if (scene != nullptr && !InSceneModes(*p, *scene))
            return false;
    }
    return true;
}

CZuItem* CZuStage::ItemAtIn(const CZuItem& parent, int x, int y) const
{
    const auto& children = parent.Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CZuItem& child = **it;
        // A child that does not contain the point ends the search of its whole branch, so items
        // reaching beyond their parent are not found there, unlike in MouseItemAt.
        if (!IsShown(child) || !child.StageRect().Contains(x, y))
            continue;
        if (CZuItem* inner = ItemAtIn(child, x, y))
            return inner;
        // Other items are passed over, and the search goes on to what lies below them.
        if (child.IsEnabled() && (!child.commands.empty() || child.GetLook() == CZuItem::Look::CheckBox))
            return &child;
    }
    return nullptr;
}

CZuItem* CZuStage::ItemAt(int x, int y) const
{
    if (m_sceneChanger)
        if (const CZuScene* scene = FindScene(m_sceneChanger->GetCurrentScene()))
            if (CZuItem* hit = ItemAtIn(*scene->root, x, y))
                return hit;
    return ItemAtIn(*m_global, x, y);
}

CZuItem* CZuStage::MouseItemAt(int x, int y) const
{
    // Topmost first: the last child is drawn last.
    std::function<CZuItem*(const CZuItem&)> at = [&](const CZuItem& parent) -> CZuItem* {
        // A clipping parent shows its map children only inside itself; pop-ups anywhere.
        const bool parentHit = !parent.ClipsChildren() || parent.StageRect().Contains(x, y);
        const auto& children = parent.Children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            CZuItem& child = **it;
            if (!IsShown(child) || (!parentHit && !child.popup))
                continue;
            // Children are tried before the child's own rectangle is tested, since they may lie on
            // top of it or outside it.
            if (CZuItem* inner = at(child))
                return inner;
            if (child.StageRect().Contains(x, y) && child.IsEnabled() && child.WantsMouse())
                return &child;
        }
        return nullptr;
    };
    // The shown scene is asked first, so it wins over a global item at the same point.
    if (m_sceneChanger)
        if (const CZuScene* scene = FindScene(m_sceneChanger->GetCurrentScene()))
            if (CZuItem* hit = at(*scene->root))
                return hit;
    return at(*m_global);
}

CZuMouse CZuStage::MouseFor(const CZuItem& item, int x, int y)
{
    // For an item at 100,50 the stage point 130,70 becomes 30,20 inside the item; handlers get
    // both.
    const CZuRect r = item.StageRect();
    return {{x - r.x, y - r.y}, {x, y}};
}

void CZuStage::MouseDown(int x, int y)
{
    // A press that never saw its release gives up its capture first, so the old item hears
    // OnCaptureLost before the new press.
    ReleaseCapture();
    CZuItem* item = MouseItemAt(x, y);
    if (item == nullptr)
        return;
    // Set before the handler runs, so that OnMouseDown can already end the capture.
    m_capture = item;
    item->OnMouseDown(MouseFor(*item, x, y));
}

void CZuStage::MouseMove(int x, int y)
{
    if (m_capture == nullptr) {
        m_hot = MouseItemAt(x, y);
        return;
    }
    // While captured, no other item can become hot, and the holder gets moves even outside its
    // rectangle.
    m_hot = m_capture->StageRect().Contains(x, y) ? m_capture : nullptr;
    m_capture->OnMouseMove(MouseFor(*m_capture, x, y));
}

void CZuStage::MouseUp(int x, int y)
{
    CZuItem* item = m_capture;
    if (item == nullptr)
        return;
    // Worked out before OnMouseUp, which may remove the item. Afterwards m_capture is compared
    // first, and the item is touched only if it still holds the capture.
    const CZuMouse mouse = MouseFor(*item, x, y);
    item->OnMouseUp(mouse);
    // The handlers may have ended the capture or removed the item.
    if (m_capture == item && item->StageRect().Contains(x, y))
        item->OnClickAt(mouse);
    // An ordinary click therefore ends with OnCaptureLost too, after OnClickAt.
    if (m_capture == item)
        ReleaseCapture();
}

void CZuStage::ReleaseCapture()
{
    CZuItem* item = m_capture;
    // Cleared before the call, so a handler that calls ReleaseCapture again finds nothing to
    // release and does not recurse.
    m_capture = nullptr;
    if (item != nullptr)
        item->OnCaptureLost();
}

void CZuStage::RightDown(int x, int y)
{
    if (CZuItem* item = MouseItemAt(x, y))
        item->OnRightDown(MouseFor(*item, x, y));
}

void CZuStage::DoubleClick(int x, int y)
{
    if (CZuItem* item = MouseItemAt(x, y))
        item->OnDoubleClick(MouseFor(*item, x, y));
}

void CZuStage::ContextMenu(int x, int y)
{
    if (CZuItem* item = MouseItemAt(x, y))
        item->OnContextMenu(MouseFor(*item, x, y));
}

void CZuStage::PostItemCommand(CZuItem* sender, CZuCommand command)
{
    if (sender != nullptr) {
        m_posted.emplace_back(sender, std::move(command));
        WakeViews();
    }
}

void CZuStage::DeliverPostedCommands()
{
    // A handler that advances time comes back in here while the outer loop still runs; the inner
    // call leaves the queue to it.
    if (m_delivering)
        return;
    m_delivering = true;
    // Commands posted by a handler land in m_posted and wait for the next delivery, so items that
    // keep posting cannot hold this loop forever.
    m_inDelivery = std::move(m_posted);
    m_posted.clear();
    // A command handled now may delete a later sender: ForgetItem clears its entry.
    for (size_t i = 0; i < m_inDelivery.size(); ++i) {
        CZuItem* sender = m_inDelivery[i].first;
        if (sender == nullptr)
            continue;
        const CZuCommand command = m_inDelivery[i].second;
        m_inDelivery[i].first = nullptr;
        sender->SendCommand(command);
    }
    m_inDelivery.clear();
    m_delivering = false;
}

void CZuStage::ForgetItem(const CZuItem* item) noexcept
{
    if (m_capture == item)
        m_capture = nullptr;
    if (m_hot == item)
        m_hot = nullptr;
    // Entries in delivery are only nulled: erasing would shift those the index in
    // DeliverPostedCommands has yet to reach. Waiting entries have no such reader and are erased.
    for (auto& entry : m_inDelivery)
        if (entry.first == item)
            entry.first = nullptr;
    for (auto& entry : m_posted)
        if (entry.first == item)
            entry.first = nullptr;
    std::erase_if(m_posted, [](const auto& entry) { return entry.first == nullptr; });
}

void CZuStage::AddCommandObserver(std::string_view group, CZuCommandObserver* observer)
{
    // The pointer is not owned, so an observer has to be removed before it is deleted. One
    // observer may join several groups; RemoveCommandObserver drops all its entries.
    if (observer != nullptr)
        m_observers.emplace_back(std::string(group), observer);
}

void CZuStage::RemoveCommandObserver(CZuCommandObserver* observer)
{
    std::erase_if(m_observers, [&](const auto& entry) { return entry.second == observer; });
}

void CZuStage::DispatchCommand(const CZuCommand& command)
{
    // A copy: an observer may register or remove observers while handling.
    const auto observers = m_observers;
    // Observers of the command's own group come first, then those registered with "", in order of
    // registration within each pass. The first to return true ends it, and the stage's own
    // OnCommand runs only if none did.
    for (const bool anyGroup : {false, true})
        for (const auto& [group, observer] : observers)
            if ((anyGroup ? group.empty() : (!group.empty() && EqualsNoCase(group, command.group))) &&
                observer->OnCommand(command))
                return;
    (void)OnCommand(command);
}

bool CZuStage::OnCommand(const CZuCommand& command)
{
    if (!EqualsNoCase(command.group, "SceneChange") || !EqualsNoCase(command.name, "Change"))
        return false;
    CZuSceneChanger& changer = CreateSceneChanger();
    // The texts "Mode", "Edit", "" set mode Edit on the current scene; "Scene", "Main" changes to
    // scene Main.
    if (EqualsNoCase(command.texts[0], "Scene"))
        changer.ChangeScene(command.texts[1]);
    else if (EqualsNoCase(command.texts[0], "Mode"))
        changer.ChangeMode(command.texts[1], command.texts[2]);
    // The command counts as handled even when the changer refused it or the first text is neither
    // word.
    return true;
}

void CZuStage::CreateTimer(CZuStageTimer::CNotify* notify)
{
    m_timer = std::make_unique<CZuStageTimer>(notify, *this);
}

// Fades and moves run on in every scene; an item's timer counts in the scene shown (a
// blinking cursor of another step need not keep the view's clock going).
static bool ItemNeedsTime(const CZuItem& item, bool timers)
{
    if (item.IsFading() || item.IsMoving() || (timers && item.HasRunningTimer()))
        return true;
    return std::any_of(item.Children().begin(), item.Children().end(),
                       [timers](const auto& child) { return ItemNeedsTime(*child, timers); });
}

bool CZuStage::NeedsTime() const
{
    // A posted command needs time as well, since AdvanceTime is what delivers it.
    if (!m_posted.empty() || (m_timer && m_timer->GetInterval() > 0) || ItemNeedsTime(*m_global, true))
        return true;
    // With no current scene this is empty and matches no scene, so only fades and moves count in
    // the scenes.
    const std::string shown = m_sceneChanger != nullptr ? m_sceneChanger->GetCurrentScene() : std::string();
    return std::any_of(m_scenes.begin(), m_scenes.end(),
                       [&](const CZuScene& s) { return ItemNeedsTime(*s.root, EqualsNoCase(s.name, shown)); });
}

void CZuStage::AdvanceTime(int ms)
{
    if (ms <= 0)
        return;
    // Commands go first, so a fade started by one already gets this step. Hidden scenes advance
    // too, and the stage timer comes last.
    DeliverPostedCommands();
    m_global->AdvanceFade(ms);
    for (const CZuScene& s : m_scenes)
        s.root->AdvanceFade(ms);
    if (m_timer)
        m_timer->Advance(ms);
}

} // namespace platform::ui::stage
