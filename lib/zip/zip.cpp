// Memzip over zlib, Filezip over minizip. Archives are outside data: every
// entry name is checked before anything is created, every entry is read
// only up to its declared size and checked against its CRC, and nothing is
// written in place (see StagedFile).
#include "QVLib/Zip.h"

#include <unzip.h>
#include <zip.h>
#include <zlib.h>

// minizip's zip.h defines ZIP_OK (0) as a macro, which would hide ours (4).
namespace {
constexpr int kMinizipOk = ZIP_OK;
}
#undef ZIP_OK

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "QVLib/Dir.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/local_time.h"
#include "platform/staged_file.h"

namespace QVLib {
namespace {

constexpr size_t kChunk = 64 * 1024;

ZIP_RESULT FromZlib(int status) {
  switch (status) {
    case Z_OK:
      return ZIP_OK;
    case Z_MEM_ERROR:
      return ZIP_MEM_ERROR;
    case Z_DATA_ERROR:
      return ZIP_DATA_ERROR;
    case Z_BUF_ERROR:
      return ZIP_BUF_ERROR;
    default:
      return ZIP_FAILED;
  }
}

bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// The name with "\" made "/", except where 0x5C is the second byte of a
// double-byte character.
std::string Separators(const std::string& name) {
  std::string out = name;
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (IsLead(c) && i + 1 < out.size() && IsTrail(static_cast<unsigned char>(out[i + 1]))) {
      ++i;
    } else if (c == '\\') {
      out[i] = '/';
    }
  }
  return out;
}

// The stored name as a path below the extraction base, or false when it
// would leave it (absolute, drive letter, "..") or names nothing.
bool RelativePath(const std::string& stored, std::string* rel, bool* is_dir) {
  const std::string name = Separators(stored);
  if (name.empty() || name[0] == '/') return false;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  *is_dir = name.back() == '/';
  rel->clear();
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      if (!rel->empty()) *rel += '/';
      *rel += part;
    }
    start = end + 1;
  }
  return !rel->empty();
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// --- archives in memory ------------------------------------------------------
// A read-only file-function set over a byte range; every seek and read is
// checked against its bounds.
struct MemoryArchive {
  const unsigned char* data;
  uint64_t size;
  uint64_t pos = 0;
};

voidpf ZCALLBACK MemOpen(voidpf opaque, const void*, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  static_cast<MemoryArchive*>(opaque)->pos = 0;
  return opaque;
}

uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* m = static_cast<MemoryArchive*>(stream);
  uint64_t n = std::min<uint64_t>(size, m->size - m->pos);
  if (n > 0) std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  return static_cast<uLong>(n);
}

uLong ZCALLBACK MemWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream) { return static_cast<MemoryArchive*>(stream)->pos; }

long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* m = static_cast<MemoryArchive*>(stream);
  uint64_t base;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = m->pos;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = m->size;
      break;
    default:
      return -1;
  }
  if (offset > m->size - base) return -1;
  m->pos = base + offset;
  return 0;
}

int ZCALLBACK MemClose(voidpf, voidpf) { return 0; }
int ZCALLBACK MemError(voidpf, voidpf) { return 0; }

// --- extraction ----------------------------------------------------------------
struct UnzCloser {
  void operator()(unzFile f) const { unzClose(f); }
};
using Archive = std::unique_ptr<std::remove_pointer_t<unzFile>, UnzCloser>;

