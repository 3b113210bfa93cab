/*
 * Keeps one rebar in step with the item's host, menu id and active state. The end of the layout
 * load picks out the two pictures, setting a host makes the rebar, and later builds and
 * activations push a freshly computed look into it. Pictures or colours changed in between show
 * only at the next push.
 */
#include "shell/stage/CZuItemMenuBar.h"

#include <cctype>
#include <cstdlib>

namespace {

bool SameNoCase(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

// "#rrggbb" as 0x00BBGGRR; the fallback for anything else.
uint32_t ParseColour(const std::string& text, uint32_t fallback)
{
    if (text.size() != 7 || text[0] != '#')
        return fallback;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str() + 1, &end, 16);
    // The parse must reach the seventh character: "#12x456" stops at the x and gives the fallback.
    if (end != text.c_str() + 7)
        return fallback;
    const auto rgb = static_cast<uint32_t>(value);
    // Red and blue change places: "#3C4E62" is read as 0x3C4E62 and returned as 0x624E3C.
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

} // namespace

void CZuItemMenuBar::OnXMLLoadEnd()
{
    for (const platform::ui::stage::CZuElement& element : elements) {
        if (!SameNoCase(element.name, "MenuBarBMP"))
            continue;
        // The text (or the file attribute) names the picture in the stage's data folder.
        const std::string file = element.text.empty() ? element.Attr("file") : element.text;
        if (SameNoCase(element.Attr("state"), "inactive"))
            m_inactivePicture = file;
        else
            m_activePicture = file;
    }
}

void CZuItemMenuBar::SetHost(Host* host)
{
    m_rebar.reset();
    m_host = host;
    if (m_host != nullptr)
        CreateMenuBar();
}

void CZuItemMenuBar::CreateMenuBar()
{
    // Counted before the host check, so a call without a host raises the count too.
    ++m_builds;
    if (m_host == nullptr)
        return;
    // The old rebar goes before the new one is made in its place.
    m_rebar.reset();
    m_rebar = m_host->CreateRebar(GetMenuID());
    if (m_rebar != nullptr)
        m_rebar->SetLook(CurrentLook());
}

CZuItemMenuBar::BarLook CZuItemMenuBar::CurrentLook() const
{
    BarLook look;
    const uint32_t colour = ParseColour(textColour, 0xFFFFFF);
    look.face = font.family;
    // The layout gives the font in points already.
    look.pointSize = font.size;
    if (m_active) {
        look.picture = m_activePicture;
        look.textColour = colour;
        look.background = 0x000000;
        look.hotBackground = 0x624E3C;
    } else {
        look.picture = m_inactivePicture;
        // The XOR flips each channel, so the white fallback 0xFFFFFF turns into black 0x000000 on
        // an inactive bar.
        look.textColour = colour ^ 0xFFFFFF;
        look.background = 0x807A74;
        look.hotBackground = 0x948E88;
    }
    return look;
}

void CZuItemMenuBar::SetActive(bool active)
{
    m_active = active;
    if (m_rebar != nullptr)
        m_rebar->SetLook(CurrentLook());
}

bool CZuItemMenuBar::PreTranslateKey(QObject* target, QEvent* event)
{
    return m_rebar != nullptr && m_rebar->HandleFrameMessage(target, event);
}
