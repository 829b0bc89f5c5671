/*
 * Tests Memzip's one-shot zlib compress and uncompress, and Filezip's archive creation and
 * extraction. The Memzip tests use seeded pseudo-random text, so sizes and outcomes repeat from
 * run to run. The archive tests build archives with minizip directly through MakeZip, sometimes
 * patching header bytes afterwards, then extract them through ExtractEveryWay. That helper runs
 * both UnCompress overloads, each direct and through the temporary folder, and requires all four
 * runs to agree. The Filezips fixture gives each test its own folder under QV_TEST_TMP and points
 * TMPDIR at a tmp subfolder, which the tests expect to find empty after extraction.
 */
#include "QVLib/Zip.h"

#include <gtest/gtest.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

// minizip's zip.h defines ZIP_OK (0) as a macro, which would hide QVLib's (4).
constexpr int kMinizipOk = ZIP_OK;
#undef ZIP_OK

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "testing/test_util.h"

namespace fs = std::filesystem;
using QVLib::ZIP_RESULT;
namespace Memzip = QVLib::Memzip;
namespace Filezip = QVLib::Filezip;

namespace {

// Builds exactly `size` bytes: the seeded generator gives the same word sequence every run, the
// loop may overshoot by part of a word, and resize trims it. The word list includes two high bytes
// and a newline, so the text is not plain ASCII.
std::string Text(size_t size) {
  std::string text;
  std::mt19937 rng(42);
  const char* words[] = {"calendar ", "lunar ", "festival ", "weather ", "note ", "\xC8\xFD", "\n"};
  while (text.size() < size) text += words[rng() % 7];
  text.resize(size);
  return text;
}

// The output buffer is compressBound bytes, so Compress should never report a short buffer here.
// EXPECT is used instead of ASSERT because gtest's ASSERT cannot be used in a function that
// returns a value.
std::string Compressed(const std::string& text) {
  std::vector<unsigned char> out(compressBound(text.size()));
  unsigned long len = out.size();
  EXPECT_EQ(Memzip::Compress(out.data(), len, reinterpret_cast<const unsigned char*>(text.data()), text.size()),
            QVLib::ZIP_OK);
  return std::string(reinterpret_cast<char*>(out.data()), len);
}

// Allocates one byte more than `capacity` but offers only `capacity` as the room, so the test
// controls the limit exactly. On any result other than ZIP_OK, `out` is left empty.
ZIP_RESULT Uncompress(const std::string& stream, size_t capacity, std::string* out) {
  std::vector<unsigned char> buf(capacity + 1);
  unsigned long len = capacity;
  ZIP_RESULT r =
      Memzip::UnCompress(buf.data(), len, reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
  out->assign(reinterpret_cast<char*>(buf.data()), r == QVLib::ZIP_OK ? len : 0);
  return r;
}

// Checks three things: the repetitive text compresses to under a third of its size, a buffer one
// byte shorter than the real output gives ZIP_BUF_ERROR, and zero room for one input byte also
// gives ZIP_BUF_ERROR.
TEST(Memzip, CompressReportsItsSizeOrAShortBuffer) {
  const std::string text = Text(100000);
  const std::string stream = Compressed(text);
  EXPECT_LT(stream.size(), text.size() / 3);
  EXPECT_EQ(static_cast<unsigned char>(stream[0]), 0x78);  // one zlib stream
  std::vector<unsigned char> small(stream.size() - 1);
  unsigned long len = small.size();
  EXPECT_EQ(Memzip::Compress(small.data(), len, reinterpret_cast<const unsigned char*>(text.data()), text.size()),
            QVLib::ZIP_BUF_ERROR);
  unsigned char one;
  unsigned long zero = 0;
  EXPECT_EQ(Memzip::Compress(&one, zero, reinterpret_cast<const unsigned char*>(text.data()), 1),
            QVLib::ZIP_BUF_ERROR);
  len = 100;
  // A null output with a nonzero length fails the argument check before zlib is called, so the
  // result is ZIP_FAILED rather than a zlib status.
  EXPECT_EQ(Memzip::Compress(nullptr, len, nullptr, 0), QVLib::ZIP_FAILED);
}

TEST(Memzip, UnCompressNeedsTheWholeStreamAndRoomForIt) {
  const std::string text = Text(50000);
  const std::string stream = Compressed(text);
  std::string out;
  EXPECT_EQ(Uncompress(stream, text.size(), &out), QVLib::ZIP_OK);
  EXPECT_EQ(out, text);
  // One byte less room than the original text is reported as a short buffer, not as damaged data.
  EXPECT_EQ(Uncompress(stream, text.size() - 1, &out), QVLib::ZIP_BUF_ERROR);
  // Bytes after the end of the zlib stream are ignored; uncompress2 stops at the stream end and
  // the output still matches.
  EXPECT_EQ(Uncompress(stream + "trailing", text.size(), &out), QVLib::ZIP_OK);
  EXPECT_EQ(out, text);
  // Every prefix is a data error with room to spare, and never a success
  // with the exact room (the last prefixes fill it before the end).
  for (size_t n = 0; n < stream.size(); ++n) {
    // The range includes n == 0, so an empty input must also be a data error.
    ASSERT_EQ(Uncompress(stream.substr(0, n), text.size() + 16, &out), QVLib::ZIP_DATA_ERROR) << n;
    ASSERT_NE(Uncompress(stream.substr(0, n), text.size(), &out), QVLib::ZIP_OK) << n;
  }
  // A stream that needs a preset dictionary.
  z_stream z{};
  // Deflating with a preset dictionary records the dictionary's id in the stream header.
  // uncompress2 has no way to supply the dictionary and reports Z_DATA_ERROR, which FromZlib maps
  // to ZIP_DATA_ERROR.
  ASSERT_EQ(deflateInit(&z, 6), Z_OK);
  ASSERT_EQ(deflateSetDictionary(&z, reinterpret_cast<const Bytef*>("dict"), 4), Z_OK);
  unsigned char dict_stream[64];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>("dictionary"));
  z.avail_in = 10;
  z.next_out = dict_stream;
  z.avail_out = sizeof dict_stream;
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // A single deflate call with Z_FINISH produced the whole stream, so total_out is its full length
  // in dict_stream.
  std::string with_dict(reinterpret_cast<char*>(dict_stream), z.total_out);
  deflateEnd(&z);
  EXPECT_EQ(Uncompress(with_dict, 100, &out), QVLib::ZIP_DATA_ERROR);
}

// Runs 20000 trials, each flipping one to three random bits. A trial may still decode
// successfully, but only if it yields the exact original text. Fewer than 200 successes, under one
// percent of trials, are tolerated.
TEST(Memzip, DamagedStreamsNeverGiveWrongBytes) {
  const std::string text = Text(4000);
  const std::string stream = Compressed(text);
  std::mt19937 rng(7);
  int ok = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    std::string damaged = stream;
    int flips = 1 + static_cast<int>(rng() % 3);
    // Each flip picks a byte and a bit independently, so two flips can hit the same bit and cancel
    // out; that is one way a damaged copy can still decode.
    for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= static_cast<char>(1 << (rng() % 8));
    std::string out;
    if (Uncompress(damaged, text.size(), &out) == QVLib::ZIP_OK) {
      ++ok;
      ASSERT_EQ(out, text) << trial;
    }
  }
  EXPECT_LT(ok, 200);
}

