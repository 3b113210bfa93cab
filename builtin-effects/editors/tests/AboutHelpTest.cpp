// The help pages of the 5.1 equaliser's and the restorer's title strips: each opens its
// own page (the Japanese one when asked) below the help folder, or says that it is missing.
#include "builtin-effects/editors/CBuiltinEditor.h"
#include "builtin-effects/editors/CEqResponseGraph.h"
#include "builtin-effects/editors/CRestorerEditor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace builtin::editors {
namespace {

// Each table row runs the same two steps: ask for a page that does not exist yet, then create it
// and ask again. Every row makes only its own page, so the Japanese one is still missing when its
// turn comes, although its folder is there.
TEST(AboutHelp, EachTitleStripOpensItsOwnPageOrSaysItIsMissing)
{
    const char* tmp = std::getenv("QVLD_TEST_TMP");
    // The process id gives each running copy of the test program its own folder; /tmp serves when
    // the variable is unset.
    const std::filesystem::path root =
        std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / ("about-help-" + std::to_string(::getpid()));
    // The folder, opener and message shower are set globally, not on an editor, which is why
    // OpenHelp works here through plain function pointers.
    SetBuiltinHelpFolder(root.string());
    std::vector<std::string> opened, messages;
    SetBuiltinHelpOpener([&](const std::string& p) { opened.push_back(p); });
    SetBuiltinMessageShower([&](const std::string& t, const std::string& c) { messages.push_back(c + ":" + t); });
    struct Case {
        void (*open)(bool japanese);
        bool japanese;
        const char* page;
    };
    const Case cases[] = {
        {&CEq51AboutControl::OpenHelp, false, "Plugins/QuenvarBrisholmMCEQ/Quenvar_Brisholm_5_Band_EQ_+_Filters.html"},
        {&CEq51AboutControl::OpenHelp, true, "Plugins/QuenvarBrisholmMCEQ/Quenvar_Brisholm_5_Band_EQ_+_Filters(Jap).html"},
        {&CRestorerAboutControl::OpenHelp, false, "Plugins/BrisholmRestorer/QuenvarBrisholmRestorer.html"},
        {&CRestorerAboutControl::OpenHelp, true, "Plugins/BrisholmRestorer/QuenvarBrisholmRestorer(Jap).html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const std::filesystem::path page = root / c.page;
        opened.clear();
        messages.clear();
        c.open(c.japanese);
        EXPECT_TRUE(opened.empty());
        EXPECT_EQ(messages, std::vector<std::string>{"Error:Could not open .chm help file: " + page.string() +
                                                     "\nHave you moved it?"});
        std::filesystem::create_directories(page.parent_path());
        // The temporary stream closes at the end of this statement, so the file exists before the
        // second call.
        std::ofstream(page) << "<html></html>";
        messages.clear();
        c.open(c.japanese);
        EXPECT_EQ(opened, std::vector<std::string>{page.string()});
        EXPECT_TRUE(messages.empty());
    }
    // Both callbacks hold references to the local vectors and must be removed before those go out
    // of scope.
    SetBuiltinHelpOpener(nullptr);
    SetBuiltinMessageShower(nullptr);
    SetBuiltinHelpFolder("");
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace builtin::editors
