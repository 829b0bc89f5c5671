#include "platform/dynlib.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// A program directory of the test's own holding a copy of the probe library
// under a name the system loader cannot find anywhere else.
class DynlibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = fs::path(getenv("QV_TEST_TMP")) / "app";
    fs::create_directories(app_);
    probe_ = fs::path(getenv("QV_TEST_BIN_DIR")) / "qv_dynlib_probe.so";
    fs::copy_file(probe_, app_ / "beside_program.so", fs::copy_options::overwrite_existing);
    std::ofstream(app_ / "not_a_library.so") << "plain text";
    setenv("QV_APP_DIR", app_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QV_APP_DIR");
    fs::remove_all(app_);
  }
  static int Call(void* library) {
    auto probe = reinterpret_cast<int (*)()>(FindSymbol(library, "ProbeValue"));
    return probe != nullptr ? probe() : -1;
  }
  fs::path app_, probe_;
};

TEST_F(DynlibTest, BareNameIsFoundInTheProgramDirectory) {
  void* library = OpenLibrary("beside_program.so");
  ASSERT_NE(library, nullptr) << LastLibraryError();
  EXPECT_EQ(Call(library), 42);
  EXPECT_EQ(FindSymbol(library, "NoSuchSymbol"), nullptr);
  EXPECT_EQ(OpenLibrary("beside_program.so"), library);  // same handle, counted twice
  CloseLibrary(library);
  CloseLibrary(library);

  unsetenv("QV_APP_DIR");  // now the loader's own search has to find it: it cannot
  EXPECT_EQ(OpenLibrary("beside_program.so"), nullptr);
  EXPECT_FALSE(LastLibraryError().empty());
}

TEST_F(DynlibTest, FailuresGiveNullAndAReason) {
  void* absolute = OpenLibrary(probe_.string());
  ASSERT_NE(absolute, nullptr) << LastLibraryError();
  EXPECT_EQ(Call(absolute), 42);
  CloseLibrary(absolute);

  for (const char* name : {"not_a_library.so", "missing.so", "", "/no/such/dir/x.so"}) {
    EXPECT_EQ(OpenLibrary(name), nullptr) << name;
    EXPECT_FALSE(LastLibraryError().empty()) << name;
  }
  EXPECT_EQ(FindSymbol(nullptr, "ProbeValue"), nullptr);
  CloseLibrary(nullptr);  // harmless
}

// A copy cut short (an interrupted update, a full disk) would be mapped past
// its end and kill the process with SIGBUS inside the loader.
TEST_F(DynlibTest, TruncatedLibrariesAreRefusedWithAReason) {
  std::ifstream in(probe_, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 4096u);
  for (size_t size : {size_t{1000}, whole.size() / 2, size_t{70}, size_t{10}}) {
    const fs::path cut = app_ / ("cut" + std::to_string(size) + ".so");
    std::ofstream(cut, std::ios::binary) << whole.substr(0, size);
    EXPECT_EQ(OpenLibrary(cut.filename().string()), nullptr) << size;
    EXPECT_NE(LastLibraryError().find(cut.string()), std::string::npos) << LastLibraryError();
  }
}

}  // namespace
}  // namespace qv::platform
