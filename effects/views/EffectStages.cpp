/*
 * Creates the items of the two effect screens, supplies their texts and handles the commands that
 * end them or swap the connection icons. A stage's class factory tries the program's factory or
 * the kit's first and the effect views last. Texts come from a replaceable source or the
 * catalogue, then from a built-in table, and can have arguments filled in. The factory maker and
 * the text source are shared by all stages; a change to either affects only factories made and
 * texts fetched afterwards.
 */
#include "effects/views/EffectStages.h"

#include "effects/views/CLDViewEffectOfflineMain.h"
#include "effects/views/CLDViewEffectRealtimeListView.h"
#include "effects/views/CLDViewEffectRealtimeMain.h"
#include "platform/module/Module.h"
#include "platform/ui/TextCatalogue.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace effectviews {

using namespace platform::ui::stage;

namespace {

FactoryMaker& ProgramFactoryMaker()
{
    // A function-local static is constructed on first use, so the maker can be set even during
    // another file's static initialisation.
    static FactoryMaker maker;
    return maker;
}

// The program's factory (when set) or the kit's, then the effect views.
class CEffectViewFactory final : public CZuClassFactory {
public:
    CEffectViewFactory(CZuStage* stage, std::unique_ptr<CZuClassFactory> inner)
        : CZuClassFactory(stage), m_inner(std::move(inner))
    {
    }
    std::unique_ptr<CZuItem> NewItem(std::string_view className) override
    {
        // With an inner factory the base class is not asked at all; its own NewItem serves only
        // when m_inner is null. Whatever this step creates wins over the names below.
        if (std::unique_ptr<CZuItem> item = m_inner ? m_inner->NewItem(className) : CZuClassFactory::NewItem(className))
            return item;
        if (EqualsNoCase(className, "CZuItemToolTipButton"))
            return std::make_unique<CZuItemToolTipButton>();
        return NewEffectViewItem(className, GetZuStage());
    }

private:
    std::unique_ptr<CZuClassFactory> m_inner;
};

std::function<std::string(uint32_t)>& TextSource()
{
    static std::function<std::string(uint32_t)> source;
    return source;
}

// Texts of these screens when the catalogue has none.
const std::map<uint32_t, std::string>& FallbackTexts()
{
    static const std::map<uint32_t, std::string> texts = {
        {7013, "Save"},
        {7014, "Delete"},
        {7015, "(Add an effect)"},
        {7016, "A preset named \"%s\" exists. Replace \"%s\"?"},
        {61002, "Delete the selected preset?"},
        {15501, "Effect slot %d"},
        {15502, "Switch the effect of slot %d on or off"},
        {15505, "Real-time effects: %s"},
        {15506, "Real-time effects of the 2-channel master"},
        {15507, "Real-time effects of the 6-channel master"},
    };
    return texts;
}

} // namespace

void SetEffectStageFactoryMaker(FactoryMaker maker)
{
    ProgramFactoryMaker() = std::move(maker);
}

std::unique_ptr<CZuItem> NewEffectViewItem(std::string_view className, CZuStage* stage)
{
    if (EqualsNoCase(className, "CLDViewEffectRealtimeMain"))
        return std::make_unique<CLDViewEffectRealtimeMain>(stage);
    if (EqualsNoCase(className, "CLDViewEffectOfflineMain"))
        return std::make_unique<CLDViewEffectOfflineMain>(stage);
    if (EqualsNoCase(className, "CLDViewEffectRealtimeListView"))
        return std::make_unique<CLDViewEffectRealtimeListView>(stage);
    return nullptr;
}

void SetViewTextSource(std::function<std::string(uint32_t)> source)
{
    TextSource() = std::move(source);
}

std::string ViewText(uint32_t id)
{
    std::string text;
    // A set source replaces the catalogue entirely: the file is not consulted even for ids the
    // source leaves empty. Those go straight to the fallback table, and an id missing there too
    // yields an empty string.
    if (TextSource()) {
        text = TextSource()(id);
    } else {
        static std::once_flag once;
        static platform::ui::CTextCatalogue catalogue;
        // Loaded once, at the first lookup made without a source. The result is ignored because
        // empty texts are replaced below.
        std::call_once(once, [] { (void)catalogue.LoadFile(platform::ProgramFolder() / "Text" / "QVLDRes.txt"); });
        text = catalogue.Text(id);
    }
    if (text.empty())
        if (auto it = FallbackTexts().find(id); it != FallbackTexts().end())
            text = it->second;
    return text;
}

