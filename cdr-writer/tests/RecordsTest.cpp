/*
 * Checks the records that describe a drive, its device and its medium, and the table of error
 * codes. Medium tests go through Refreshed, which fills a record in a fixed order, because the
 * type, the sector counts and the large-disc flags together decide whether the medium is visible
 * at all. Drive tests follow the lock count and the unlock signal it raises, also across threads.
 * List tests show that drives are shared by reference counting, so removing one from the list does
 * not end its life for other holders.
 */
#include "cdr-writer/CTwCsCdrDrive.h"
#include "cdr-writer/TwCsCdr.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace {

// A medium as a refresh leaves it: reset, then the fields in the access layer's order.
CTwCsCdrMedia Refreshed(int32_t mediaType, int32_t kind, bool erasable, uint32_t used, uint32_t free,
                        bool useLarge = true)
{
    CTwCsCdrMedia m;
    // The flags may be set before Reset because Reset leaves them alone, and they must be in place
    // before the sector counts arrive.
    m.SetUseLargeDvdPlusR(useLarge);
    m.SetUseLargeDvdMinusR(useLarge);
    m.Reset();
    m.SetInserted(true);
    m.SetMediaType(mediaType);
    m.SetDiscKind(kind);
    m.SetErasable(erasable);
    // The large-disc rule can be decided from here on, as both type and size are known. The kind
    // has to be set already, because hiding the medium turns it into kClosed.
    m.SetSectors(used, free);
    m.SetBlank(kind == CTwCsCdrMedia::kBlank);
    return m;
}

// Capacity is used plus free, but an erasable DVD that reports less than 1000000 sectors is given
// 2290000. A DVD+RW with 1000 + 998999 = 999999 falls under the rule, while a total of exactly
// 1000000 is kept.
TEST(CTwCsCdrMedia, CapacityGivesSmallErasableDvdsTheirSize)
{
    struct Case {
        const char* name;
        int32_t mediaType;
        bool erasable;
        uint32_t used, free;
        uint32_t capacity;
    };
    // The CD-RW and the non-erasable DVD-RW show that both conditions count: each reports a small
    // total and keeps it.
    const Case cases[] = {
        {"blank DVD-RW reporting nothing", 8, true, 0, 0, 2290000},
        {"DVD+RW under a million", 10, true, 1000, 998999, 2290000},
        {"DVD-RAM at a million", 11, true, 0, 1000000, 1000000},
        {"CD-RW reporting nothing", 3, true, 0, 0, 0},
        {"DVD-RW not erasable", 8, false, 10, 20, 30},
        {"CD-R", 2, false, 100, 359749, 359849},
    };
    for (const Case& c : cases) {
        const CTwCsCdrMedia m = Refreshed(c.mediaType, CTwCsCdrMedia::kBlank, c.erasable, c.used, c.free);
        EXPECT_EQ(m.CapacitySectors(), c.capacity) << c.name;
    }
    // A record never refreshed holds unknown counts, which must read as 0 and not be added up.
    CTwCsCdrMedia unknown;
    EXPECT_EQ(unknown.CapacitySectors(), 0u);
}

