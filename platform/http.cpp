#include "platform/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "platform/charset.h"

namespace qv::platform {
namespace {

constexpr std::string_view kPrefix = "http://";

bool StartsWithPrefix(std::string_view url) {
  if (url.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// Only plain host names, IPv4 addresses and an optional decimal port: the host
// comes from configuration files and must not smuggle user names, other
// schemes or spaces into the URL handed to libcurl.
bool IsAcceptableHost(std::string_view host) {
  size_t colon = host.find(':');
  std::string_view name = host.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  if (colon == std::string_view::npos) return true;
  std::string_view port = host.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

struct Transfer {
  std::string body;
  size_t limit = 0;
  bool too_long = false;
  const std::atomic<bool>* cancel = nullptr;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->body.size() + n > t->limit) {
    t->too_long = true;
    return 0;  // libcurl ends the transfer with an error
  }
  t->body.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancel != nullptr && t->cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

// Loopback never goes through a proxy; otherwise the environment's list stays.
std::string NoProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  if (env != nullptr && *env != '\0') {
    list += ',';
    list += env;
  }
  return list;
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool SplitHttpUrl(std::string_view url, std::string& host, std::string& path) {
  host.clear();
  path.clear();
  if (!StartsWithPrefix(url)) return false;
  std::string_view rest = url.substr(kPrefix.size());
  size_t slash = rest.find('/');
  host.assign(rest.substr(0, slash));
  if (slash != std::string_view::npos) path.assign(rest.substr(slash));
  return true;
}

namespace {

// Checks the URL and runs one request with the common options; `post_body`
// null makes a GET. The reply body lands in `transfer`.
bool Perform(const std::string& url, const HttpGetOptions& options, const std::string* post_body,
             Transfer& transfer, long* status) {
  std::string host, path;
  if (!SplitHttpUrl(url, host, path) || !IsAcceptableHost(host)) return false;
  // Control characters and blanks cannot travel in a request line.
  for (char c : path) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }

  InitOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;

  transfer.limit = options.max_body_bytes;
  transfer.cancel = options.cancel;
  const std::string full = "http://" + host + (path.empty() ? "/" : path);
  const std::string no_proxy = NoProxyList();
  // The request carries only what the service needs: no Accept header (and
  // no "Expect: 100-continue" pause before a body).
  curl_slist* headers = curl_slist_append(nullptr, "Accept:");
  if (post_body != nullptr) {
    headers = curl_slist_append(headers, "Expect:");
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
  }

  curl_easy_setopt(curl, CURLOPT_URL, full.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  if (post_body != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    // A redirected POST stays a POST with its body, never a bodiless GET.
    curl_easy_setopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kHttpUserAgent);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout_ms));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout_ms));
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

  CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  if (status != nullptr) *status = code;
  return rc == CURLE_OK && !transfer.too_long;
}

}  // namespace

void PrepareHttp() { InitOnce(); }

bool HttpGet(const std::string& url, std::string& text, const HttpGetOptions& options) {
  text.clear();
  Transfer transfer;
  if (!Perform(url, options, nullptr, transfer, nullptr)) return false;

  const Charset ansi = IsCharsetAvailable(Charset::kGB18030) ? Charset::kGB18030 : Charset::kGBK;
  if (!Transcode(Charset::kUtf8, ansi, transfer.body, text)) {
    text.clear();
    return false;
  }
  return true;
}

bool HttpPost(const std::string& url, const std::string& body, const HttpGetOptions& options) {
  Transfer transfer;
  long status = 0;
  if (!Perform(url, options, &body, transfer, &status)) return false;
  return status >= 200 && status <= 299;
}

}  // namespace qv::platform