// --- archives -------------------------------------------------------------------

std::string Read(const fs::path& path) { return qvtest::Slurp(path); }

// Creates any missing parent folders and truncates the file, so a rewrite never keeps old trailing
// bytes.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A method of 0 writes the entry stored, without compression. The mode is shifted into the upper
// 16 bits of the external attributes.
struct Entry {
  std::string name;
  std::string data;
  int method = Z_DEFLATED;
  unsigned mode = 0;  // Unix mode stored in the external attributes (type and permission bits)
};

// An archive written with minizip directly, names stored as given.
std::string MakeZip(const fs::path& path, const std::vector<Entry>& entries) {
  // Opens each entry with raw deflate (-MAX_WBITS), level 6, or level 0 for stored entries. It
  // sets version-made-by to 3 << 8 so the stored mode bits count as Unix ones, and turns zip64
  // off. Empty data skips the write call. The archive's bytes are returned so tests can patch
  // headers.
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  EXPECT_NE(zf, nullptr);
  for (const Entry& e : entries) {
    zip_fileinfo zi{};
    zi.external_fa = static_cast<uLong>(e.mode) << 16;
    EXPECT_EQ(zipOpenNewFileInZip4_64(zf, e.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, e.method,
                                      e.method ? 6 : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                      3 << 8, 0, 0),
              kMinizipOk);
    if (!e.data.empty()) {
      EXPECT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())), kMinizipOk);
    }
    EXPECT_EQ(zipCloseFileInZip(zf), kMinizipOk);
  }
  EXPECT_EQ(zipClose(zf, nullptr), kMinizipOk);
  return Read(path);
}

