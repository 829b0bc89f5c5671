// Filezip::UnCompress of an archive held in memory (arbitrary bytes), into a
// fresh folder, directly and through a private temporary folder. Whatever
// the archive says, nothing may appear outside the target, the temporary
// folder must be left empty, and the target must hold no links.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "QVLib/Zip.h"

namespace fs = std::filesystem;

namespace {

struct Folders {
  fs::path root, target, tmp;
  Folders() {
    root = fs::temp_directory_path() / ("filezip_fuzz." + std::to_string(getpid()));
    target = root / "target";
    tmp = root / "tmp";
    fs::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Folders folders;
  for (bool through_temp : {false, true}) {
    fs::remove_all(folders.target);
    std::vector<std::string> names;
    QVLib::Filezip::UnCompress(data, size, folders.target.string(), names, through_temp);
    // Only the target and the (empty) temporary folder may exist.
    for (const auto& e : fs::directory_iterator(folders.root)) {
      if (e.path() != folders.target && e.path() != folders.tmp) __builtin_trap();
    }
    if (!fs::is_empty(folders.tmp)) __builtin_trap();
    if (!fs::exists(folders.target)) continue;
    for (const auto& e : fs::recursive_directory_iterator(folders.target)) {
      if (e.is_symlink()) __builtin_trap();
    }
  }
  return 0;
}
