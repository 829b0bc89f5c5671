/*
 * Tests for image loading, URL opening and the kernel-release check, each working under a fresh
 * folder below QV_TEST_TMP. The URL tests put two shell scripts on a PATH that holds only them;
 * whichever one the library runs appends a line to a shared log, and the test reads that log to
 * see which program was tried and in what order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "QVLib/SystemInfo.h"
#include "testing/test_util.h"

namespace fs = std::filesystem;
using namespace QVLib::utility;

namespace {

// Returns an empty folder of this name below QV_TEST_TMP, removing whatever an earlier run left
// there. The variable must be set, since its value goes straight into fs::path.
fs::path Tmp(const std::string& name) {
  fs::path p = fs::path(std::getenv("QV_TEST_TMP")) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

using qvtest::Slurp;

// A 2 x 2 24-bit BMP, stored bottom-up: bottom row blue, red; top row green, white.
std::string TinyBmp() {
  const unsigned char header[54] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0,
                                    0, 0, 1, 0, 24, 0};
  const unsigned char rows[16] = {255, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 255, 0, 0};
  return std::string(reinterpret_cast<const char*>(header), 54) + std::string(reinterpret_cast<const char*>(rows), 16);
}

TEST(LoadAnImage, DecodesAPictureFileAndRefusesEverythingElse) {
  fs::path dir = Tmp("images");
  std::ofstream(dir / "ok.bmp", std::ios::binary) << TinyBmp();
  std::unique_ptr<Bitmap> bmp = LoadAnImage((dir / "ok.bmp").string());
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(bmp->width, 2u);
  EXPECT_EQ(bmp->height, 2u);
  EXPECT_EQ(bmp->bits_per_pixel, 24);
  // Each 2-pixel row is 6 bytes padded to a multiple of 4, so the stride is 8 and the 2 rows fill
  // the 16 bytes after the header.
  EXPECT_EQ(bmp->stride, 8u);
  const std::string rows = TinyBmp().substr(54);
  // The pixel bytes come back exactly as stored, bottom row first, with the padding kept.
  EXPECT_EQ(std::string(bmp->bits.begin(), bmp->bits.end()), rows);

  // The files to be refused are a header followed by only 6 of the 16 pixel bytes, text under a
  // picture extension, an empty file and a name that does not exist.
  std::ofstream(dir / "cut.bmp", std::ios::binary) << TinyBmp().substr(0, 60);
  std::ofstream(dir / "text.png") << "this is not a picture";
  std::ofstream(dir / "empty.jpg");
  for (const char* name : {"cut.bmp", "text.png", "empty.jpg", "missing.bmp", ""})
    EXPECT_EQ(LoadAnImage((dir / name).string()), nullptr) << name;  // "" names the folder itself
  EXPECT_EQ(LoadAnImage(""), nullptr);
}

// Fake desktop opener and browser that log their calls; the opener's exit
// status comes from QV_FAKE_OPEN_RC.
class OpenUrlTest : public ::testing::Test {
 protected:
  // PATH is replaced rather than extended, so no real opener or browser can be found, and BROWSER
  // names the fake browser by its bare name, which resolves through that PATH.
  void SetUp() override {
    bin_ = Tmp("fakebin");
    log_ = bin_ / "log.txt";
    Script("xdg-open", "echo \"opener $*\" >> '" + log_.string() + "'; exit ${QV_FAKE_OPEN_RC:-0}");
    Script("fake-browser", "echo \"browser $*\" >> '" + log_.string() + "'");
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", bin_.c_str(), 1);
    setenv("BROWSER", "fake-browser", 1);
  }
  // Restores PATH for later tests and clears QV_FAKE_OPEN_RC, which some tests set.
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("BROWSER");
    unsetenv("QV_FAKE_OPEN_RC");
  }
  void Script(const std::string& name, const std::string& body) {
    std::ofstream(bin_ / name) << "#!/bin/sh\n" << body << "\n";
    // Owner read, write and execute, so the shell can run the script by name.
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }
  // The log once it holds `lines` lines (the browser is not waited for).
  std::string Log(int lines) {
    // Polls every 5 ms for up to 10 seconds; on timeout it returns whatever the log holds, so the
    // following expectation fails instead of hanging.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string s;
    while (std::chrono::steady_clock::now() < deadline) {
      s = Slurp(log_);
      if (std::count(s.begin(), s.end(), '\n') >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Removing the log lets the next call count its lines from zero.
    fs::remove(log_);
    return s;
  }

  fs::path bin_, log_;
  std::string old_path_;
};

TEST_F(OpenUrlTest, TriesOneWayThenTheOtherAndReportsOnlyTheFirst) {
  // The space and quotes check that the URL reaches each program as one unchanged argument.
  const std::string url = "http://127.0.0.1/a b?c=\"d\"";
  // With true the opener goes first, and since it exits 0 it is the only program run.
  EXPECT_TRUE(OpenUrl(url, true));
  EXPECT_EQ(Log(1), "opener " + url + "\n");

  setenv("QV_FAKE_OPEN_RC", "3", 1);  // the opener finds no handler
  // The opener fails, so the browser runs as well, but the result reflects only the first way,
  // hence false.
  EXPECT_FALSE(OpenUrl(url, true));
  std::string log = Log(2);
  EXPECT_NE(log.find("opener " + url + "\n"), std::string::npos);
  EXPECT_NE(log.find("browser " + url + "\n"), std::string::npos);

  // With false the browser goes first and succeeds, so the opener is never run.
  EXPECT_TRUE(OpenUrl(url, false));
  EXPECT_EQ(Log(1), "browser " + url + "\n");

  setenv("BROWSER", "no-such-browser", 1);  // and no other browser on PATH
  unsetenv("QV_FAKE_OPEN_RC");
  // The browser cannot start, so the opener runs and succeeds, yet the call still reports false.
  EXPECT_FALSE(OpenUrl(url, false));
  EXPECT_EQ(Log(1), "opener " + url + "\n");
}

TEST(IsVistaOrHigher, AnswersWithTheKernelRelease) {
  // minor starts out of range so the test can tell that it was written.
  uint32_t major = 0, minor = 99999;
  EXPECT_TRUE(IsVistaOrHigher(&major, &minor));
  EXPECT_GE(major, 3u);
  EXPECT_LT(minor, 1000u);
  EXPECT_TRUE(IsVistaOrHigher());
}

}  // namespace