// Writes the current entry to `path` (beside, then renamed over it). Reads
// at most the declared size and checks size and CRC.
bool ExtractFile(unzFile uf, const unz_file_info64& info, const std::string& path) {
  if (Dir::MakeDir(ParentOf(path)) == 0) return false;
  qv::platform::StagedFile out;
  if (!out.Open(path) || unzOpenCurrentFile(uf) != UNZ_OK) return false;
  std::vector<char> buf(kChunk);
  uint64_t total = 0;
  uLong crc = crc32(0, nullptr, 0);
  bool ok = true;
  for (;;) {
    int n = unzReadCurrentFile(uf, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    total += static_cast<unsigned>(n);
    if (total > info.uncompressed_size) {
      ok = false;
      break;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n));
    if (!out.Write(buf.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ok = unzCloseCurrentFile(uf) == UNZ_OK && ok;
  ok = ok && total == info.uncompressed_size && crc == info.crc;
  return ok && out.Commit();
}

// Moves what was extracted into the private folder into place.
bool MoveIntoPlace(const std::string& from, const std::string& to, bool is_dir) {
  if (is_dir) return Dir::MakeDir(to) != 0;
  if (Dir::MakeDir(ParentOf(to)) == 0) return false;
  return qv::platform::CopyFile(from, to, false) && qv::platform::RemoveFile(from);
}

// The private folder for extractions through a temporary: inside the
// temporary folder, else inside <program dir>/temp/UnCompress/.
std::string PrivateBase() {
  std::string temp = qv::platform::TempPath();
  qv::platform::FileInfo info;
  if (temp.empty() || !qv::platform::GetFileInfo(temp, &info) || !info.is_dir) {
    temp = Dir::GetQVPath(Dir::PATH_APP);
    if (temp.empty()) return "";
    temp += "temp/UnCompress/";
    if (Dir::MakeDir(temp) == 0) return "";
  }
  return qv::platform::MakePrivateDirectory(temp, "qvunzip-");
}

bool ExtractAll(unzFile uf, const std::string& target_dir, std::vector<std::string>& names, bool through_temp) {
  if (uf == nullptr || target_dir.empty()) return false;
  const std::string target = Dir::ConfirmDirectory(target_dir);
  std::string base = target;
  if (through_temp) {
    base = PrivateBase();
    if (base.empty()) return false;
  }
  bool ok = true;
  unz_global_info64 global;
  int status = unzGetGlobalInfo64(uf, &global);
  if (status == UNZ_OK) status = global.number_entry == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(uf);
  for (; ok && status == UNZ_OK; status = unzGoToNextFile(uf)) {
    unz_file_info64 info;
    char name[UINT16_MAX + 1];
    if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      ok = false;
      break;
    }
    std::string rel;
    bool is_dir = false;
    if (!RelativePath(name, &rel, &is_dir) || (info.flag & 1) != 0) {
      ok = false;
      break;
    }
    const std::string path = base + rel;
    ok = is_dir ? Dir::MakeDir(path) != 0 : ExtractFile(uf, info, path);
    if (ok && through_temp) ok = MoveIntoPlace(path, target + rel, is_dir);
    if (ok) names.push_back(name);
  }
  // A listing that stopped early (damaged central directory) is a failure.
  if (status != UNZ_END_OF_LIST_OF_FILE) ok = false;
  if (through_temp) Dir::DeleteDir(base);
  return ok;
}

// minizip cannot open an archive that holds nothing but its end record (it
// takes a record found at offset 0 for "not found"); such an archive has
// nothing to extract.
bool IsEmptyArchive(const unsigned char* p, size_t n) {
  return n >= 22 && std::memcmp(p, "PK\x05\x06", 4) == 0 && p[8] == 0 && p[9] == 0 && p[10] == 0 && p[11] == 0 &&
         n == 22u + (p[20] | p[21] << 8);
}

bool IsEmptyArchiveFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> head(22 + 65535 + 1);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return IsEmptyArchive(reinterpret_cast<const unsigned char*>(head.data()), static_cast<size_t>(in.gcount()));
}

// --- archive creation ------------------------------------------------------------
// The bare file name: everything after the last separator ("\" only where
// it is not the second byte of a double-byte character).
std::string BareName(const std::string& path) {
  std::string name = Separators(path);
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file's modification time in local time, as a zip entry stores it.
zip_fileinfo EntryInfo(const std::string& path) {
  zip_fileinfo zi{};
  std::error_code ec;
  auto when = std::filesystem::last_write_time(path, ec);
  if (ec) return zi;
  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::file_clock::to_sys(when).time_since_epoch())
                        .count();
  int32_t offset = 0;
  qv::platform::LocalUtcOffsetAt(seconds, &offset);
  seconds += offset;
  auto days = std::chrono::sys_days(std::chrono::days(seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400));
  std::chrono::year_month_day ymd(days);
  int64_t rest = seconds - days.time_since_epoch().count() * int64_t{86400};
  zi.tmz_date.tm_year = static_cast<int>(ymd.year());
  zi.tmz_date.tm_mon = static_cast<unsigned>(ymd.month()) - 1;
  zi.tmz_date.tm_mday = static_cast<unsigned>(ymd.day());
  zi.tmz_date.tm_hour = static_cast<unsigned>(rest / 3600);
  zi.tmz_date.tm_min = static_cast<unsigned>(rest / 60 % 60);
  zi.tmz_date.tm_sec = static_cast<unsigned>(rest % 60);
  return zi;
}

bool AddFile(zipFile zf, const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  qv::platform::FileInfo file;
  if (!in || !qv::platform::GetFileInfo(path, &file) || file.is_dir) return false;
  const zip_fileinfo zi = EntryInfo(path);
  const std::string name = BareName(path);
  const int zip64 = file.size >= 0xFFFFFFFFu ? 1 : 0;
  if (zipOpenNewFileInZip64(zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, zip64) != kMinizipOk) {
    return false;
  }
  std::vector<char> buf(kChunk);
  bool ok = true;
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
    if (n > 0 && zipWriteInFileInZip(zf, buf.data(), static_cast<unsigned>(n)) != kMinizipOk) ok = false;
    if (!ok || n < buf.size()) break;
  }
  if (std::ferror(in.get())) ok = false;
  return zipCloseFileInZip(zf) == kMinizipOk && ok;
}

}  // namespace

