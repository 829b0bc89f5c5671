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

}  // namespace
}  // namespace qv::platform
