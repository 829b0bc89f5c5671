/*
 * Tests the profile functions on text and on files: lookup and listing against one fixture that
 * holds the awkward cases, edits checked byte for byte, Windows-style buffer reads, file writes
 * that keep the mode and fail without changing the file, and concurrent writers in separate
 * processes, including writers run as a second user. The file tests write under TestDir, and
 * FreshFile removes any earlier copy first, so each file test starts from a missing file.
 */
#include "platform/fs.h"
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <cstdlib>
#include <string>

#include "platform/runtime_dir.h"
#include "testing/second_user.h"

namespace qv::platform {
namespace {

// An unset or empty QV_TEST_TMP falls back to /tmp; the result always ends in '/', so callers
// append a bare file name.
std::string TestDir() {
  const char* tmp = std::getenv("QV_TEST_TMP");
  std::string dir = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  return dir + "/";
}

// The unlink result is ignored: on a first run the file is simply absent, which is the state
// wanted.
std::string FreshFile(const char* name) {
  std::string path = TestDir() + name;
  ::unlink(path.c_str());
  return path;
}

// "\xD6\x5B" is a GBK character whose second byte is '['-like, and
// "\xB0\x41" one whose second byte is 'A': neither may be case-folded.
const std::string kFixture =
    "\xEF\xBB\xBF"
    "orphan=before any section\r\n"
    "[Main]\r\n"
    "Width = 300 \r\n"
    "  Name=\"quoted value\"\r\n"
    "single='x'\n"
    "half=\"open\n"
    ";Width=commented\n"
    "bare\n"
    "empty=\n"
    "\n"
    "[ Other ]\n"
    "Width=1\n"
    "\xB0\x41=gbk\n"
    "[main]\n"
    "Width=second section loses\n"
    "[last]\n"
    "tail=no newline at end";

// Each case names the section, the key and the expected value, with nullopt where the lookup must
// find nothing.
TEST(Profile, LookupFollowsTheWindowsRules) {
  struct Case {
    const char* section;
    std::string key;
    std::optional<std::string> value;
  } cases[] = {
      {"main", "WIDTH", "300"},                   // case-insensitive, trimmed
      {"MAIN", "name", "quoted value"},           // quotes removed
      {"main", "single", "x"},
      {"main", "half", "\"open"},                 // unmatched quote kept
      {"main", ";Width", std::nullopt},           // comments are not keys
      {"main", "bare", ""},                       // a bare word is a key
      {"main", "empty", ""},
      {"main", "orphan", std::nullopt},           // before any section
      {"other", "width", "1"},                    // section name trimmed
      {"other", "\xB0\x41", "gbk"},
      {"other", "\xB0\x61", std::nullopt},        // trail byte not folded
      {"last", "tail", "no newline at end"},
      {"missing", "Width", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProfileLookup(kFixture, c.section, c.key), c.value) << c.section << "/" << c.key;
  }
  // "[main]" appears twice in different spellings and is listed once as "Main", and "[ Other ]" is
  // listed trimmed.
  EXPECT_EQ(ProfileSections(kFixture), (std::vector<std::string>{"Main", "Other", "last"}));
  // Only the first "[Main]" section counts: "orphan" lies before any section, ";Width" is a
  // comment, and the Width of the later "[main]" is ignored.
  EXPECT_EQ(ProfileKeys(kFixture, "main"),
            (std::vector<std::string>{"Width", "Name", "single", "half", "bare", "empty"}));
}

TEST(Profile, EditKeepsOtherLinesAndWritesCrLf) {
  // The input mixes LF and CR LF and has no final line end, so each rewritten result shows every
  // line converted to CR LF.
  const std::string text = "; top\n[A]\nx=1\n\n[B]\r\ny=2";
  // When nothing is removed the input comes back unchanged, not converted; removing a section
  // takes its header, its keys and the blank line before "[B]", while removing a key keeps that
  // blank line; a key starting with '[' is refused as well.
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    std::optional<std::string> result;
  } cases[] = {
      {"a", "X", "9", "; top\r\n[A]\r\nX=9\r\n\r\n[B]\r\ny=2\r\n"},
      {"A", "z", "3", "; top\r\n[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},  // before the blank line
      {"C", "k", "v", "; top\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n[C]\r\nk=v\r\n"},
      {"A", "x", nullptr, "; top\r\n[A]\r\n\r\n[B]\r\ny=2\r\n"},
      {"A", nullptr, nullptr, "; top\r\n[B]\r\ny=2\r\n"},
      {"C", "k", nullptr, text},  // nothing to remove
      {"A", "x", "two\nlines", std::nullopt},
      {"A", "x", "cr\r", std::nullopt},
      {"A]", "x", "1", std::nullopt},
      {"A", "k=v", "1", std::nullopt},
      {"A", "[k", "1", std::nullopt},
      {"", "x", "1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProfileEdit(text, c.section, c.key, c.value), c.result)
        << c.section << "/" << (c.key ? c.key : "(null)") << "=" << (c.value ? c.value : "(null)");
  }
  // A byte-order mark stays in front.
  EXPECT_EQ(ProfileEdit("\xEF\xBB\xBF[A]\nx=1\n", "A", "x", "2"), "\xEF\xBB\xBF[A]\r\nx=2\r\n");
}

// out holds 16 bytes, so any value or list is cut to fit 15 bytes plus the NUL.
TEST(Profile, ReadIntoBuffersLikeTheProfileFunctions) {
  std::string path = FreshFile("buffers.ini");
  char out[16];
  // Missing file: the default, without trailing blanks.
  EXPECT_EQ(ReadProfileString(path, "s", "k", "dflt  ", out, sizeof out), 4u);
  EXPECT_STREQ(out, "dflt");

  ASSERT_TRUE(WriteProfileString(path, "s", "k", "0123456789abcdefXYZ"));
  ASSERT_TRUE(WriteProfileString(path, "t", "k", "1"));
  // The stored value has 19 bytes, so it is cut to 16 - 1 = 15 bytes, and the section and key
  // match despite their case.
  EXPECT_EQ(ReadProfileString(path, "S", "K", "", out, sizeof out), 15u);  // cut to size - 1
  EXPECT_STREQ(out, "0123456789abcde");
  EXPECT_EQ(ReadProfileString(path, "s", "none", nullptr, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");

  // The list "s\0t\0\0" counts 2 + 2 = 4 bytes, without the final NUL.
  EXPECT_EQ(ReadProfileString(path, nullptr, nullptr, "", out, sizeof out), 4u);
  EXPECT_EQ(std::string(out, 5), std::string("s\0t\0\0", 5));
  char small[3];
  // With 3 bytes only "s" fits before the two closing NULs, and the count is 3 - 2 = 1.
  EXPECT_EQ(ReadProfileString(path, nullptr, nullptr, "", small, sizeof small), 1u);  // cut list
  EXPECT_EQ(std::string(small, 3), std::string("s\0\0", 3));

  // The cut applies only to the copy in out; the file keeps the full value, and every line ends in
  // CR LF.
  EXPECT_EQ(ReadWholeFile(path), std::optional<std::string>("[s]\r\nk=0123456789abcdefXYZ\r\n[t]\r\nk=1\r\n"));
}

TEST(Profile, WritesKeepPermissionsAndFailWithoutTouchingTheFile) {
  std::string path = FreshFile("perm.ini");
  ASSERT_TRUE(WriteProfileString(path, "s", "k", "1"));
  // A mode other than the one the first write made shows whether the replacing write carries the
  // mode over.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WriteProfileString(path, "s", "k", "2"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  EXPECT_FALSE(WriteProfileString(path, "s", "k", "bad\nvalue"));
  EXPECT_FALSE(WriteProfileString(TestDir() + "no/such/dir/x.ini", "s", "k", "1"));
  EXPECT_EQ(ReadProfileValue(path, "s", "k"), std::optional<std::string>("2"));

  // A batch is written whole or not at all.
  EXPECT_FALSE(WriteProfileStrings(path, {{"s", "k", "3"}, {"t", "k", "bad\nvalue"}}));
  EXPECT_EQ(ReadProfileValue(path, "s", "k"), std::optional<std::string>("2"));
  // Changes apply in order, so "j" is added to "[s]" after "k", ahead of the "[t]" section that
  // the same batch created.
  EXPECT_TRUE(WriteProfileStrings(path, {{"s", "k", "3"}, {"t", "k", "4"}, {"s", "j", "5"}}));
  EXPECT_EQ(ReadWholeFile(path), std::optional<std::string>("[s]\r\nk=3\r\nj=5\r\n[t]\r\nk=4\r\n"));

  // Removing from a missing file creates nothing.
  std::string missing = FreshFile("never.ini");
  EXPECT_TRUE(WriteProfileString(missing, "s", "k", nullptr));
  EXPECT_FALSE(ReadWholeFile(missing).has_value());
}

// Two forked processes each write 150 keys to their own section of one file; every write reads,
// edits and replaces the whole file, so without the cross-process lock one process's replace could
// drop a key the other had just added.
TEST(Profile, ConcurrentWritersOfOneFileLoseNoUpdate) {
  std::string path = FreshFile("shared.ini");
  constexpr int kKeys = 150;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      std::string section = "P" + std::to_string(k);
      for (int i = 0; i < kKeys; ++i) {
        std::string key = "key" + std::to_string(i);
        // A child leaves through _exit, which skips atexit handlers and stdio flushing inherited
        // from the test process; the code 2 marks a failed write.
        if (!WriteProfileString(path, section.c_str(), key.c_str(), std::to_string(i).c_str())) ::_exit(2);
      }
      ::_exit(0);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    // Each child must have exited normally with code 0, meaning every write reported success.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::optional<std::string> text = ReadWholeFile(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(ProfileKeys(*text, "P0").size(), size_t{kKeys});
  EXPECT_EQ(ProfileKeys(*text, "P1").size(), size_t{kKeys});
}

TEST(Profile, AFolderAnotherUserTookFirstCannotSwitchOffTheWriteLock) {
  // The victim is a fresh user without a session runtime folder; someone
  // else (root here) has already made the folder a guessable scheme would
  // pick for it. Its writers must still lock, and so lose nothing.
  qv::testing::SecondUser victim;
  // Creating the second user needs root, so without it the test is skipped.
  if (!victim.Create(TestDir() + "victim-home-" + std::to_string(::getpid()))) GTEST_SKIP() << "needs root";
  const std::string squatted = "/tmp/qv-" + std::to_string(victim.uid());
  qv::testing::SecondUser::Sh("rm -rf '" + squatted + "'");  // left by an earlier user of that uid
  // The folder is made by root with mode 0700 before any victim process runs, so the victim can
  // neither use nor replace it.
  ASSERT_EQ(::mkdir(squatted.c_str(), 0700), 0);
  const std::string dir = TestDir() + "victim-files-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // The victim must own the folder holding the file, since its writers create and rename files
  // there.
  ASSERT_EQ(::chown(dir.c_str(), victim.uid(), victim.uid()), 0);
  const std::string path = dir + "/shared.ini";

  constexpr int kWriters = 4, kKeys = 60;
  pid_t kids[kWriters];
  for (int k = 0; k < kWriters; ++k) {
    kids[k] = ::fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      // Supplementary groups, then the group, then the user are dropped in that order, because
      // after setuid the process can no longer change its groups; code 4 marks a failed drop.
      if (::setgroups(0, nullptr) != 0 || ::setgid(victim.uid()) != 0 || ::setuid(victim.uid()) != 0) ::_exit(4);
      ::unsetenv("XDG_RUNTIME_DIR");
      ::unsetenv("XDG_CACHE_HOME");
      ::setenv("HOME", victim.home().c_str(), 1);
      // With both XDG variables unset and HOME set to the victim's home, RuntimeDir must pick a
      // folder under that home; rfind(prefix, 0) is a starts-with test, and code 3 marks a runtime
      // folder elsewhere.
      std::string runtime = RuntimeDir();
      if (runtime.rfind(victim.home() + "/", 0) != 0) ::_exit(3);  // its own cache, nowhere shared
      std::string section = "W" + std::to_string(k);
      for (int i = 0; i < kKeys; ++i) {
        std::string key = "key" + std::to_string(i);
        if (!WriteProfileString(path, section.c_str(), key.c_str(), "v")) ::_exit(2);
      }
      ::_exit(0);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  std::optional<std::string> text = ReadWholeFile(path);
  ASSERT_TRUE(text);
  // Four writers of 60 keys each: every section must hold all 60 keys.
  for (int k = 0; k < kWriters; ++k) EXPECT_EQ(ProfileKeys(*text, "W" + std::to_string(k)).size(), size_t{kKeys});
  qv::testing::SecondUser::Sh("rm -rf '" + squatted + "' '" + dir + "'");
}

TEST(Profile, HostileTextIsReadWithoutHarm) {
  std::string long_line(1 << 20, 'v');
  // The text holds a 1 MiB value and a value with an embedded NUL, followed by another section
  // that must still be found.
  std::string text = "[s]\nk=" + long_line + "\nnul=a" + std::string(1, '\0') + "b\n[t]\nend=1";
  EXPECT_EQ(ProfileLookup(text, "s", "k"), std::optional<std::string>(long_line));
  EXPECT_EQ(ProfileLookup(text, "s", "nul"), std::optional<std::string>(std::string("a\0b", 3)));
  EXPECT_EQ(ProfileLookup(text, "t", "end"), std::optional<std::string>("1"));
  // A header without ']' still opens a section named by the rest of its line.
  EXPECT_EQ(ProfileLookup("[unterminated\nk=1", "unterminated", "k"), std::optional<std::string>("1"));
  // None of these inputs holds s/k, yet each can still be edited, since the edit adds a new
  // section.
  for (const char* odd : {"", "[", "]", "=", "[]", "[]\n=", "\r\r\r", "\n\n"}) {
    EXPECT_FALSE(ProfileLookup(odd, "s", "k").has_value()) << odd;
    EXPECT_TRUE(ProfileEdit(odd, "s", "k", "v").has_value()) << odd;
  }
}

}  // namespace
}  // namespace qv::platform
