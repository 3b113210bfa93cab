// The first start of the engines gives the ASIO driver set-up the machine's default
// ASIO driver where the user has chosen none, when the DSD engine knows that driver.

#include "shell/stage/CZuStageCustom.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "shell/controllers/tests/FakeProject.h"
#include "shell/stage/tests/StageFakes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Shared by the seeding of the user's choices and by StoredSheetValue, so both work on the same
// key.
constexpr const char* kDriverSheetSection = "Settings\\Play Record\\Audio Driver\\ASIO\\ASIO Property sheet dialog";

// Stands in for the project dialogs without opening a window: both choosers answer as if
// cancelled, and the project manager answers IDOK.
struct NoProjectDialogs final : CLDProjectDialogs {
    bool ChooseProjectFile(const std::string&, std::string&) override { return false; }
    bool ChooseSaveAs(const std::string&, std::string&, std::string&) override { return false; }
    int RunProjectManager(CLDControllerProject&) override { return IDOK; }
};

CBWRegistry DriverDefaultsKey(const char* section)
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
    return reg;
}

// Returns nullopt when the read fails, which keeps a value that is absent apart from one stored as
// an empty string. The key is set up anew on each call, so the result reflects the registry at
// that moment.
std::optional<std::string> StoredSheetValue(const char* name)
{
    std::string text;
    if (!DriverDefaultsKey(kDriverSheetSection).ReadStringHKCU(name, text))
        return std::nullopt;
    return text;
}

} // namespace

TEST(StageDriverDefaultsTest, TheDefaultAsioDriverFillsOnlyTheChoicesNotMadeWhenTheDsdEngineHasIt)
{
    // The rows below fill these members by position, so a change of order here must be repeated in
    // each row.
    struct Case {
        const char* what;
        const char* defaultName;                // "DefaultASIODriverName" of the machine, null: none
        std::vector<std::string> dsdDrivers;    // the DSD engine's stored drivers
        // An empty optional means the value is not written at all before the start.
        std::optional<std::string> output, input; // the user's choices before
        std::optional<std::string> outputAfter, inputAfter;
    };
    // Output and input are decided separately: with output "Mine" and no input, the output stays
    // "Mine" and the input becomes "Loom DSD". The first row lists "Loom DSD" second, so a search
    // that looked only at the first stored driver would fail it.
    const std::vector<Case> cases = {
        {"no choice yet", "Loom DSD", {"Other", "Loom DSD"}, {}, {}, "Loom DSD", "Loom DSD"},
        {"an output chosen", "Loom DSD", {"Loom DSD"}, "Mine", {}, "Mine", "Loom DSD"},
        {"an input chosen", "Loom DSD", {"Loom DSD"}, {}, "Mine", "Loom DSD", "Mine"},
        {"both chosen", "Loom DSD", {"Loom DSD"}, "Out", "In", "Out", "In"},
        {"not a DSD driver", "Loom DSD", {"Other"}, {}, {}, {}, {}},
        {"no DSD driver", "Loom DSD", {}, {}, {}, {}, {}},
        {"no default", nullptr, {"Loom DSD"}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        // Declared first in the loop body, so it is destroyed last, after the stage and the
        // registry keys of the same case.
        platform::testing::RegistrySandbox sandbox{false};
        FakeMessageBoxSink messages;
        if (c.defaultName != nullptr) {
            ASSERT_TRUE(PutMachineText("Settings\\Driver", "DefaultASIODriverName", c.defaultName)) << c.what;
        }
        CBWRegistry dsd = DriverDefaultsKey("Settings\\Play Record\\Audio Driver\\DSD");
        // Names are numbered from 0: {"Other", "Loom DSD"} is stored as AsioDsdDriverName0 and
        // AsioDsdDriverName1. An empty list writes nothing.
        for (size_t i = 0; i < c.dsdDrivers.size(); ++i)
            ASSERT_TRUE(dsd.WriteString("AsioDsdDriverName" + std::to_string(i), c.dsdDrivers[i], false)) << c.what;
        CBWRegistry sheet = DriverDefaultsKey(kDriverSheetSection);
        if (c.output) {
            ASSERT_TRUE(sheet.WriteString("OutputDriverName", *c.output, false)) << c.what;
        }
        if (c.input) {
            ASSERT_TRUE(sheet.WriteString("InputDriverName", *c.input, false)) << c.what;
        }

        FakeProjectFactory projects;
        NoProjectDialogs dialogs;
        // Declared before the stage so that they outlive the fake managers handed over to it.
        FakeManagerState pcm, dsdState;
        CZuStageCustom stage(projects, dialogs, nullptr);
        stage.CreateEngines(std::make_unique<FakePlayRecordManager>(pcm),
                            std::make_unique<FakePlayRecordManager>(dsdState));
        // The registry must be seeded before this call, because the defaults are filled in during
        // it.
        ASSERT_TRUE(stage.InitializeEngines()) << c.what;
        EXPECT_EQ(StoredSheetValue("OutputDriverName"), c.outputAfter) << c.what;
        EXPECT_EQ(StoredSheetValue("InputDriverName"), c.inputAfter) << c.what;
        // Once initialised, the engines are not set up again: a choice removed stays removed.
        (void)DriverDefaultsKey(kDriverSheetSection).DeleteValue("OutputDriverName");
        // The second call must still succeed. In the "no choice yet" case a repeated set-up would
        // bring back "Loom DSD"; where no output was stored, the deletion had nothing to remove,
        // so its result is ignored.
        ASSERT_TRUE(stage.InitializeEngines()) << c.what;
        EXPECT_EQ(StoredSheetValue("OutputDriverName"), std::nullopt) << c.what;
    }
}
