// HTTP client service: one GET of a plain "http://" URL, as the weather and
// constellation fetches need it, and one POST of a byte body, as the activity
// reports need it (libcurl underneath).
//
// Thread contract: any thread; calls share no state, so several threads may
// fetch at once. A call blocks for at most the connect plus transfer
// time-outs of its options, or until its cancel flag is set.
//
// Behaviour:
//  - the URL must start with "http://" (scheme letters in any case); the host
//    is the text up to the next "/" and may carry ":port" (default 80); the
//    rest, from that "/", is the object path with its query, sent as is;
//  - the request carries the user agent "WinHTTP Example/1.0" and no other
//    headers (a POST adds its Content-Type); redirects to other "http://" URLs are followed (at
//    most 5); the proxy of the environment (http_proxy, no_proxy) is used,
//    never for loopback hosts;
//  - GET: the HTTP status is not examined, any reply that arrives whole
//    counts; POST: only a 2xx status counts;
//  - the reply body is taken as UTF-8 and converted to the narrow ANSI code
//    page (GB18030) in one piece, so a character split across network
//    packets arrives whole; undecodable bytes become U+FFFD.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qv/export.h"

namespace qv::platform {

inline constexpr char kHttpUserAgent[] = "WinHTTP Example/1.0";

struct HttpGetOptions {
  // Time to establish the connection.
  uint32_t connect_timeout_ms = 10000;
  // Whole request, connection included; a slower reply fails.
  uint32_t total_timeout_ms = 60000;
  // A reply body longer than this fails (bounds the memory one reply takes).
  size_t max_body_bytes = 16u << 20;
  // When non-null and set (by any thread), the transfer stops within about a
  // second and the call fails.
  const std::atomic<bool>* cancel = nullptr;
};

// Splits an "http://" URL into host (with any ":port") and object path (from
// the first "/" after the host, empty when there is none). False, with both
// outputs emptied, when the prefix is missing.
QV_EXPORT bool SplitHttpUrl(std::string_view url, std::string& host, std::string& path);

// One GET. True with the converted body in `text`; false (and `text` empty)
// when the URL has no "http://" prefix, an empty or malformed host (only
// letters, digits, '.', '-', '_' and an optional ":port" are accepted), or
// when connecting, sending or receiving fails, times out, is cancelled or
// exceeds the size limit.
QV_EXPORT bool HttpGet(const std::string& url, std::string& text, const HttpGetOptions& options = {});

// Initialises the HTTP library now (every request does so on first use). An
// object whose thread may still be in a request when the process exits calls
// it in its constructor: the library's exit clean-up then runs after that
// object's destructor has stopped the thread, never beneath it.
QV_EXPORT void PrepareHttp();

// One POST of `body` (sent as is, "Content-Type: application/octet-stream")
// to `url`, with the URL rules, user agent, proxy use and options of HttpGet;
// the reply body is read (within the size limit) and dropped. True only when
// the transfer completed and the final status is 2xx.
QV_EXPORT bool HttpPost(const std::string& url, const std::string& body, const HttpGetOptions& options = {});

}  // namespace qv::platform