// With its flag off, a large DVD+R or DVD-R is treated as if no medium were there. The size
// compared is used plus free: 100 + 2399900 = 2400000 is already large, while 2298496 is not.
TEST(CTwCsCdrMedia, LargeDvdRuleSeesTheRealSizeAndTheFlags)
{
    struct Case {
        const char* name;
        int32_t mediaType;
        uint32_t used, free;
        bool useLarge;
        bool inserted;
    };
    const Case cases[] = {
        // The rule waits for the real counts: a small DVD+R stays visible with the flag off.
        {"small DVD+R, flag off", 9, 0, 2295104, false, true},
        {"small DVD-R, flag off", 7, 0, 2298496, false, true},
        {"large DVD+R, flag off", 9, 0, 4173824, false, false},
        {"large DVD-R, flag off", 7, 100, 2399900, false, false},
        {"large DVD+R, flag on", 9, 0, 4173824, true, true},
        {"large DVD+RW is never hidden", 10, 0, 4173824, false, true},
    };
    for (const Case& c : cases) {
        const CTwCsCdrMedia m = Refreshed(c.mediaType, CTwCsCdrMedia::kBlank, false, c.used, c.free, c.useLarge);
        EXPECT_EQ(m.IsInserted(), c.inserted) << c.name;
        EXPECT_EQ(m.IsBlank(), c.inserted) << c.name;
        // A hidden medium reports kClosed, so code that looks at the kind alone does not take it
        // for a writable blank.
        EXPECT_EQ(m.DiscKind(), c.inserted ? CTwCsCdrMedia::kBlank : CTwCsCdrMedia::kClosed) << c.name;
    }
}

// Hiding is a one-way change within a refresh. Clearing the flag hides a medium already recorded,
// and neither SetInserted(true) nor setting the flag again brings it back.
TEST(CTwCsCdrMedia, AHiddenMediumStaysHiddenUntilTheNextRefresh)
{
    CTwCsCdrMedia m = Refreshed(9, CTwCsCdrMedia::kBlank, false, 0, 2600000);
    m.SetUseLargeDvdPlusR(false);
    EXPECT_FALSE(m.IsInserted());
    m.SetInserted(true);
    EXPECT_FALSE(m.IsInserted());
    EXPECT_EQ(m.DiscKind(), CTwCsCdrMedia::kClosed);
    m.SetUseLargeDvdPlusR(true);
    EXPECT_FALSE(m.IsInserted());
    // Reset ends the hidden state, and the fields must then be filled anew. The flag set just
    // before survives the Reset, so the same 2600000 sectors are now accepted.
    m.Reset();
    m.SetInserted(true);
    m.SetMediaType(9);
    m.SetDiscKind(CTwCsCdrMedia::kBlank);
    m.SetSectors(0, 2600000);
    EXPECT_TRUE(m.IsInserted());
}

// Write speeds and the two flags outlast a change of medium; what describes the disc itself goes
// back to unknown, which is -1 for kind and type.
TEST(CTwCsCdrMedia, ResetKeepsTheSpeedsAndUseLargeFlags)
{
    CTwCsCdrMedia m = Refreshed(9, CTwCsCdrMedia::kAppendable, true, 5, 6);
    m.SetWriteSpeeds({4, 8});
    m.SetUseLargeDvdPlusR(false);
    m.SetAudioDisc(true);
    m.SetLastSession(2);
    m.Reset();
    EXPECT_EQ(m.WriteSpeeds(), (std::vector<uint32_t>{4, 8}));
    EXPECT_FALSE(m.UseLargeDvdPlusR());
    EXPECT_TRUE(m.UseLargeDvdMinusR());
    EXPECT_EQ(m.DiscKind(), -1);
    EXPECT_EQ(m.MediaType(), -1);
    EXPECT_EQ(m.UsedSectors(), CTwCsCdrMedia::kUnknownSectors);
    EXPECT_EQ(m.LastSession(), 0xFFFFFFFFu);
    EXPECT_FALSE(m.IsInserted());
}

