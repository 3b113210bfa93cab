/*
 * Tests the drive classification, the folder browser and the filter texts of the file dialog.
 * Drive types come from a fixed mount table or from a browser subclass with a preset type, so the
 * results do not depend on the machine's own mounts. The browser test steers a live dialog through
 * its shown hook and collects messages in a recording sink instead of opening boxes.
 */
#include "shell/common/ui/CBrowseFolderCustom.h"
#include "shell/common/ui/CFileDialogExt.h"
#include "shell/common/ui/DriveType.h"
#include "shell/common/ui/tests/UiDialogTestSupport.h"

#include <fstream>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>

namespace {

// The disc's mount point holds an escaped blank, and the last line has just two fields, so the
// parser must skip it.
constexpr const char* kMounts =
    "/dev/sda2 / ext4 rw 0 0\n"
    "tmpfs /tmp tmpfs rw 0 0\n"
    "/dev/sdb1 /media/user/CARD vfat rw 0 0\n"
    "/dev/sr0 /media/user/Disc\\040One iso9660 ro 0 0\n"
    "server:/export /mnt/share nfs4 rw 0 0\n"
    "//nas/music /mnt/nas cifs rw 0 0\n"
    "/dev/sda3 /home ext4 rw 0 0\n"
    "broken line\n";

// A temporary folder the test owns.
class TempFolder {
public:
    TempFolder()
    {
        // An unset or empty variable falls back to the system's temporary folder.
        const char* base = std::getenv("QVLD_TEST_TMP");
        std::filesystem::path parent = base != nullptr && *base != '\0' ? base : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(parent);
        std::string pattern = (parent / "folders-XXXXXX").string();
        // mkdtemp replaces the six X characters inside the string itself, which is why it must be
        // writable; on failure the path is left empty.
        m_path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempFolder()
    {
        // The overload with an error code does not report failures by throwing, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    [[nodiscard]] const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Replaces the drive lookup with a preset type, so any folder can pose as lying on any kind of
// drive.
class FixedTypeBrowser final : public CBrowseFolderCustom {
public:
    FixedTypeBrowser(DriveType type) : CBrowseFolderCustom(nullptr, 0x63), m_type(type) {}

protected:
    DriveType DriveTypeOf(const std::string&) const override { return m_type; }

private:
    DriveType m_type;
};

// Records the messages instead of showing them.
class RecordingSink final : public CMessageBoxSink {
public:
    // Collects the message texts in order; Show answers IDOK at once, so no test waits for a user.
    // LoadText puts the id into the text, which lets a test see which message was asked for.
    std::vector<std::string> shown;
    std::string ApplicationTitle() override { return "Marovane Loomdeck"; }
    std::string LoadText(uint32_t id) override { return "text " + std::to_string(id); }
    int Show(const std::string& text, const std::string&, uint32_t) override
    {
        shown.push_back(text);
        return IDOK;
    }
};

} // namespace

TEST(DriveType, MountTableDecidesByTheLongestMountPoint)
{
    // Takes the place of the system probe and reports only the card's device as removable.
    const auto removable = [](const std::string& device) { return device == "/dev/sdb1"; };
    // "/mnt/nasty" shares its first letters with "/mnt/nas" but must fall through to the root
    // mount, which is fixed. "Disc One" is found only if the escape in the table is undone.
    const std::pair<const char*, DriveType> cases[] = {
        {"/usr/share", DriveType::Fixed},         {"/home/user/Music", DriveType::Fixed},
        {"/tmp/x", DriveType::RamDisk},           {"/media/user/CARD/DCIM", DriveType::Removable},
        {"/media/user/Disc One/a", DriveType::CdRom}, {"/mnt/share/a", DriveType::Remote},
        {"/mnt/nas", DriveType::Remote},          {"/mnt/nasty", DriveType::Fixed},
        {"relative/path", DriveType::NoRoot},     {"", DriveType::NoRoot},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(GetDriveTypeOfPath(path, kMounts, removable), type) << path;
    // With an empty table not even the root holds the path, which gives Unknown rather than
    // NoRoot.
    EXPECT_EQ(GetDriveTypeOfPath("/x", "", removable), DriveType::Unknown);
}

TEST(CBrowseFolderCustom, AcceptsOnlyLocalFoldersThatAreNoMemoryCard)
{
    TempFolder folder;
    const std::string path = folder.Path().string();
    const std::pair<DriveType, bool> types[] = {{DriveType::Fixed, true},      {DriveType::RamDisk, true},
                                                {DriveType::Remote, false},    {DriveType::CdRom, false},
                                                {DriveType::Removable, false}, {DriveType::Unknown, false},
                                                {DriveType::NoRoot, false}};
    for (const auto& [type, accepted] : types)
        EXPECT_EQ(FixedTypeBrowser(type).IsAcceptedFolder(path), accepted) << static_cast<int>(type);
    EXPECT_FALSE(FixedTypeBrowser(DriveType::Fixed).IsAcceptedFolder(""));

    // A folder with the marker's name must not count; only a file does. The folder has to go
    // before a file of the same name can be created.
    std::filesystem::create_directory(folder.Path() / "Cardmoor.ind");
    EXPECT_TRUE(FixedTypeBrowser(DriveType::Fixed).IsAcceptedFolder(path)) << "a folder of that name is no mark";
    std::filesystem::remove(folder.Path() / "Cardmoor.ind");
    std::ofstream(folder.Path() / "Cardmoor.ind") << "";
    EXPECT_FALSE(FixedTypeBrowser(DriveType::Fixed).IsAcceptedFolder(path));

    // Both texts are 4096 characters long, yet only the one ending in a slash is accepted.
    EXPECT_TRUE(CBrowseFolderCustom::IsAcceptedLength(std::string(4095, 'a') + "/"));
    EXPECT_FALSE(CBrowseFolderCustom::IsAcceptedLength(std::string(4096, 'a')));
}

TEST(CBrowseFolderCustom, RefusedFolderDisablesOkShowsTheMessageAndLeavesNoResult)
{
    platform::ui::uitest::EnsureApplication();
    RecordingSink sink;
    // The sink is a local object, so the previous one must be put back before the test ends.
    CMessageBoxSink* previous = SetMessageBoxSink(&sink);
    TempFolder folder;
    for (const bool accepted : {true, false}) {
        FixedTypeBrowser browser(accepted ? DriveType::Fixed : DriveType::Remote);
        browser.m_caption = "Output Folder";
        browser.m_initialFolder = folder.Path().string();
        // Starts as the opposite of the expected value, so the check fails if the hook never runs.
        bool okEnabled = !accepted;
        QString title;
        browser.m_onShown = [&](QFileDialog& dialog) {
            title = dialog.windowTitle();
            // Emitted by hand to act as the user's selection; the state of the button is read
            // right after it.
            emit dialog.currentChanged(QString::fromStdString(folder.Path().string()));
            okEnabled = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->isEnabled();
            if (accepted)
                uitest::SaveScreenshot(dialog, "folder_dialog");
            // Called by name because accept is protected in QFileDialog. It runs even when the
            // button is disabled, so the refusal itself is tested as well.
            QMetaObject::invokeMethod(&dialog, "accept");
        };
        EXPECT_EQ(browser.Browse(), accepted);
        EXPECT_EQ(title, "Output Folder");
        EXPECT_EQ(okEnabled, accepted);
        EXPECT_EQ(browser.m_result.empty(), !accepted);
    }
    // One message for both rounds: the accepted folder shows none, and the refused one shows
    // kTextFolderRefused.
    EXPECT_EQ(sink.shown, (std::vector<std::string>{"text 14005"}));
    SetMessageBoxSink(previous);
}

TEST(CFileDialogExt, FilterGroupsJoinInOrderAndSplitAtBars)
{
    platform::ui::uitest::EnsureApplication();
    CFileDialogExt dialog(true, "wav", "");
    EXPECT_EQ(dialog.BuildFilter(), "");
    dialog.AddFilterGroup({"WAVE files", "*.wav"});
    dialog.AddFilterGroup({"All files", "*.*"});
    // The length is given because the text contains zeros: 11 + 6 + 10 + 4 bytes for the four
    // texts with their zeros, and 1 for the final zero, make 32.
    EXPECT_EQ(dialog.BuildFilter(), std::string("WAVE files\0*.wav\0All files\0*.*\0\0", 32));
    EXPECT_EQ(dialog.NameFilters(), (QStringList{"WAVE files (*.wav)", "All files (*.*)"}));

    CFileDialogExt split(true, "", "");
    // A single text with a bar must act like a description and a pattern given separately.
    split.AddFilterGroup({"Sound files|*.wav;*.dsf"});
    EXPECT_EQ(split.BuildFilter(), std::string("Sound files\0*.wav;*.dsf\0\0", 25));
    // The semicolon stays in the built filter but becomes a blank in the name filter.
    EXPECT_EQ(split.NameFilters(), (QStringList{"Sound files (*.wav *.dsf)"}));
}
