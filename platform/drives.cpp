/*
 * Turns mountinfo text into a list of drives. A mount is kept only when its mount point is
 * absolute and it is either of a remote file-system type or backed by a block device that sysfs
 * can resolve and that is not a loop, ram or zram device. A later mount on the same point replaces
 * the earlier entry. ListDrives feeds in the live files, while ListDrivesFrom takes the text and a
 * sysfs root so that tests can supply their own.
 */
#include "platform/drives.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace qv::platform {
namespace {

// Mount-table fields escape space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Decodes only when three octal digits follow, e.g. "a\040b" becomes "a b"; otherwise the
    // backslash is kept as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string oct = field.substr(i + 1, 3);
      if (oct.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(oct.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool IsRemoteType(const std::string& type) {
  // Types must match exactly, so FUSE variants count only when listed.
  static const char* const kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs",
                                        "9p", "ceph", "glusterfs", "fuse.sshfs", "fuse.rclone", "davfs"};
  for (const char* r : kRemote) {
    if (type == r) return true;
  }
  return false;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string RealPath(const std::string& path) {
  // realpath allocates with malloc, so free releases it; a link that cannot be resolved gives an
  // empty string.
  std::unique_ptr<char, decltype(&free)> p(realpath(path.c_str(), nullptr), &free);
  return p ? std::string(p.get()) : std::string();
}

// Classifies the block device major:minor; false when it is no (wanted) disk.
bool ClassifyBlockDevice(const std::string& sys_root, const std::string& dev_numbers,
                         const std::string& device, Drive* drive) {
  // e.g. "<sys_root>/dev/block/8:1" resolves to that device's sysfs directory.
  std::string dev_path = RealPath(sys_root + "/dev/block/" + dev_numbers);
  if (dev_path.empty() && device.rfind("/dev/", 0) == 0) {
    // Some file systems (btrfs) report an anonymous number; ask the device node.
    struct stat st{};
    if (stat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      dev_path = RealPath(sys_root + "/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                          std::to_string(minor(st.st_rdev)));
    }
  }
  if (dev_path.empty()) return false;
  // The last path part, e.g. "sda1".
  std::string name = dev_path.substr(dev_path.rfind('/') + 1);
  if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) return false;
  // A partition keeps the disk's removable flag one level up.
  std::string disk_path = dev_path;
  struct stat st{};
  // A partition directory holds a "partition" file, and its parent, e.g. ".../sda" for
  // ".../sda/sda1", is the disk.
  if (stat((dev_path + "/partition").c_str(), &st) == 0) disk_path = dev_path.substr(0, dev_path.rfind('/'));
  drive->usb = dev_path.find("/usb") != std::string::npos;
  // When the file is missing the line is empty, so the drive counts as fixed.
  bool removable = ReadFirstLine(disk_path + "/removable") == "1";
  drive->kind = removable ? DriveKind::kRemovable : DriveKind::kFixed;
  return true;
}

}  // namespace

std::vector<Drive> ListDrivesFrom(const std::string& mountinfo, const std::string& sys_root) {
  std::vector<Drive> drives;
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mount_point;
    // Lines with fewer than five leading fields are skipped.
    if (!(fields >> id >> parent >> numbers >> root >> mount_point)) continue;
    std::string field;
    // Skips the optional fields up to the "-" separator.
    while (fields >> field && field != "-") {
    }
    std::string type, source;
    // A line with no separator, or with no type or source after it, is skipped.
    if (field != "-" || !(fields >> type >> source)) continue;

    Drive drive;
    drive.mount_point = Unescape(mount_point);
    drive.device = Unescape(source);
    drive.fs_type = type;
    if (drive.mount_point.empty() || drive.mount_point[0] != '/') continue;
    if (IsRemoteType(type)) {
      drive.kind = DriveKind::kRemote;
    } else if (!ClassifyBlockDevice(sys_root, numbers, drive.device, &drive)) {
      continue;
    }
    // An earlier entry on the same point is removed, so the latest mount wins and sits at the end
    // of the list.
    for (auto it = drives.begin(); it != drives.end(); ++it) {
      if (it->mount_point == drive.mount_point) {
        drives.erase(it);
        break;
      }
    }
    drives.push_back(std::move(drive));
  }
  return drives;
}

std::vector<Drive> ListDrives() {
  // An unreadable file gives empty text and so an empty list.
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return ListDrivesFrom(text.str(), "/sys");
}

}  // namespace qv::platform
