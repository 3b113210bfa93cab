/*
 * Checks that the shipped text file covers the ids the program shows. The sources are scanned as
 * plain text for numbers in message calls and kText constants, the about dialog's computed ids are
 * added, and each id must then have a text in the loaded catalogue. Ids passed by name in a call
 * are not picked up there.
 */
#include "platform/ui/TextCatalogue.h"
#include "shell/common/ui/CAboutDlg1.h"
#include "shell/common/ui/TextIds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>

namespace {

// The number that follows `at` after blanks, if any.
bool NumberAt(const std::string& text, std::size_t at, uint32_t& value)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    std::size_t digits = at;
    // isdigit is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    // Nine digits at most, so the value fits: 999999999 is below the uint32_t limit.
    if (digits == at || digits - at > 9)
        return false;
    value = static_cast<uint32_t>(std::stoul(text.substr(at, digits - at)));
    return true;
}

// Every text id written as a number in a message call or a text constant of the sources.
std::set<uint32_t> TextIdsInSources()
{
    const char* const calls[] = {"ShowMessageId(", "LoadMessageText(", "ShowStringId(", "FormatMessageWith("};
    std::set<uint32_t> ids;
    const std::filesystem::path root(QVLD_SOURCE_DIR);
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name == "build" || name.front() == '.' || name == "data")) {
            // Without this the iterator would still descend into the skipped folder on its next
            // step.
            it.disable_recursion_pending();
            continue;
        }
        // Test sources are left out, since they use ids that have no text on purpose, such as
        // 999999.
        const std::string extension = it->path().extension().string();
        if (!it->is_regular_file() || (extension != ".cpp" && extension != ".h") ||
            it->path().string().find("/tests/") != std::string::npos)
            continue;
        std::ifstream in(it->path());
        std::stringstream content;
        content << in.rdbuf();
        const std::string text = content.str();
        uint32_t value = 0;
        for (const char* call : calls)
            for (std::size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1))
                if (NumberAt(text, at + std::strlen(call), value))
                    ids.insert(value);
        // Text constants: "constexpr uint32_t kText... = <number>".
        for (std::size_t at = text.find("constexpr uint32_t kText"); at != std::string::npos;
             at = text.find("constexpr uint32_t kText", at + 1)) {
            const std::size_t equals = text.find('=', at);
            const std::size_t lineEnd = text.find('\n', at);
            // The equals sign must be on the constant's own line. On a last line without a newline
            // lineEnd is npos, the largest value, so the comparison still holds.
            if (equals != std::string::npos && equals < lineEnd && NumberAt(text, equals + 1, value))
                ids.insert(value);
        }
    }
    return ids;
}

} // namespace

TEST(TextCatalogueData, EveryTextIdTheProgramUsesHasAText)
{
    platform::ui::CTextCatalogue catalogue;
    ASSERT_EQ(catalogue.LoadFile(std::filesystem::path(QVLD_DATA_DIR) / "Text" / "QVLDRes.txt"), S_OK);
    EXPECT_TRUE(catalogue.BadLines().empty()) << "first bad line " << catalogue.BadLines().front();

    std::set<uint32_t> ids = TextIdsInSources();
    // Guards against a scan that found nothing, which would let the loop below pass with little
    // checked.
    EXPECT_TRUE(ids.count(kTextFolderRefused) != 0) << "the scan finds the dialogs' own ids";
    // These ids are sums of a base and a control number, so the scan has no literal to find.
    for (const int control : CAboutDlg1::kColumnA)
        ids.insert(kAboutCreditTextBase + static_cast<uint32_t>(control));
    for (const int control : CAboutDlg1::kColumnB)
        ids.insert(kAboutCreditTextBase + static_cast<uint32_t>(control));
    for (const uint32_t id : ids)
        EXPECT_FALSE(catalogue.Text(id).empty()) << "no text for id " << id;
}