namespace Memzip {

ZIP_RESULT Compress(unsigned char* out, unsigned long& out_len, const unsigned char* in, unsigned long in_len) {
  if ((out == nullptr && out_len > 0) || (in == nullptr && in_len > 0)) {
    out_len = 0;
    return ZIP_FAILED;
  }
  uLongf len = out_len;
  ZIP_RESULT r = FromZlib(compress2(out, &len, in, in_len, 6));
  out_len = r == ZIP_OK ? len : 0;
  return r;
}

ZIP_RESULT UnCompress(unsigned char* out, unsigned long& out_len, const unsigned char* in, unsigned long in_len) {
  if ((out == nullptr && out_len > 0) || (in == nullptr && in_len > 0)) {
    out_len = 0;
    return ZIP_FAILED;
  }
  uLongf len = out_len;
  uLong consumed = in_len;
  ZIP_RESULT r = FromZlib(uncompress2(out, &len, in, &consumed));
  out_len = r == ZIP_OK ? len : 0;
  return r;
}

}  // namespace Memzip

namespace Filezip {

bool Compress(const std::vector<std::string>& files, const std::string& zip_path) {
  qv::platform::StagedFile staged;
  if (zip_path.empty() || !staged.Open(zip_path)) return false;
  zipFile zf = zipOpen64(staged.temp_path().c_str(), APPEND_STATUS_CREATE);
  if (zf == nullptr) return false;
  bool ok = true;
  for (const std::string& file : files) {
    if (!AddFile(zf, file)) {
      ok = false;
      break;
    }
  }
  ok = zipClose(zf, nullptr) == kMinizipOk && ok;
  return ok && staged.Commit();
}

bool UnCompress(const std::string& zip_path, const std::string& target_dir, std::vector<std::string>& names,
                bool through_temp) {
  Archive uf(unzOpen64(zip_path.c_str()));
  if (!uf) return IsEmptyArchiveFile(zip_path);
  return ExtractAll(uf.get(), target_dir, names, through_temp);
}

bool UnCompress(const void* data, size_t size, const std::string& target_dir, std::vector<std::string>& names,
                bool through_temp) {
  if (data == nullptr) return false;
  MemoryArchive memory{static_cast<const unsigned char*>(data), size};
  zlib_filefunc64_def functions{};
  functions.zopen64_file = MemOpen;
  functions.zread_file = MemRead;
  functions.zwrite_file = MemWrite;
  functions.ztell64_file = MemTell;
  functions.zseek64_file = MemSeek;
  functions.zclose_file = MemClose;
  functions.zerror_file = MemError;
  functions.opaque = &memory;
  Archive uf(unzOpen2_64("memory", &functions));
  if (!uf) return IsEmptyArchive(memory.data, size);
  return ExtractAll(uf.get(), target_dir, names, through_temp);
}

}  // namespace Filezip
}  // namespace QVLib