namespace {

// Formats one argument into a text of the catalogue: only its first conversion is
// filled, and only when it is of the argument's kind; anything else is shown as is.
template <class T>
std::string FormatOne(const std::string& format, T argument, char kind)
{
    // For "Effect slot %d" and 3, at is 12 and end stops at 13 on the 'd', so "%d" is formatted
    // and the result is "Effect slot 3".
    const size_t at = format.find('%');
    if (at == std::string::npos)
        return format;
    size_t end = at + 1;
    while (end < format.size() && std::string_view("0123456789-+ .").find(format[end]) != std::string_view::npos)
        ++end;
    // The text comes from outside the code, and a conversion that doesn't match the argument's
    // type would be undefined behaviour in snprintf.
    if (end >= format.size() || format[end] != kind)
        return format;
    const std::string conversion = format.substr(at, end - at + 1);
    char buffer[512];
    // Only the conversion goes through the buffer, so a long argument is cut to 511 characters
    // while the surrounding text stays whole.
    std::snprintf(buffer, sizeof buffer, conversion.c_str(), argument);
    return format.substr(0, at) + buffer + format.substr(end + 1);
}

} // namespace

std::string FormatText(uint32_t id, const std::string& argument)
{
    return FormatOne(ViewText(id), argument.c_str(), 's');
}

std::string FormatText(uint32_t id, int argument)
{
    return FormatOne(ViewText(id), argument, 'd');
}

std::string FormatText(uint32_t id, const std::string& first, const std::string& second)
{
    // The inner call uses up the first conversion, so the outer one finds the next: text 7016 with
    // "Hall" twice gives: A preset named "Hall" exists. Replace "Hall"?
    return FormatOne(FormatOne(ViewText(id), first.c_str(), 's'), second.c_str(), 's');
}

std::unique_ptr<CZuClassFactory> CZuStageEffectBase::CreateClassFactory()
{
    // A maker may also return null; the factory then falls back to the kit's items.
    return std::make_unique<CEffectViewFactory>(this, ProgramFactoryMaker() ? ProgramFactoryMaker()(this) : nullptr);
}

void CZuStageEffectBase::OnCreateEnd()
{
    CreateSceneChanger().Init();
}

bool CZuStageRealtimeEffect::OnCommand(const CZuCommand& command)
{
    if (EqualsNoCase(command.group, "Application") && EqualsNoCase(command.name, "AppClose")) {
        if (m_controller != nullptr)
            (void)m_controller->HidePropertyWindows(m_chain);
        // Any text other than "OK", in whatever case, ends the screen as cancelled.
        if (GetHost() != nullptr)
            GetHost()->EndScreen(EqualsNoCase(command.texts[0], "OK"));
        return true;
    }
    if (EqualsNoCase(command.group, "MultiConnect") && EqualsNoCase(command.name, "Change")) {
        // "Show" is matched with exact case and anything else counts as hide. The two icons get
        // opposite visibility, and one the layout lacks is skipped.
        const bool show = command.texts[0] == "Show";
        if (CZuItem* close = FindItem("ConnectButtonCloseIcon"))
            close->SetVisible(show);
        if (CZuItem* open = FindItem("ConnectButtonOpenIcon"))
            open->SetVisible(!show);
        return true;
    }
    return CZuStage::OnCommand(command);
}

bool CZuStageOfflineEffect::OnCommand(const CZuCommand& command)
{
    // The group is not checked. Without a host both names pass on to the base stage.
    if ((command.name == "Ok" || command.name == "Cancel") && GetHost() != nullptr) {
        GetHost()->EndScreen(command.name == "Ok");
        return true;
    }
    return CZuStage::OnCommand(command);
}

} // namespace effectviews
