// qv_fake_service as a person runs it: its arguments, usage and the settings
// it prints. Every run is bounded, so a program that serves when it should
// not fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/test_util.h"

namespace {

namespace fs = std::filesystem;

using qvtest::Slurp;

// A status of -1 with empty texts means the shell command itself failed.
struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome FakeService(const std::string& args) {
  const fs::path dir = std::getenv("QV_TEST_TMP");
  const fs::path out = dir / "out", err = dir / "err", code = dir / "code";
  // The shell runs the program named by QV_FAKE_SERVICE under a 10-second timeout with /dev/null
  // as input. Stdout, stderr and the exit status go to files in QV_TEST_TMP. The args are not
  // quoted, so they split into words.
  const std::string cmd = "timeout 10 '" + std::string(std::getenv("QV_FAKE_SERVICE")) + "' " + args + " >'" +
                          out.string() + "' 2>'" + err.string() + "' </dev/null; echo $? >'" + code.string() + "'";
  Outcome r;
  // system() reports the trailing echo's status, so a nonzero value here means the shell or a
  // redirection failed, not the program.
  if (std::system(cmd.c_str()) != 0) return r;
  r.status = std::stoi(Slurp(code));
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

TEST(FakeServiceProgram, HelpPrintsUsageInsteadOfServing) {
  // "--port 0 --help" checks that help still applies after a valid option.
  for (const char* args : {"--help", "-h", "--port 0 --help"}) {
    const Outcome r = FakeService(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out.rfind("Usage: qv_fake_service", 0), 0u) << args << ": " << r.out;
    EXPECT_EQ(r.out.find("WeatherHost="), std::string::npos) << args;
  }
}

TEST(FakeServiceProgram, BadArgumentsGiveUsageAndStatus2) {
  // These cover an unknown flag, missing values, non-digits, 70000 above the 65535 port limit, a
  // sign, trailing junk and a bare word.
  for (const char* args : {"--bogus", "--port", "--seconds", "--port abc", "--port 70000", "--delay-ms -5",
                           "--seconds 1x", "serve"}) {
    const Outcome r = FakeService(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_TRUE(r.out.empty()) << args << ": " << r.out;
    EXPECT_EQ(r.err.rfind("qv_fake_service: ", 0), 0u) << args << ": " << r.err;
    EXPECT_NE(r.err.find("Usage: qv_fake_service"), std::string::npos) << args;
  }
}

TEST(FakeServiceProgram, ServesForTheGivenSecondsAndPrintsItsSettings) {
  // With "--seconds 1" the program must serve, print and exit 0 well within the timeout.
  const Outcome r = FakeService("--seconds 1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("[WebService]\nWeatherHost=127.0.0.1:", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nConstellationUrl=http://127.0.0.1:"), std::string::npos) << r.out;
}

}  // namespace