// Each predicate combines the kind with the audio and erasable marks. A closed disc is writable
// only if it is erasable, and an appendable one needs no such mark.
TEST(CTwCsCdrMedia, PredicatesNeedAnInsertedMedium)
{
    struct Case {
        const char* name;
        int32_t kind;
        bool audio, erasable;
        bool blank, writable, closedData, appendableData;
    };
    // The audio mark is treated unevenly: a closed audio disc still counts as closed data, but an
    // appendable audio disc is not appendable data.
    const Case cases[] = {
        {"blank", CTwCsCdrMedia::kBlank, false, false, true, true, false, false},
        {"closed audio", CTwCsCdrMedia::kClosed, true, false, false, false, true, false},
        {"closed rewritable", CTwCsCdrMedia::kClosed, false, true, false, true, true, false},
        {"appendable data", CTwCsCdrMedia::kAppendable, false, false, false, true, false, true},
        {"appendable audio", CTwCsCdrMedia::kAppendable, true, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        CTwCsCdrMedia m = Refreshed(2, c.kind, c.erasable, 100, 100);
        m.SetAudioDisc(c.audio);
        EXPECT_EQ(m.IsBlank(), c.blank) << c.name;
        EXPECT_EQ(m.IsWritable(), c.writable) << c.name;
        EXPECT_EQ(m.IsClosedData(), c.closedData) << c.name;
        EXPECT_EQ(m.IsAppendableData(), c.appendableData) << c.name;
        EXPECT_EQ(m.IsAudio(), c.audio) << c.name;
        // Kind and marks stay as they were, so the false answers come from the missing medium
        // alone.
        m.SetInserted(false);
        EXPECT_FALSE(m.IsBlank() || m.IsWritable() || m.IsClosedData() || m.IsAppendableData() || m.IsAudio() ||
                     m.IsErasable())
            << c.name;
    }
}

// The signal rises when a decrement brings the count to 0 or below without a hold. A new drive has
// count 0 but no signal, since nothing has been unlocked yet.
TEST(CTwCsCdrDrive, LockCountSignalsUnlockUnlessHeld)
{
    CTwCsCdrDrive drive;
    EXPECT_EQ(drive.State(), CTwCsCdrDrive::kStateIdle);
    EXPECT_FALSE(drive.IsUnlockSignaled());
    EXPECT_EQ(drive.IncrementLock(), 1);
    EXPECT_EQ(drive.IncrementLock(), 2);
    EXPECT_EQ(drive.DecrementLock(), 1);
    EXPECT_FALSE(drive.IsUnlockSignaled());
    // While held, the count may run below zero and no signal is given.
    drive.SetHold(true);
    EXPECT_EQ(drive.DecrementLock(), 0);
    EXPECT_EQ(drive.DecrementLock(), -1); // held: not forced back to 0
    EXPECT_FALSE(drive.IsUnlockSignaled());
    drive.SetHold(false);
    // The count was -1, so this decrement would give -2; without the hold it is forced back to 0
    // and the signal is raised.
    EXPECT_EQ(drive.DecrementLock(), 0);
    EXPECT_TRUE(drive.IsUnlockSignaled());
    EXPECT_TRUE(drive.WaitForUnlockSignaled());
    EXPECT_EQ(drive.IncrementLock(), 1);
    EXPECT_FALSE(drive.IsUnlockSignaled());
}

// The waiter may start before or after the decrement. Both orders must end, because the signal
// stays up until it is consumed or a new lock is taken.
TEST(CTwCsCdrDrive, AWaiterWakesWhenTheLastLockGoes)
{
    auto drive = std::make_shared<CTwCsCdrDrive>();
    drive->IncrementLock();
    // The thread holds its own shared pointer, so the drive exists for as long as it waits.
    std::thread waiter([holder = drive] { EXPECT_TRUE(holder->WaitForUnlockSignaled()); });
    drive->DecrementLock();
    waiter.join();
}

// Only exact entries of the medium's list count: 12 is refused although it lies between 8 and 16.
// With an empty list even 0 is refused.
TEST(CTwCsCdrDrive, WriteSpeedsComeFromTheMedium)
{
    CTwCsCdrDrive drive;
    EXPECT_FALSE(drive.IsSupportedWriteSpeed(0));
    EXPECT_FALSE(drive.IsSupportedWriteSpeed(8));
    drive.Media().SetWriteSpeeds({4, 8, 16});
    EXPECT_TRUE(drive.IsSupportedWriteSpeed(8));
    EXPECT_FALSE(drive.IsSupportedWriteSpeed(12));
}

// The low byte of the unit id is the drive letter in ASCII: 0x45 is E, which gives index 4. The
// device name uses the whole id as eight hex digits.
TEST(CTwCsCdrDevice, NamesComeFromTheUnitId)
{
    CTwCsCdrDevice d;
    d.SetUnitId(0x01020045);
    d.SetDescription("VENDOR PRODUCT 1.00");
    EXPECT_EQ(d.DriveIndex(), 4);
    EXPECT_EQ(d.GetDeviceName(), "01020045-VENDOR PRODUCT 1.00");
    EXPECT_EQ(d.GetDriveRoot(), "E:\\");
    EXPECT_EQ(d.MakeDeviceId("{54572CBA-5CB8-4773-A65C-6AD44FA8ADCA}"), "{54572CBA-5CB8-4773-A65C-6AD44FA8ADCA} E");
}

// Lookups hand out shared pointers, so a caller can go on using a drive or device while the list
// is being rebuilt.
TEST(CTwCsCdrDriveList, HoldersKeepARecordTheListDropped)
{
    CTwCsCdrDriveList list;
    for (uint32_t unit : {0x01000044u, 0x01000045u}) {
        auto d = std::make_shared<CTwCsCdrDrive>();
        d->Device().SetUnitId(unit);
        list.Add(d);
    }
    ASSERT_EQ(list.Count(), 2u);
    std::shared_ptr<CTwCsCdrDevice> device = list.DeviceByDriveIndex(4);
    CTwCsCdrDrivePtr drive = list.FindByUnitId(0x01000045u);
    ASSERT_TRUE(device && drive);
    // Drive index and list position are different numbers: index 3 is the letter D, found at
    // position 0.
    EXPECT_EQ(list.FindByDriveIndex(3), list.DriveAt(0));
    EXPECT_EQ(list.FindByDriveIndex(7), nullptr);
    EXPECT_EQ(list.DeviceAt(2), nullptr);
    std::string id;
    // DeviceIdAt takes a list position, so 1 means the second drive, whose letter is E.
    EXPECT_TRUE(list.DeviceIdAt(1, "{X}", id));
    EXPECT_EQ(id, "{X} E");
    EXPECT_FALSE(list.DeviceIdAt(2, "{X}", id));
    EXPECT_EQ(list.FirstLockedDrive(), nullptr);
    drive->IncrementLock();
    EXPECT_EQ(list.FirstLockedDrive(), drive);

    // The list gives up drive E here and the rest with Clear; what was fetched above must keep its
    // values.
    list.RemoveByDriveIndex(4);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(device->UnitId(), 0x01000045u); // still alive through its holders
    EXPECT_EQ(drive->LockCount(), 1);
}

// The table is what turns a code into a name and a text key, so codes must be distinct and lookups
// must return the entry's own name.
TEST(CdrErrorKeys, EveryCodeIsAFailureWithANameAndAKey)
{
    std::set<HRESULT> codes;
    for (const auto& k : twcscdr::CdrErrorKeys()) {
        EXPECT_TRUE(FAILED(k.code));
        // All codes share the upper 24 bits and differ only in the last byte. The top bit marks
        // them as failures.
        EXPECT_EQ(static_cast<uint32_t>(k.code) & 0xFFFFFF00u, 0x80045500u);
        EXPECT_FALSE(k.name.empty());
        EXPECT_EQ(k.key.substr(0, 4), "cdr_");
        EXPECT_EQ(twcscdr::CdrErrorName(k.code), k.name);
        codes.insert(k.code);
    }
    // A set drops repeats, so a code used twice would bring the count below the number of entries.
    EXPECT_EQ(codes.size(), 10u);
    // A code outside the table gives an empty name, not an error.
    EXPECT_EQ(twcscdr::CdrErrorName(E_FAIL), "");
    EXPECT_TRUE(FAILED(twcscdr::TW_E_CDR_INTERNAL_ERROR));
}

} // namespace