// Lists stored names in archive order using minizip alone, independent of Filezip. It returns an
// empty list when the archive cannot be opened.
std::vector<std::string> EntryNames(const fs::path& zip) {
  std::vector<std::string> names;
  unzFile uf = unzOpen64(zip.c_str());
  if (uf == nullptr) return names;
  for (int s = unzGoToFirstFile(uf); s == UNZ_OK; s = unzGoToNextFile(uf)) {
    char name[1024];
    unzGetCurrentFileInfo64(uf, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
    names.push_back(name);
  }
  unzClose(uf);
  return names;
}

// Sorting makes comparisons independent of directory iteration order. Folders get a trailing
// slash, so a folder and a file of the same name differ.
std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(e.path().lexically_relative(dir).string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Filezips : public ::testing::Test {
 protected:
  // Removes the folder first so leftovers from an earlier run cannot affect this test. The
  // previous TMPDIR is saved so TearDown can restore it.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(std::getenv("QV_TEST_TMP")) / info->name();
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
    old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    // An empty saved value is treated as "was unset", so TMPDIR is removed rather than set to an
    // empty string.
    if (old_tmpdir_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
    fs::remove_all(root_);
  }
  // Extracts `zip` (from the file and from memory, direct and through the
  // temporary folder) into fresh folders; every form must agree.
  bool ExtractEveryWay(const fs::path& zip, std::vector<std::string>* names, std::vector<std::string>* tree) {
    const std::string bytes = Read(zip);
    bool first = false;
    for (int way = 0; way < 4; ++way) {
      fs::path target = root_ / ("out" + std::to_string(way));
      std::vector<std::string> got;
      bool ok = way < 2 ? Filezip::UnCompress(zip.string(), target.string(), got, way == 1)
                        : Filezip::UnCompress(bytes.data(), bytes.size(), target.string(), got, way == 3);
      EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "left in the temporary folder, way " << way;
      if (way == 0) {
        first = ok;
        *names = got;
        *tree = Tree(target);
      } else {
        EXPECT_EQ(ok, first) << way;
        EXPECT_EQ(got, *names) << way;
        EXPECT_EQ(Tree(target), *tree) << way;
      }
    }
    return first;
  }
  fs::path root_;
  std::string old_tmpdir_;
};

// Two sources share the bare name same.txt. Both are stored under that name, and extraction writes
// them in list order, so the second one's bytes win.
TEST_F(Filezips, CompressKeepsBareNamesInListOrderAndExtractionRestoresThem) {
  Write(root_ / "src/a/same.txt", "first");
  Write(root_ / "src/b/same.txt", "second");
  // The name's second byte is 0x5C; after a lead byte, Separators and BareName must not treat it
  // as a separator.
  Write(root_ / "src/\xD5\x5C.txt", "gbk name with a 0x5C byte");  // 誠.txt
  Write(root_ / "src/empty", "");
  const fs::path zip = root_ / "out.zip";
  ASSERT_TRUE(Filezip::Compress({(root_ / "src/a/same.txt").string(), (root_ / "src/b/same.txt").string(),
                                 (root_ / "src/\xD5\x5C.txt").string(), (root_ / "src/empty").string()},
                                zip.string()));
  EXPECT_EQ(EntryNames(zip), (std::vector<std::string>{"same.txt", "same.txt", "\xD5\x5C.txt", "empty"}));
  // The exact tree shows no staging file was left beside out.zip.
  EXPECT_EQ(Tree(root_), (std::vector<std::string>{"out.zip", "src/", "src/a/", "src/a/same.txt", "src/b/",
                                                    "src/b/same.txt", "src/empty", "src/\xD5\x5C.txt", "tmp/"}))
      << "nothing left beside the archive";
  std::vector<std::string> names, tree;
  EXPECT_TRUE(ExtractEveryWay(zip, &names, &tree));
  EXPECT_EQ(names, (std::vector<std::string>{"same.txt", "same.txt", "\xD5\x5C.txt", "empty"}));
  EXPECT_EQ(tree, (std::vector<std::string>{"empty", "same.txt", "\xD5\x5C.txt"}));
  EXPECT_EQ(Read(root_ / "out0/same.txt"), "second");
  EXPECT_EQ(Read(root_ / "out3/\xD5\x5C.txt"), "gbk name with a 0x5C byte");
}

TEST_F(Filezips, FailedCompressKeepsTheOldArchive) {
  Write(root_ / "a.txt", "a");
  const fs::path zip = root_ / "keep.zip";
  Write(zip, "the old archive");
  // A missing source file and a folder as a source each fail inside AddFile. The staged output is
  // then never committed, so keep.zip keeps its old bytes.
  EXPECT_FALSE(Filezip::Compress({(root_ / "a.txt").string(), (root_ / "missing.txt").string()}, zip.string()));
  EXPECT_FALSE(Filezip::Compress({(root_ / "a.txt").string(), root_.string()}, zip.string()));  // a folder
  EXPECT_EQ(Read(zip), "the old archive");
  EXPECT_EQ(Tree(root_), (std::vector<std::string>{"a.txt", "keep.zip", "tmp/"}));
  // A target in a folder that does not exist fails at StagedFile::Open.
  EXPECT_FALSE(Filezip::Compress({(root_ / "a.txt").string()}, (root_ / "no/such/dir/x.zip").string()));
  // An empty list yields an archive that holds only its end record. minizip cannot open such an
  // archive, so extraction succeeds through the IsEmptyArchive fallback.
  EXPECT_TRUE(Filezip::Compress({}, zip.string()));
  std::vector<std::string> names, tree;
  EXPECT_TRUE(ExtractEveryWay(zip, &names, &tree));
  EXPECT_TRUE(names.empty());
}

// "./dot//double.txt" loses its "." and empty parts in RelativePath. The backslash name is split
// only at its real separator. `names` holds stored names, so it has all four entries even though
// the tree differs.
TEST_F(Filezips, SubFoldersAndBackslashNamesLandUnderTheTarget) {
  const fs::path zip = root_ / "tree.zip";
  MakeZip(zip, {{"dir/", ""},
                {"dir/inner/file.txt", "inner"},
                {"\xC4\xBF\xC2\xBC\\\xCE\xC4\xBC\xFE.txt", "backslash separated"},  // 目录\文件.txt
                {"./dot//double.txt", "cleaned"}});
  std::vector<std::string> names, tree;
  EXPECT_TRUE(ExtractEveryWay(zip, &names, &tree));
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(tree, (std::vector<std::string>{"dir/", "dir/inner/", "dir/inner/file.txt", "dot/", "dot/double.txt",
                                            "\xC4\xBF\xC2\xBC/", "\xC4\xBF\xC2\xBC/\xCE\xC4\xBC\xFE.txt"}));
}

// Names that would leave the target: the entry fails, the one before it
// stays, nothing appears outside the target.
TEST_F(Filezips, NamesLeavingTheTargetAreRefused) {
  // Every name here is refused by RelativePath for one of these reasons: ".." as a part, a leading
  // slash (a leading backslash becomes one), a drive letter with or without a slash, or a name
  // that reduces to nothing.
  const char* evil[] = {"../evil.txt",     "a/../../evil.txt", "/tmp/evil.txt",     "C:/evil.txt",
                        "C:\\evil.txt",    "c:evil.txt",       "..\\evil.txt",      "a\\..\\..\\evil.txt",
                        "a/..\\../evil.txt", "..",             "sub/../..",         "\\evil.txt",
                        "./",              ""};
  int i = 0;
  for (const char* name : evil) {
    const fs::path zip = root_ / ("evil" + std::to_string(i++) + ".zip");
    // The entry after the bad one is never reached, because ExtractAll stops at the first failure.
    MakeZip(zip, {{"good.txt", "good"}, {name, "evil"}, {"after.txt", "after"}});
    std::vector<std::string> names, tree;
    EXPECT_FALSE(ExtractEveryWay(zip, &names, &tree)) << name;
    EXPECT_EQ(names, std::vector<std::string>{"good.txt"}) << name;
    EXPECT_EQ(tree, std::vector<std::string>{"good.txt"}) << name;
    // Searches all of root_, including tmp and every output folder, for a file named evil.txt.
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      EXPECT_EQ(e.path().filename().string().find("evil.txt"), std::string::npos) << name << ": " << e.path();
    }
    // The output folders are reused for each name, so they are cleared before the next archive.
    for (int way = 0; way < 4; ++way) fs::remove_all(root_ / ("out" + std::to_string(way)));
  }
}

TEST_F(Filezips, LinksAndPermissionBitsAreNotRecreated) {
  const fs::path zip = root_ / "modes.zip";
  // The entries carry Unix symlink, setuid and plain-file mode bits. Extraction writes every entry
  // as a regular file with default permissions, so the link's content is just its target text.
  MakeZip(zip, {{"link", "/etc/passwd", Z_DEFLATED, 0120777},
                {"setuid", "#!/bin/sh\n", Z_DEFLATED, 0104777},
                {"plain", "x", Z_DEFLATED, 0100600}});
  std::vector<std::string> names, tree;
  EXPECT_TRUE(ExtractEveryWay(zip, &names, &tree));
  for (int way = 0; way < 4; ++way) {
    const fs::path out = root_ / ("out" + std::to_string(way));
    EXPECT_FALSE(fs::is_symlink(out / "link"));
    EXPECT_EQ(Read(out / "link"), "/etc/passwd");
    const fs::perms mode = fs::status(out / "setuid").permissions();
    EXPECT_EQ(mode & (fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit), fs::perms::none);
    EXPECT_EQ(mode & fs::perms::owner_exec, fs::perms::none) << "stored execute bits are not applied";
  }
}

// Offsets of the local and central headers of entry `index`.
struct Headers {
  size_t local, central;
};
// Finds the index-th signature by searching on from just past the previous match. This relies on
// no entry data in these tests containing the signature bytes.
Headers Locate(const std::string& zip, int index) {
  Headers h{std::string::npos, std::string::npos};
  size_t pos = 0;
  for (int i = 0; i <= index; ++i) h.local = pos = zip.find("PK\x03\x04", i == 0 ? 0 : pos + 4);
  pos = 0;
  for (int i = 0; i <= index; ++i) h.central = pos = zip.find("PK\x01\x02", i == 0 ? 0 : pos + 4);
  return h;
}
// Writes v little-endian, as zip header fields are stored.
void Put32(std::string& zip, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(v >> (8 * i));
}

// A third entry that is damaged in each way an archive can lie: the first
// two are extracted, the call fails, and a file the third would have
// replaced keeps its old bytes.
TEST_F(Filezips, DamagedThirdEntryKeepsTheOldFile) {
  const fs::path clean = root_ / "clean.zip";
  const std::string third(300000, 'z');
  // The third entry is stored, not deflated, so its text appears literally in the archive and one
  // byte of it can be flipped.
  const std::string bytes = MakeZip(clean, {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "stored third entry", 0}});
  const std::string bomb_src = MakeZip(root_ / "bomb.zip", {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", third}});
  struct Case {
    const char* what;
    std::string zip;
  };
  std::vector<Case> cases;
  {
    std::string z = bytes;
    z[z.find("stored third entry") + 3] ^= 1;  // data no longer matches the CRC
    cases.push_back({"crc", z});
  }
  {
    // Offset 22 of the local header and 24 of the central header hold the uncompressed size.
    // ExtractFile stops once the total read passes the declared 1000 bytes.
    std::string z = bomb_src;  // declares 1000 bytes, inflates to 300000
    Headers h = Locate(z, 2);
    Put32(z, h.local + 22, 1000);
    Put32(z, h.central + 24, 1000);
    cases.push_back({"longer than declared", z});
  }
  {
    // The entry ends before the declared 5000 bytes, so the final check total == uncompressed_size
    // fails.
    std::string z = bytes;  // declares more than the entry holds
    Headers h = Locate(z, 2);
    Put32(z, h.local + 22, 5000);
    Put32(z, h.central + 24, 5000);
    cases.push_back({"shorter than declared", z});
  }
  {
    std::string z = bytes;  // marked encrypted
    Headers h = Locate(z, 2);
    // Bit 0 of the general-purpose flag sits at local offset 6 and central offset 8. ExtractAll
    // refuses any entry with that bit set.
    z[h.local + 6] |= 1;
    z[h.central + 8] |= 1;
    cases.push_back({"encrypted", z});
  }
  for (const auto& c : cases) {
    const fs::path zip = root_ / "damaged.zip";
    Write(zip, c.zip);
    for (int way = 0; way < 4; ++way) {
      const fs::path target = root_ / ("out" + std::to_string(way));
      fs::remove_all(target);
      // The third entry fails before its staged file is committed, and before MoveIntoPlace when
      // extracting through the temporary folder, so this old file must survive in all four ways.
      Write(target / "c.txt", "the user's old file");
      std::vector<std::string> names;
      bool ok = way < 2 ? Filezip::UnCompress(zip.string(), target.string(), names, way == 1)
                        : Filezip::UnCompress(c.zip.data(), c.zip.size(), target.string(), names, way == 3);
      EXPECT_FALSE(ok) << c.what << " " << way;
      EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"})) << c.what << " " << way;
      EXPECT_EQ(Read(target / "a.txt"), "alpha") << c.what << " " << way;
      EXPECT_EQ(Read(target / "c.txt"), "the user's old file") << c.what << " " << way;
      EXPECT_EQ(Tree(target), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"})) << c.what << " " << way;
      EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << c.what << " " << way;
    }
  }
}

// Through the temporary folder, a link planted there under an entry's name
// is neither followed nor removed: the extraction works in its own private
// folder.
TEST_F(Filezips, PlantedTemporaryLinksAreNotFollowed) {
  // The symlinks are planted directly in the temporary folder under the entries' own names.
  // Extraction works in a fresh private subfolder, so they are never touched.
  Write(root_ / "victim/file.txt", "victim");
  fs::create_symlink(root_ / "victim/file.txt", root_ / "tmp/a.txt");
  fs::create_symlink(root_ / "victim", root_ / "tmp/sub");
  const fs::path zip = root_ / "plain.zip";
  const std::string bytes = MakeZip(zip, {{"a.txt", "new a"}, {"sub/file.txt", "new sub"}});
  std::vector<std::string> names;
  ASSERT_TRUE(Filezip::UnCompress(zip.string(), (root_ / "out").string(), names, true));
  ASSERT_TRUE(Filezip::UnCompress(bytes.data(), bytes.size(), (root_ / "out2").string(), names, true));
  EXPECT_EQ(Read(root_ / "victim/file.txt"), "victim");
  EXPECT_EQ(Read(root_ / "out/sub/file.txt"), "new sub");
  EXPECT_EQ(Read(root_ / "out2/a.txt"), "new a");
  EXPECT_TRUE(fs::is_symlink(root_ / "tmp/a.txt"));
  // "sub/" has a slash because is_directory follows the link, but the iterator does not descend
  // into it. The private folder is gone, so only the planted links remain.
  EXPECT_EQ(Tree(root_ / "tmp"), (std::vector<std::string>{"a.txt", "sub/"}));
}

TEST_F(Filezips, UnreadableArchivesFail) {
  std::vector<std::string> names;
  EXPECT_FALSE(Filezip::UnCompress((root_ / "missing.zip").string(), (root_ / "out").string(), names, false));
  // This input starts with the end-record signature, but the bytes after it are not the zero
  // counts IsEmptyArchive requires, so it is not accepted as an empty archive.
  const std::string junk = "PK\x05\x06 not really an archive";
  EXPECT_FALSE(Filezip::UnCompress(junk.data(), junk.size(), (root_ / "out").string(), names, true));
  // Null data fails at once, whatever size is given.
  EXPECT_FALSE(Filezip::UnCompress(nullptr, 10, (root_ / "out").string(), names, false));
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

}  // namespace
