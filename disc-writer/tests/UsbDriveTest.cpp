// Drives on USB: found through sysfs, and held to 8x.
#include "disc-writer/UsbDrive.h"
#include "disc-writer/tests/DiscWriterFixture.h"

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A small sysfs tree: sr0 behind a USB storage bridge, sr1 on a SATA port, and the
// bus folders their "subsystem" links point at.
class FakeSysfs {
public:
    // The process id in the folder name keeps test processes running at the same time apart, and
    // remove_all clears what an earlier run with the same id left.
    FakeSysfs() : m_root(fs::temp_directory_path() / ("qvld-sysfs-" + std::to_string(::getpid())))
    {
        fs::remove_all(m_root);
        const fs::path usbDev = m_root / "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
        const fs::path sataDev = m_root / "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
        // The folders come first, because a link can only be created in a folder that exists.
        for (const fs::path& p : {usbDev, sataDev, m_root / "bus/usb", m_root / "bus/scsi", m_root / "bus/pci",
                                  m_root / "class/block/sr0", m_root / "class/block/sr1"})
            fs::create_directories(p);
        fs::create_directory_symlink(m_root / "bus/usb", m_root / "devices/pci0000:00/0000:00:14.0/usb2/2-1/subsystem");
        fs::create_directory_symlink(m_root / "bus/usb", m_root / "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/subsystem");
        fs::create_directory_symlink(m_root / "bus/pci", m_root / "devices/pci0000:00/0000:00:14.0/subsystem");
        // Both drives name scsi as their own subsystem, so the device folder alone cannot tell
        // them apart. Only the parents differ: 2-1:1.0 and 2-1 lead to bus/usb, while the SATA
        // drive's parents reach only bus/pci.
        fs::create_directory_symlink(m_root / "bus/scsi", usbDev / "subsystem");
        fs::create_directory_symlink(m_root / "bus/scsi", sataDev / "subsystem");
        fs::create_directory_symlink(m_root / "bus/pci", m_root / "devices/pci0000:00/0000:00:17.0/subsystem");
        fs::create_directory_symlink(usbDev, m_root / "class/block/sr0/device");
        fs::create_directory_symlink(sataDev, m_root / "class/block/sr1/device");
        // A link in the device folder, as /dev/cdrom is.
        fs::create_directories(m_root / "dev");
        std::ofstream(m_root / "dev/sr0").put('x');
        // The target is relative, so it resolves to the sr0 beside the link inside this tree.
        fs::create_symlink("sr0", m_root / "dev/cdrom");
    }
    ~FakeSysfs() { fs::remove_all(m_root); }
    [[nodiscard]] const fs::path& Root() const { return m_root; }

private:
    fs::path m_root;
};

} // namespace

TEST(UsbDrive, FoundThroughTheDevicesParents)
{
    const FakeSysfs sys;
    // Only the last part of the resolved path can matter, as the cdrom link ends at a dev/sr0
    // under the temporary folder and still has to match class/block/sr0. An unknown or empty
    // device is simply not USB.
    const struct {
        std::string device;
        bool usb;
    } cases[] = {
        {"/dev/sr0", true},
        {(sys.Root() / "dev/cdrom").string(), true}, // resolved to sr0
        {"/dev/sr1", false},
        {"/dev/sr7", false}, // not in sysfs
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(burn::IsUsbBlockDevice(c.device, sys.Root()), c.usb) << c.device;
    // Without a sysfs tree even sr0 counts as not USB, and no exception comes out.
    EXPECT_FALSE(burn::IsUsbBlockDevice("/dev/sr0", sys.Root() / "missing"));
}

TEST_F(DiscWriterTest, UsbDriveSpeedsAreCappedAtEight)
{
    primo::FakeDrive usb;
    usb.id = kUnitE;
    usb.usb = true;
    usb.cd = primo::SpeedTable{{{4, 8, 16, 24}, {16, 24}, {8}}};
    fake->drives['E'] = usb;
    // D gets the same speeds as E, so the uncut lists of D show that the cap depends on the usb
    // flag.
    fake->drives['D'].cd = primo::SpeedTable{{{4, 8, 16, 24}, {16, 24}, {8}}};
    Start();
    Refresh();
    // Speeds are returned times 100. For E, {4, 8, 16, 24} loses 16 and 24 and gives 400 and 800.
    // {16, 24} has nothing at or below 8, yet the list does not become empty: it holds the cap
    // itself, 800.
    const struct {
        uint8_t drive;
        std::vector<int32_t> lists[3];
    } cases[] = {
        {'E', {{400, 800}, {800}, {800}}},
        {'D', {{400, 800, 1600, 2400}, {1600, 2400}, {800}}},
    };
    for (const auto& c : cases) {
        // Counts and pointers start at zero and are filled by the call, one pair for each list.
        uint32_t counts[3] = {};
        int32_t* lists[3] = {};
        ASSERT_EQ(writer->GetDriveSpeedsX100(c.drive, &counts[0], &lists[0], &counts[1], &lists[1], &counts[2],
                                             &lists[2]),
                  S_OK);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(std::vector<int32_t>(lists[i], lists[i] + counts[i]), c.lists[i]) << c.drive << " list " << i;
            // Each of the three lists is a separate allocation that the caller frees, after its
            // values have been copied into the vector for comparison.
            std::free(lists[i]);
        }
    }
}
