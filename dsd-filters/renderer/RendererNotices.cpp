/*
 * Reads the driver and mixer names from the registry and decides when a first-run or failure
 * notice is due. Both notices take their words from one text catalogue and keep their memory under
 * the user's key, so it lasts from one run of the player to the next. A text value that is
 * missing, too long or of another type counts as absent.
 */
#include "dsd-filters/renderer/RendererNotices.h"

#include "model/helpers/SettingNames.h"
#include "platform/registry/Registry.h"
#include "platform/ui/TextCatalogue.h"

#include <iterator>
#include <vector>

namespace dsdfilters {
namespace {

using platform::RegistryHive;
using platform::RegistryKey;

std::optional<std::string> ReadText(RegistryHive hive, const char* key, const char* name, uint32_t limit)
{
    RegistryKey open;
    if (FAILED(RegistryKey::Open(hive, key, open)))
        return std::nullopt;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (FAILED(open.GetValue(name, type, data)) || type != platform::REG_SZ || data.size() >= limit)
        return std::nullopt;
    // The stored bytes may include a terminator, so the text is cut at the first null byte. The
    // limit counts the bytes before the cut.
    std::string text(data.begin(), data.end());
    if (const size_t end = text.find('\0'); end != std::string::npos)
        text.resize(end);
    return text;
}

std::optional<SNotice> Notice(uint32_t id, bool warning)
{
    const std::optional<std::string> path = ReadText(RegistryHive::LocalMachine, kFilterSettingsKey, "SatelliteDLLPath", 260);
    platform::ui::CTextCatalogue texts;
    // The catalogue is loaded anew for each notice, which is given only if the path, the file and
    // the wanted text can all be read.
    if (!path || FAILED(texts.LoadFile(*path)) || !texts.Has(id))
        return std::nullopt;
    return SNotice{warning, texts.Text(106), texts.Text(id)};
}

} // namespace

void UseSuiteSettings()
{
    (void)platform::SetRegistryFolderName(kSettingsFolder);
}

std::optional<std::string> AsioDriverName()
{
    // An empty user value still counts as read, so the machine's value is not consulted then.
    if (auto user = ReadText(RegistryHive::CurrentUser, kAsioSettingsKey, kCurrentASIODriverName, 128))
        return user;
    return ReadText(RegistryHive::LocalMachine, kAsioSettingsKey, kDefaultASIODriverName, 128);
}

std::string MixerName()
{
    return ReadText(RegistryHive::LocalMachine, kFilterSettingsKey, "DefaultMixerName", 260).value_or(kDefaultMixerName);
}

std::optional<SNotice> FirstRunNotice()
{
    RegistryKey key;
    std::vector<uint8_t> data;
    uint32_t type = 0;
    // Only the presence of the value matters, not its type or content.
    if (SUCCEEDED(RegistryKey::Open(RegistryHive::CurrentUser, kFilterSettingsKey, key)) &&
        SUCCEEDED(key.GetValue("AlreadyLoaded", type, data)))
        return std::nullopt;
    std::optional<SNotice> notice = Notice(107, false);
    if (SUCCEEDED(RegistryKey::Create(RegistryHive::CurrentUser, kFilterSettingsKey, key)))
        (void)key.SetValue("AlreadyLoaded", platform::REG_SZ, "Yes", 3);
    return notice;
}

std::optional<SNotice> FailureNotice(uint32_t now)
{
    RegistryKey key;
    bool show = true;
    if (SUCCEEDED(RegistryKey::Open(RegistryHive::CurrentUser, kFilterSettingsKey, key))) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (SUCCEEDED(key.GetValue("BeforeNotifyTime", type, data)) && type == platform::REG_DWORD && data.size() == 4) {
            // Lowest byte first, as written below: 1000 is stored as E8 03 00 00. The top byte is
            // widened before the shift because as an int it could reach the sign bit.
            const uint32_t before = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
            // Each failure renews the stored time, shown or not: after one at 1000, those at 1005
            // and 1010 stay silent, since 1010 is less than 1005 + 10, while one at 1020 shows.
            show = now >= before + 10u;
        }
    }
    std::optional<SNotice> notice = show ? Notice(105, true) : std::nullopt;
    if (SUCCEEDED(RegistryKey::Create(RegistryHive::CurrentUser, kFilterSettingsKey, key))) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(now), static_cast<uint8_t>(now >> 8),
                                  static_cast<uint8_t>(now >> 16), static_cast<uint8_t>(now >> 24)};
        (void)key.SetValue("BeforeNotifyTime", platform::REG_DWORD, bytes, 4);
    }
    return notice;
}

} // namespace dsdfilters
