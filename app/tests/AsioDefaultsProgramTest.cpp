// The program's first walk out of the opening screen starts its engines; on a machine
// whose installer named a default ASIO driver that the DSD engine finds DSD-capable, the
// ASIO driver set-up then holds that driver for what the user has not chosen yet.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "platform/audio/AudioDriverList.h"
#include "platform/audio/FakeAudioDevice.h"
#include "platform/registry/Registry.h"
#include "shell/stage/tests/StageFakes.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using startuptest::StartupHostTest;

constexpr const char* kAsioSheetSection = "Settings\\Play Record\\Audio Driver\\ASIO\\ASIO Property sheet dialog";

CBWRegistry AsioSheetKey(const char* section)
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
    return reg;
}

std::optional<std::string> ChosenAsioDriver(const char* name)
{
    std::string text;
    if (!AsioSheetKey(kAsioSheetSection).ReadStringHKCU(name, text))
        return std::nullopt;
    return text;
}

TEST_F(StartupHostTest, LeavingTheOpeningGivesTheAsioSetUpTheDefaultDsdDriverWhereNoneWasChosen)
{
    // Two drivers of the engine's list: the default one plays DSD, the other does not.
    auto backend = std::make_shared<platform::audio::FakeAudioBackend>();
    platform::audio::FakeDeviceConfig dsd, pcm;
    pcm.dsdCapable = false;
    backend->Add(std::make_shared<platform::audio::FakeAudioDevice>("Loomdeck Test DSD", dsd));
    backend->Add(std::make_shared<platform::audio::FakeAudioDevice>("Loomdeck Test PCM", pcm));
    platform::audio::AudioDriverList::Instance().AddBackend(backend);
    ASSERT_TRUE(PutMachineText("Settings\\Driver", "DefaultASIODriverName", "Loomdeck Test DSD"));
    // The user chose an input driver before; the output is still open.
    ASSERT_TRUE(AsioSheetKey(kAsioSheetSection).WriteString("InputDriverName", "Loomdeck Test PCM", true));

    std::optional<std::string> before, output, input;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& dialog) {
        before = ChosenAsioDriver("OutputDriverName");
        Go(dialog.Stage(), "Step2");
        output = ChosenAsioDriver("OutputDriverName");
        input = ChosenAsioDriver("InputDriverName");
        Finish(0);
    });
    platform::audio::AudioDriverList::Instance().RemoveBackend(backend.get());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(before, std::nullopt); // nothing is chosen before the engines start
    EXPECT_EQ(output, std::optional<std::string>("Loomdeck Test DSD"));
    EXPECT_EQ(input, std::optional<std::string>("Loomdeck Test PCM"));
}

} // namespace
