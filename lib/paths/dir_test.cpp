/*
 * Tests for the Dir helpers against a real file system, with environment variables naming the
 * common data, program, temporary and desktop folders. The GetQVPath tests pin each folder
 * number's answer, what gets created and how long the cache keeps its answers. The string tests
 * cover splitting, extensions and double-byte names in GB18030 narrow literals. The DirFiles
 * fixture gives each test a fresh folder under QV_TEST_TMP and removes it afterwards, even when a
 * test removed permissions. Further tests cover file modes and access by another user, attributes,
 * copying, deletion, the trash, enumeration and drive lists.
 */
#include "QVLib/Dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "QVLib/LogWriter.h"
#include "QVLib/SQLite3.h"
#include "testing/second_user.h"
#include "testing/test_util.h"

namespace QVLib::Dir {
namespace {

namespace fs = std::filesystem;

// Gives the folder with "/" appended, or an empty string when the variable is unset, so it can be
// compared with paths that end in a separator.
std::string EnvDir(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) + "/" : std::string();
}

bool Exists(const std::string& p) { return fs::exists(fs::path(p)); }

// Each number is resolved twice: the first call fills the cache, and the second must give the same
// answer from it through both overloads.
TEST(GetQVPath, ResolvesEveryNumberAndCreatesWhatItShould) {
  const std::string appdata = EnvDir("QV_COMMON_APPDATA");
  const std::string app = EnvDir("QV_APP_DIR");
  const std::string tmp = EnvDir("TMPDIR");
  const std::string desktop = EnvDir("XDG_DESKTOP_DIR");
  ASSERT_FALSE(appdata.empty());
  ASSERT_FALSE(app.empty());
  const std::string root = appdata + "qelvanday/QVRili/";
  struct Case {
    int type;
    std::string expected;
    bool created;  // the directory exists after resolution
  };
  const Case cases[] = {
      {0, appdata, true},
      {1, "/etc/", true},
      {2, "/usr/lib/", true},
      {3, "/opt/", true},
      {4, desktop, true},
      {5, tmp + "/", false},
      {100, app, false},
      {101, root, true},
      {102, app + "bin/", true},
      {103, app + "Skin/", true},
      {104, root + "Conf/Default/", false},
      {106, root + "Log/", false},
      {107, root + "Res/", true},
      {108, root + "Update/", true},
      {111, root + "ModuleData/", true},
      {112, root + "Conf/Default/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    for (int round = 0; round < 2; ++round) {  // the second answer comes from the cache
      std::string out = "unchanged";
      ASSERT_EQ(GetQVPath(static_cast<Path_Type>(c.type), out), 1);
      EXPECT_EQ(out, c.expected);
      EXPECT_EQ(GetQVPath(static_cast<Path_Type>(c.type)), c.expected);
    }
    if (c.created) {
      EXPECT_TRUE(fs::is_directory(c.expected));
    }
    // The configuration and log folders are only named: their data root must exist, but the leaf
    // itself must not.
    if (c.type == 104 || c.type == 106 || c.type == 112) {
      EXPECT_FALSE(Exists(c.expected)) << "only the data root is created";
      EXPECT_TRUE(fs::is_directory(root));
    }
  }
  // Numbers 104 and 112 reach the same folder by different routes.
  EXPECT_EQ(GetQVPath(PATH_CONF_DEFAULT), GetQVPath(PATH_CONF));
  const std::string temp = GetQVPath(PATH_TEMP);
  // EnvDir adds one "/" and the case list another, so the temp path is expected to end in two
  // separators.
  EXPECT_EQ(temp.substr(temp.size() - 2), "//");
  EXPECT_EQ(GetCurrentPath(), app);
}

// The numbers include 105 and 109, which the switch leaves unresolved. Every number fails on both
// rounds and never writes the output, because the empty answer is cached as well.
TEST(GetQVPath, UnresolvableNumbersFailForGoodAndLeaveTheOutputAlone) {
  for (int type : {105, 109, 110, 7, -1, 99, 113, 1000}) {
    SCOPED_TRACE(type);
    for (int round = 0; round < 2; ++round) {
      std::string out = "unchanged";
      EXPECT_EQ(GetQVPath(static_cast<Path_Type>(type), out), 0);
      EXPECT_EQ(out, "unchanged");
      EXPECT_EQ(GetQVPath(static_cast<Path_Type>(type)), "");
    }
  }
}

// Deleting a resolved folder does not make GetQVPath create it again, because the cached string is
// returned without touching the disk.
TEST(GetQVPath, ResultsAreKeptEvenWhenTheFolderIsDeletedLater) {
  const std::string update = GetQVPath(PATH_UPDATE);
  ASSERT_FALSE(update.empty());
  fs::remove_all(update);
  EXPECT_EQ(GetQVPath(PATH_UPDATE), update);
  EXPECT_FALSE(Exists(update)) << "a cached path is not created again";
  // The folder is put back so that later tests in this process find it.
  fs::create_directories(update);  // as the next test of this process expects it
}

// "乗" is 81 5C in GB18030: its second byte is a backslash.
const std::string kBackslashTrail = "\x81\x5C";

// Both functions must split at the last separator of either kind and must keep whole a double-byte
// character whose second byte is 0x5C.
TEST(PathStrings, SplittingAndNormalising) {
  // The double-byte cases only make sense if narrow literals in this source are encoded as
  // GB18030.
  ASSERT_EQ(std::string("乗"), kBackslashTrail) << "narrow literals are GB18030";
  struct Case {
    std::string path, dir, short_name;
  };
  // Two 150-byte components make a directory over 300 bytes long, to check that long paths split
  // the same way as short ones.
  const std::string long_dir = "/" + std::string(150, 'd') + "/" + std::string(150, 'e') + "/";
  const Case cases[] = {
      {"", "", ""},
      {"name.txt", "", "name.txt"},
      {"/a/b/c.txt", "/a/b/", "c.txt"},
      {"a\\b\\c", "a/b/", "c"},
      {"/a/b/", "/a/b/", ""},
      {"/x" + kBackslashTrail + "/y", "/x" + kBackslashTrail + "/", "y"},
      {"/x" + kBackslashTrail, "/", "x" + kBackslashTrail},
      {long_dir + "f.ini", long_dir, "f.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string dir = "old", name = "old";
    EXPECT_EQ(GetFilePath(c.path, dir), 1);
    EXPECT_EQ(dir, c.dir);
    EXPECT_EQ(GetShortFileName(c.path, name), 1);
    EXPECT_EQ(name, c.short_name);
  }

  struct Confirm {
    std::string in, out;
  };
  // An empty input becomes "/". A trail byte equal to a backslash at the end is not taken for a
  // separator, so a "/" is still added after it.
  for (const Confirm& c : {Confirm{"", "/"}, Confirm{"a/b", "a/b/"}, Confirm{"a\\b", "a/b/"},
                           Confirm{"a/b/", "a/b/"}, Confirm{"x" + kBackslashTrail, "x" + kBackslashTrail + "/"}}) {
    EXPECT_EQ(ConfirmDirectory(c.in), c.out) << c.in;
  }

  EXPECT_EQ(IsSubDir("/a/b/c", "/a/b"), 1);
  EXPECT_EQ(IsSubDir("\\a\\b\\c", "/a/b/"), 1);
  // Both sides end in "/" before the search, so only a whole component can match.
  EXPECT_EQ(IsSubDir("/a/bc", "/a/b"), 0) << "a name prefix is no parent";
  EXPECT_EQ(IsSubDir("", "/a"), 0);
  EXPECT_EQ(IsSubDir("/a", ""), 0);
}

// The two rules differ: the extension needs only a dot somewhere in the path, while the stem needs
// a separator with a dot after it.
TEST(PathStrings, Extensions) {
  struct Case {
    std::string path;
    int ext_ok;
    std::string ext;
    int stem_ok;
    std::string stem;
  };
  const Case cases[] = {
      {"/d/x.dat", 1, ".dat", 1, "x"},
      {"/d/x.tar.gz", 1, ".gz", 1, "x.tar"},
      {"/d/noext", 0, "", 0, ""},
      {"x.dat", 1, ".dat", 0, ""},      // no separator: no stem
      {"/d.x/noext", 1, ".x/noext", 0, ""},  // the dot lies before the separator
      {"", 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string ext = "", stem = "";
    EXPECT_EQ(GetFileExtension(c.path, ext), c.ext_ok);
    EXPECT_EQ(ext, c.ext);
    EXPECT_EQ(GetFileNameWithoutExtension(c.path, stem), c.stem_ok);
    EXPECT_EQ(stem, c.stem);
  }

  struct Change {
    std::string path, ext;
    int ok;
    std::string result;
  };
  // The new extension is accepted with or without its dot, and a path without a dot is left
  // unchanged.
  for (const Change& c : {Change{"x.dat", "txt", 1, "x.txt"}, Change{"x.dat", ".ini", 1, "x.ini"},
                          Change{"/d/a.b.c", "z", 1, "/d/a.b.z"}, Change{"noext", "txt", 0, "noext"},
                          Change{"", "txt", 0, ""}}) {
    std::string path = c.path;
    EXPECT_EQ(ChangeFileExtension(path, c.ext), c.ok) << c.path;
    EXPECT_EQ(path, c.result) << c.path;
  }
}

TEST(PathStrings, FixSaveFileNameReplacesTheNineCharactersOnly) {
  EXPECT_EQ(FixSaveFileName("a:b?c"), "a-b-c");
  EXPECT_EQ(FixSaveFileName("\\/:*?\"<>|"), "---------");
  EXPECT_EQ(FixSaveFileName("日历&x.txt"), "日历&x.txt");
  // The first character's second byte is 0x5C, yet it survives, because replacement is done on
  // UTF-16 units.
  EXPECT_EQ(FixSaveFileName("乗|表"), "乗-表") << "a second byte of 0x5C is no backslash";
  EXPECT_EQ(FixSaveFileName(""), "");
}

// A fresh folder under the test's own temporary root.
class DirFiles : public ::testing::Test {
 protected:
  // The folder is named after the suite and the test, so each test starts from an empty folder of
  // its own.
  void SetUp() override {
    const char* tmp = std::getenv("QV_TEST_TMP");
    ASSERT_NE(tmp, nullptr);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base_ = std::string(tmp) + "/" + info->test_suite_name() + "." + info->name() + "/";
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  // Owner permissions are added back first, so read-only files and folders a test leaves behind
  // can still be removed; errors are ignored.
  void TearDown() override {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(base_, ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(base_, ec);
  }
  void Write(const std::string& rel, const std::string& text = "x") {
    fs::create_directories(fs::path(base_ + rel).parent_path());
    std::ofstream(base_ + rel, std::ios::binary) << text;
  }
  std::string Read(const std::string& rel) { return qvtest::Slurp(base_ + rel); }
  std::string base_;
};

TEST_F(DirFiles, MakeDirCreatesEveryMissingLevel) {
  EXPECT_EQ(MakeDir(base_ + "a/b/c"), 1);
  EXPECT_TRUE(fs::is_directory(base_ + "a/b/c"));
  EXPECT_EQ(MakeDir(base_ + "a\\b\\d\\"), 1) << "backslashes are separators too";
  EXPECT_TRUE(fs::is_directory(base_ + "a/b/d"));
  EXPECT_EQ(MakeDir(base_ + "a/b/c"), 1) << "existing";
  // Names shorter than two bytes are refused outright.
  EXPECT_EQ(MakeDir("a"), 0);
  EXPECT_EQ(MakeDir(""), 0);
  Write("file");
  EXPECT_EQ(MakeDir(base_ + "file/sub"), 0) << "a file in the way";

  // Six 60-byte levels push the path past 360 bytes; creation and the later queries must all work
  // at that length.
  std::string deep = base_;
  for (int i = 0; i < 6; ++i) deep += std::string(60, static_cast<char>('k' + i)) + "/";
  ASSERT_GT(deep.size(), 360u);
  EXPECT_EQ(MakeDir(deep), 1);
  EXPECT_EQ(IsExistFile(deep), 1);
  EXPECT_EQ(IsDirectory(deep), 1);
  EXPECT_EQ(IsCanCreateFile(deep), 1);
}

// Gives the permission bits, or 01000 when stat fails. No value masked with 0777 can equal that,
// so a missing file never passes a mode check.
unsigned Mode(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
}

TEST_F(DirFiles, FoldersAndFilesOfTheUserArePrivate) {
  // Folders made for the data tree, a log file and a notes database hold the
  // user's texts: 0700 and 0600 whatever the umask lets through.
  const mode_t old_mask = ::umask(022);
  ASSERT_EQ(MakeDir(base_ + "tree/Log"), 1);
  const std::string log = base_ + "tree/Log/a.txt", db_path = base_ + "tree/note.db";
  QVLib::QVLog::YL_Log(log, 4, "T", "secret text");
  {
    QVLib::SQLITE3::CppSQLite3DB db;
    db.open(db_path.c_str());
    db.execDML("create table n(t)");
  }
  ::umask(old_mask);
  EXPECT_EQ(Mode(base_ + "tree"), 0700u);
  EXPECT_EQ(Mode(base_ + "tree/Log"), 0700u);
  EXPECT_EQ(Mode(log), 0600u);
  EXPECT_EQ(Mode(db_path), 0600u);

  // Another local user gets at none of them, even through folders opened up.
  qv::testing::SecondUser other;
  // Creating another account needs root; without root, the part with the second user is skipped.
  if (!other.Create(base_ + "other-home")) GTEST_SKIP() << "a second user needs root";
  // While tree has mode 0700, the other user must fail to list it.
  EXPECT_NE(qv::testing::SecondUser::Sh(other.As("ls " + base_ + "tree >/dev/null 2>&1")), 0);
  // Adds search permission for everyone to tree/Log and then to tree, keeping the owner bits, so
  // only the files' own 0600 modes keep the other user out. The loop ends once the parent path is
  // shorter than base_.
  for (std::string dir = base_ + "tree/Log"; dir.size() >= base_.size(); dir = fs::path(dir).parent_path().string()) {
    ::chmod(dir.c_str(), (Mode(dir) & 0700) | 0711);
    if (dir.size() <= 1) break;
  }
  // The folder is now reachable, but both files must still be unreadable to the other user.
  EXPECT_EQ(qv::testing::SecondUser::Sh(other.As("test -d " + base_ + "tree/Log")), 0);
  EXPECT_NE(qv::testing::SecondUser::Sh(other.As("cat " + log + " >/dev/null 2>&1")), 0);
  EXPECT_NE(qv::testing::SecondUser::Sh(other.As("cat " + db_path + " >/dev/null 2>&1")), 0);
}

// The writability check must not overwrite an existing 0.txt or leave a file of its own behind,
// and it creates a missing directory first.
TEST_F(DirFiles, IsCanCreateFileLeavesAnExisting0txtAlone) {
  Write("w/0.txt", "keep me");
  EXPECT_EQ(IsCanCreateFile(base_ + "w"), 1);
  EXPECT_EQ(Read("w/0.txt"), "keep me");
  // The only entry left in the folder is the original file.
  EXPECT_EQ(fs::directory_iterator(base_ + "w")->path().filename(), "0.txt");
  EXPECT_EQ(IsCanCreateFile(base_ + "new/sub"), 1) << "the directory is made first";
  EXPECT_TRUE(fs::is_empty(base_ + "new/sub"));
}

// Covers a plain file, a folder written with a trailing "/" or "\\", a dot file reported as
// hidden, a read-only file, a device reported as a system file, the root, and an empty path.
TEST_F(DirFiles, ExistenceAttributesAndSize) {
  Write("f.txt", "12345");
  Write(".hidden");
  fs::create_directories(base_ + "d");
  Write("ro.txt");
  // Removing owner write is what IsAttrReadOnly must report.
  fs::permissions(base_ + "ro.txt", fs::perms::owner_write, fs::perm_options::remove);

  struct Case {
    std::string path;
    int exists, dir, hidden, read_only, system;
  };
  const Case cases[] = {
      {base_ + "f.txt", 1, 0, 0, 0, 0},
      {base_ + "d", 1, 1, 0, 0, 0},
      {base_ + "d/", 1, 1, 0, 0, 0},
      {base_ + "d\\", 1, 1, 0, 0, 0},
      {base_ + ".hidden", 1, 0, 1, 0, 0},
      {base_ + "ro.txt", 1, 0, 0, 1, 0},
      {base_ + "missing", 0, 0, 0, 0, 0},
      {"/dev/null", 1, 0, 0, 0, 1},
      {"/", 1, 1, 0, 0, 0},
      {"", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsExistFile(c.path), c.exists);
    EXPECT_EQ(IsDirectory(c.path), c.dir);
    EXPECT_EQ(IsAttrHidden(c.path), c.hidden);
    EXPECT_EQ(IsAttrReadOnly(c.path), c.read_only);
    EXPECT_EQ(IsAttrSystem(c.path), c.system);
  }
  // size starts at -1 so that a failed call can be seen to leave it unchanged.
  double size = -1;
  EXPECT_EQ(GetFileSize(base_ + "f.txt", size), 1);
  EXPECT_EQ(size, 5.0);
  EXPECT_EQ(GetFileSize(base_ + "d/", size), 1);
  EXPECT_EQ(size, 0.0);
  size = -1;
  EXPECT_EQ(GetFileSize(base_ + "missing", size), 0);
  EXPECT_EQ(size, -1);
}

TEST_F(DirFiles, RemoveCopyMoveRename) {
  Write("ro.txt");
  fs::permissions(base_ + "ro.txt", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(RemoveFile(base_ + "ro.txt"), 1) << "the read-only attribute is cleared first";
  EXPECT_FALSE(Exists(base_ + "ro.txt"));
  EXPECT_EQ(RemoveFile(base_ + "ro.txt"), 0);
  fs::create_directories(base_ + "d");
  EXPECT_EQ(RemoveFile(base_ + "d"), 0) << "not for directories";

  Write("a.txt", "new");
  Write("b.txt", "old");
  // With bFailIfExists set, an existing target is kept and the call returns 0.
  EXPECT_EQ(CopyFileA(base_ + "a.txt", base_ + "b.txt", 1), 0);
  EXPECT_EQ(Read("b.txt"), "old");
  EXPECT_EQ(CopyFileA(base_ + "a.txt", base_ + "b.txt", 0), 1);
  EXPECT_EQ(Read("b.txt"), "new");
  EXPECT_EQ(CopyFileA(base_ + "missing", base_ + "b.txt", 0), 0);
  EXPECT_EQ(Read("b.txt"), "new") << "a failed copy leaves the target alone";
  EXPECT_EQ(CopyFileA(base_ + "a.txt", base_ + "c.txt", 1), 1);
  // None of the copies may have landed in folder d.
  EXPECT_EQ(fs::directory_iterator(base_ + "d") == fs::directory_iterator(), true);

  // A move never replaces a file: an existing target makes MoveFileA fail and leaves both files as
  // they were.
  EXPECT_EQ(MoveFileA(base_ + "a.txt", base_ + "b.txt"), 0) << "the target exists";
  EXPECT_EQ(Read("b.txt"), "new");
  EXPECT_EQ(MoveFileA(base_ + "a.txt", base_ + "d/a.txt"), 1);
  EXPECT_EQ(Read("d/a.txt"), "new");
  EXPECT_EQ(RenameFile(base_ + "d\\a.txt", "z.txt"), 1);
  EXPECT_EQ(Read("d/z.txt"), "new");
  EXPECT_FALSE(Exists(base_ + "d/a.txt"));
}

// An existing target folder receives the source folder inside it, while a missing target, even
// several levels deep, becomes the copy itself. Hidden files are copied too.
TEST_F(DirFiles, CopyDirCopiesIntoAnExistingFolderOrAsTheTarget) {
  Write("src/one.txt", "1");
  Write("src/sub/two.txt", "2");
  Write("src/.h", "h");
  fs::create_directories(base_ + "into");
  Write("into/src/one.txt", "stale");
  EXPECT_EQ(CopyDir(base_ + "src", base_ + "into"), 1);
  EXPECT_EQ(Read("into/src/one.txt"), "1") << "replaced without asking";
  EXPECT_EQ(Read("into/src/sub/two.txt"), "2");
  EXPECT_EQ(Read("into/src/.h"), "h");
  EXPECT_EQ(CopyDir(base_ + "src/", base_ + "as"), 1);
  EXPECT_EQ(Read("as/sub/two.txt"), "2");
  EXPECT_EQ(CopyDir(base_ + "src", base_ + "new/parents/copy"), 1);
  EXPECT_EQ(Read("new/parents/copy/one.txt"), "1");
  // Copying a folder into its own subtree is refused, and nothing is created there.
  EXPECT_EQ(CopyDir(base_ + "src", base_ + "src/sub"), 0) << "never into itself";
  EXPECT_EQ(CopyDir(base_ + "src", base_ + "src/x/y"), 0);
  EXPECT_FALSE(Exists(base_ + "src/sub/src"));
  EXPECT_FALSE(Exists(base_ + "src/x"));
  EXPECT_EQ(CopyDir(base_ + "missing", base_ + "x"), 0);
}

// A link to a folder and a link to a file sit inside the tree. Deleting the tree must remove the
// links without touching keep/precious.txt.
TEST_F(DirFiles, ClearAndDeleteDirStopAtReadOnlyFilesAndNeverFollowLinks) {
  Write("keep/precious.txt", "mine");
  Write("t/a.log");
  Write("t/b.txt");
  Write("t/.hidden.log");
  Write("t/sub/c.txt");
  Write("t/.hsub/d.txt");
  fs::create_directory_symlink(base_ + "keep", base_ + "t/sub/link");
  fs::create_symlink(base_ + "keep/precious.txt", base_ + "t/filelink");

  // ClearDir takes the extension without a dot and also removes hidden matches, but it leaves
  // other files and every subfolder in place.
  EXPECT_EQ(ClearDir(base_ + "t", "log"), 1);
  EXPECT_FALSE(Exists(base_ + "t/a.log"));
  EXPECT_FALSE(Exists(base_ + "t/.hidden.log")) << "hidden files are cleared too";
  EXPECT_TRUE(Exists(base_ + "t/b.txt"));

  Write("t/sub/ro.txt");
  fs::permissions(base_ + "t/sub/ro.txt", fs::perms::owner_write, fs::perm_options::remove);
  // ClearDir calls the platform removal directly rather than RemoveFile, so nothing clears the
  // read-only state, and the deletion stops at this file.
  EXPECT_EQ(DeleteDir(base_ + "t"), 0) << "a read-only file stops the deletion";
  EXPECT_TRUE(Exists(base_ + "t/sub/ro.txt"));
  fs::permissions(base_ + "t/sub/ro.txt", fs::perms::owner_write, fs::perm_options::add);

  // A trailing "/" on the folder name is accepted.
  EXPECT_EQ(DeleteDir(base_ + "t/"), 1);
  EXPECT_FALSE(Exists(base_ + "t"));
  EXPECT_EQ(Read("keep/precious.txt"), "mine") << "links are removed, not followed";

  EXPECT_EQ(DeleteDir(base_ + "t"), 0) << "missing";
  EXPECT_EQ(ClearDir("", ""), 0) << "an empty name is no directory (not the root)";
  EXPECT_EQ(DeleteDir(""), 0);
}

// Uses the trash folder under XDG_DATA_HOME: each entry removed there gets a copy under files/ and
// a .trashinfo record under info/ that holds its original path.
TEST_F(DirFiles, RemoveFile2RecycleMovesToTheTrash) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(xdg, nullptr);
  const std::string trash = std::string(xdg) + "/Trash/";
  Write("gone.txt", "1");
  // A folder whose name starts with the file's name, used to check that it goes to the trash
  // separately and stays whole.
  Write("gone.txt.copy/x", "2");
  EXPECT_EQ(RemoveFile2Recycle(base_ + "gone.txt"), 1);
  Write("gone.txt", "again");
  EXPECT_EQ(RemoveFile2Recycle(base_ + "gone.txt"), 1);
  EXPECT_EQ(RemoveFile2Recycle(base_ + "gone.txt.copy/"), 1);
  // A missing path still reports success.
  EXPECT_EQ(RemoveFile2Recycle(base_ + "missing"), 1);
  EXPECT_FALSE(Exists(base_ + "gone.txt"));
  EXPECT_FALSE(Exists(base_ + "gone.txt.copy"));
  std::string text = qvtest::Slurp(trash + "info/gone.txt.trashinfo");
  EXPECT_NE(text.find("Path=" + base_ + "gone.txt\n"), std::string::npos) << text;
  EXPECT_TRUE(Exists(trash + "files/gone.txt"));
  EXPECT_TRUE(Exists(trash + "files/gone.txt.2")) << "a second entry of the same name is kept apart";
  EXPECT_TRUE(Exists(trash + "files/gone.txt.copy/x"));
  fs::remove_all(trash);
}

// The tree mixes upper-case extensions, a name with no dot, hidden files and a hidden folder.
// sub/loop points back to base_, so a walk that followed links would never end.
TEST_F(DirFiles, Enumeration) {
  Write("a.txt");
  Write("B.TXT");
  Write("c.dat");
  Write("noext");
  Write(".h.txt");
  Write("sub/d.txt");
  Write("sub/deeper/e.dat");
  Write(".hsub/f.txt");
  fs::create_directory_symlink(base_, base_ + "sub/loop");  // a cycle must not hang the walk
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::string& b = base_;
  using V = std::vector<std::string>;

  V out{"kept"};
  EXPECT_EQ(FindFiles(out, b, "txt"), 1);
  // Without the hidden flag, .h.txt is left out; the entry "kept" that was already there shows
  // that results are appended.
  EXPECT_EQ(sorted(out), (V{b + "B.TXT", b + "a.txt", "kept"})) << "appended, case ignored, hidden skipped";
  out.clear();
  EXPECT_EQ(FindFiles(out, b, ".txt", 1), 1);
  EXPECT_EQ(sorted(out), (V{b + ".h.txt", b + "B.TXT", b + "a.txt"}));
  out.clear();
  // A folder given without its trailing "/" still gives the same full names. An empty extension
  // lists every file, noext included.
  EXPECT_EQ(FindFiles(out, b.substr(0, b.size() - 1), ""), 1);
  EXPECT_EQ(sorted(out), (V{b + "B.TXT", b + "a.txt", b + "c.dat", b + "noext"}));
  out.clear();
  // The list form compares extensions with their dots and ignores case.
  EXPECT_EQ(FindFiles(out, b, V{".TXT", ".dat"}), 1);
  EXPECT_EQ(sorted(out), (V{b + "B.TXT", b + "a.txt", b + "c.dat"}));

  out.clear();
  EXPECT_EQ(FindDirs(out, b, 1), 1);
  // FindDirs appends "/" to the folder as given, so base_, which already ends in one, gives a
  // doubled separator.
  EXPECT_EQ(sorted(out), (V{b + "/.hsub/", b + "/sub/"})) << "the separator is doubled as before";

  out.clear();
  EXPECT_EQ(FindAllFiles(out, b, "txt"), 1);
  EXPECT_EQ(sorted(out), (V{b + ".hsub/f.txt", b + "B.TXT", b + "a.txt", b + "sub/d.txt"}))
      << "hidden folders are searched, hidden files skipped";

  V dirs, files;
  // The flat form lists subfolders without going into them. Without the hidden flag it skips
  // .hsub, and here the extensions are given without a dot.
  EXPECT_EQ(FindDirAndFile(dirs, files, b, V{"DAT", "txt"}), 1);
  EXPECT_EQ(sorted(dirs), (V{b + "sub/"}));
  EXPECT_EQ(sorted(files), (V{b + "B.TXT", b + "a.txt", b + "c.dat"}));

  dirs.clear();
  files.clear();
  // sub/loop is listed as a folder but is not walked, so base_ is not scanned again.
  EXPECT_EQ(FindAllDirAndFile(dirs, files, b + "sub", V{"dat"}), 1);
  EXPECT_EQ(sorted(dirs), (V{b + "sub/deeper/", b + "sub/loop/"}));
  EXPECT_EQ(sorted(files), (V{b + "sub/deeper/e.dat"}));

  // A missing folder and an empty name both fail before anything is appended.
  for (const std::string& bad : {b + "missing", std::string()}) {
    out = {"kept"};
    EXPECT_EQ(FindFiles(out, bad, "txt"), 0);
    EXPECT_EQ(FindDirs(out, bad), 0);
    EXPECT_EQ(FindAllFiles(out, bad, ""), 0);
    EXPECT_EQ(FindDirAndFile(dirs, out, bad, V{"txt"}), 0);
    EXPECT_EQ(out, V{"kept"});
  }
}

// Nothing here depends on which drives the machine has; the lists are only checked against each
// other.
TEST(Drives, ListsAreConsistent) {
  using V = std::vector<std::string>;
  V names, hard, removal;
  EXPECT_EQ(GetDiskNames(names), 1);
  EXPECT_EQ(GetHarddiskList(hard), 1);
  EXPECT_EQ(GetRemovalHarddiskList(removal), 1);
  EXPECT_TRUE(std::is_sorted(hard.begin(), hard.end()));
  for (const std::string& n : names) EXPECT_EQ(n.back(), '/') << n;
  for (const std::string& h : hard) {
    EXPECT_EQ(IsExistFile(h), 1) << h;
    EXPECT_EQ(std::find(removal.begin(), removal.end(), h), removal.end()) << h;
    // Hard-disk entries carry no slash while GetDiskNames adds one, except for a root that is
    // already "/".
    std::string with_slash = h == "/" ? h : h + "/";
    EXPECT_NE(std::find(names.begin(), names.end(), with_slash), names.end()) << h;
  }
  std::string largest = "unchanged";
  // The output changes only when some drive reports free space, and then it must be one of the
  // listed disk names.
  if (GetLargestFreeBytesDisk(largest) == 1) {
    EXPECT_NE(std::find(names.begin(), names.end(), largest), names.end());
  } else {
    EXPECT_EQ(largest, "unchanged");
  }
}

}  // namespace
}  // namespace QVLib::Dir
