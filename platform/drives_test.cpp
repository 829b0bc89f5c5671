/*
 * Checks ListDrivesFrom against a fake sysfs tree built under QV_TEST_TMP and a hand-written
 * mountinfo text, comparing each resulting drive's mount point, kind and USB flag with a fixed
 * list, then a single-line table and an empty one.
 */
#include "platform/drives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// A sysfs tree with a fixed SATA disk, a USB stick, a USB hard disk and a
// loop device; /sys/dev/block links point into it as on a real system.
std::string MakeSys() {
  // The tree is removed first because create_directory_symlink fails when a link from an earlier
  // run is still there.
  const std::string sys = std::string(std::getenv("QV_TEST_TMP")) + "/sys";
  fs::remove_all(sys);
  // Each disk gets its removable flag, one partition directory marked by a partition file, and
  // /sys/dev/block/<major:minor> links for disk and partition, so device numbers in the mount
  // table lead to these paths.
  auto disk = [&](const std::string& path, const std::string& removable, const std::string& numbers,
                  const std::string& partition, const std::string& part_numbers) {
    fs::create_directories(sys + path + "/" + partition);
    std::ofstream(sys + path + "/removable") << removable << "\n";
    std::ofstream(sys + path + "/" + partition + "/partition") << "1\n";
    fs::create_directories(sys + "/dev/block");
    fs::create_directory_symlink(sys + path, sys + "/dev/block/" + numbers);
    fs::create_directory_symlink(sys + path + "/" + partition, sys + "/dev/block/" + part_numbers);
  };
  disk("/devices/pci0000:00/ata1/host0/block/sda", "0", "8:0", "sda1", "8:1");
  disk("/devices/pci0000:00/usb1/1-1/host6/block/sdb", "1", "8:16", "sdb1", "8:17");
  disk("/devices/pci0000:00/usb2/2-1/host7/block/sdc", "0", "8:32", "sdc1", "8:33");
  disk("/devices/virtual/block/loop0", "0", "7:0", "p1", "7:1");
  return sys;
}

TEST(Drives, MountTableAndSysfsDecideKindAndUsb) {
  const std::string sys = MakeSys();
  // The proc, tmpfs and loop-backed squashfs lines, the garbage line and the relative mount point
  // are all expected to yield no drive; "\040" is expected to decode to a space.
  const std::string mountinfo =
      "22 28 0:21 / /proc rw - proc proc rw\n"
      "28 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
      "29 28 8:1 /home /home rw - ext4 /dev/sda1 rw\n"
      "30 28 8:17 / /media/my\\040stick rw - vfat /dev/sdb1 rw\n"
      "31 28 8:33 / /mnt/backup rw shared:5 - ext4 /dev/sdc1 rw\n"
      "32 28 7:0 / /snap/core rw - squashfs /dev/loop0 ro\n"
      "33 28 0:50 / /net rw - nfs4 server:/export rw\n"
      "34 28 0:26 / /tmp rw - tmpfs tmpfs rw\n"
      "35 28 8:0 / /mnt/backup rw - ext4 /dev/sda rw\n"  // mounted over the USB disk
      "garbage line\n"
      "36 28 8:1 / relative - ext4 /dev/sda1 rw\n";
  const auto drives = ListDrivesFrom(mountinfo, sys);
  struct Expected {
    std::string mount_point;
    DriveKind kind;
    bool usb;
  };
  const Expected expected[] = {
      {"/", DriveKind::kFixed, false},
      {"/home", DriveKind::kFixed, false},
      {"/media/my stick", DriveKind::kRemovable, true},
      {"/net", DriveKind::kRemote, false},
      {"/mnt/backup", DriveKind::kFixed, false},
  };
  ASSERT_EQ(drives.size(), std::size(expected));
  for (size_t i = 0; i < drives.size(); ++i) {
    SCOPED_TRACE(expected[i].mount_point);
    EXPECT_EQ(drives[i].mount_point, expected[i].mount_point);
    EXPECT_EQ(drives[i].kind, expected[i].kind);
    EXPECT_EQ(drives[i].usb, expected[i].usb);
  }
  // The USB hard disk is fixed but on USB.
  const auto usb_disk = ListDrivesFrom("31 28 8:33 / /mnt/backup rw - ext4 /dev/sdc1 rw\n", sys);
  ASSERT_EQ(usb_disk.size(), 1u);
  EXPECT_EQ(usb_disk[0].kind, DriveKind::kFixed);
  EXPECT_TRUE(usb_disk[0].usb);

  EXPECT_TRUE(ListDrivesFrom("", sys).empty());
  fs::remove_all(sys);
}

}  // namespace
}  // namespace qv::platform
