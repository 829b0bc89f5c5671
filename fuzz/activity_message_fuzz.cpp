// libFuzzer target: the parts of an activity report that come from outside
// (the identity file's user identifier and installation source, the
// configured version, the caller's texts) through the sampling rule and the
// message composer, with a sampling modulus and remainder the first eight
// bytes choose (zero and negative ones included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log/activity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int32_t mode_base, send_value;
  std::memcpy(&mode_base, data, 4);
  std::memcpy(&send_value, data + 4, 4);
  // The rest: fields separated by NUL bytes.
  std::vector<std::string> parts(1);
  for (size_t i = 8; i < size; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  parts.resize(6);

  qvlog::ActivityFields f;
  f.user_id = parts[0];
  f.configured_version = parts[1];
  f.act = parts[2];
  f.install_source = parts[3];
  f.uid = parts[4];
  f.version = parts[5].empty() ? nullptr : parts[5].c_str();
  f.sampled = qvlog::SampledBy(f.user_id, mode_base, send_value);
  if (f.sampled && (mode_base <= 0 || f.user_id.size() <= 3)) std::abort();

  const std::string local = qvlog::ComposeActivityMessage(f, false);
  const std::string sent = qvlog::ComposeActivityMessage(f, true);
  if (sent != "2%09<" + local + ">") std::abort();
  if (local.rfind("SRC:", 0) != 0) std::abort();
  const bool marked = local.size() >= 6 && local.compare(local.size() - 6, 6, "|DEP:1") == 0;
  if (f.sampled && !marked) std::abort();
  return 0;
}
