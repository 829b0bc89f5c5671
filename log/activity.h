// Internals of the activity reports of libQVLog.so, for the library itself
// and its white-box tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvlog {

// Reports waiting for the sender beyond this many are dropped (one level-2
// line per run of drops).
inline constexpr size_t kSendQueueLimit = 64;
// A Cloud_Log URL must fit the request buffer of the original client.
inline constexpr size_t kCloudUrlLimit = 511;

// What one activity message is made of.
struct ActivityFields {
  std::string act;                 // action, "|S:" source tag, "|" detail
  const char* version = nullptr;   // the caller's version, or null
  std::string configured_version;  // [config] version of the configuration files
  std::string install_source;
  std::string uid;                 // LogSetUID
  std::string install_key;
  std::string user_id;
  bool sampled = false;
};

// The message text: the local form, or with `for_send` the "2%09<...>" form.
std::string ComposeActivityMessage(const ActivityFields& fields, bool for_send);

// The message of one report from the current settings and identity.
std::string BuildActivityMessage(const std::string& act, const char* version, bool for_send);

// The rate control of one action; records the send when it allows it.
bool RealTimeAllows(const std::string& action);

// The sampling rule for a user identifier: its last three characters as a
// decimal number, non-zero, modulo `mode_base` equal to `send_value`. A
// modulus of 0 or less samples nobody.
bool SampledBy(const std::string& user_id, int mode_base, int send_value);

// Whether the current user is sampled (the answer sticks once true).
bool IsSampled(const std::string& user_id);

// Cloud_Log's check sum text for a local time and version.
std::string CloudChecksum(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                          unsigned second, uint32_t version);

// "http://<LogServer>" from section "WebService" ("customized.ini" over
// "config.ini"), empty when not configured.
std::string LogServerBase();

// Test hooks: forget the sampling answer; wait until the sender has handed
// every queued report to the network (false on time-out); drop the reports
// still queued.
void ResetSamplingForTesting();
bool WaitForSenderIdleForTesting(uint32_t timeout_ms);
void DropQueuedReportsForTesting();

}  // namespace qvlog
