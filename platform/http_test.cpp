/*
 * Tests the HTTP client against a loopback server whose handler builds each reply from the request
 * target; the server records targets, request heads and bodies for the tests to inspect. The URL
 * table checks splitting alone, without host validation. The GET tests cover transcoding a UTF-8
 * body whose character is cut between two parts, ignoring the reply status and sending "/" for an
 * empty path. They also cover failures, which leave the output empty, and the total time-out and
 * cancel flag. The POST test covers the octet body and success only on a 2xx status.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/platform/loopback_http_server.h"

namespace qv::platform {
namespace {

using Reply = LoopbackHttpServer::Reply;

TEST(HttpUrl, SplitsHostAndPath) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    const char* path;
  } cases[] = {
      {"http://example.org/a/b?x=1&y=2", true, "example.org", "/a/b?x=1&y=2"},
      {"HTTP://127.0.0.1:8080/p", true, "127.0.0.1:8080", "/p"},
      {"http://host", true, "host", ""},
      {"http://", true, "", ""},
      {"https://host/p", false, "", ""},
      {"host/p", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    // The outputs start non-empty, so each failing case also shows that SplitHttpUrl empties both
    // of them.
    std::string host = "x", path = "y";
    EXPECT_EQ(SplitHttpUrl(c.url, host, path), c.ok) << c.url;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(path, c.path) << c.url;
  }
}

class HttpGetTest : public ::testing::Test {
 protected:
  void Serve(LoopbackHttpServer::Handler handler) { ASSERT_TRUE(server_.Start(std::move(handler))); }
  std::string Url(const std::string& path) { return "http://" + server_.HostPort() + path; }
  LoopbackHttpServer server_;
};

TEST_F(HttpGetTest, ConvertsUtf8ReplyWholeEvenWhenACharacterIsSplitAcrossPackets) {
  // 年 is E5 B9 B4 in UTF-8 and C4 EA in GB18030; the reply cuts it in two.
  Serve([](const std::string&) {
    Reply r;
    // E5 B9 end the first part and B4 starts the second, 50 ms later. HttpGet converts the body
    // only after the transfer ends, so the character still becomes C4 EA.
    r.parts = {"{\"a\":\"\xE5\xB9", "\xB4\"}"};
    r.part_gap_ms = 50;
    return r;
  });
  std::string text;
  ASSERT_TRUE(HttpGet(Url("/sed?fmt=json&code=1"), text));
  EXPECT_EQ(text, "{\"a\":\"\xC4\xEA\"}");
  EXPECT_EQ(server_.Requests(), std::vector<std::string>{"/sed?fmt=json&code=1"});
  const std::string head = server_.RequestHeads().at(0);
  // rfind at position 0 checks that the head begins with this request line, with the path and
  // query sent unchanged.
  EXPECT_EQ(head.rfind("GET /sed?fmt=json&code=1 HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: WinHTTP Example/1.0"), std::string::npos) << head;
  // Perform sends an empty "Accept:" header, which makes libcurl drop the header entirely.
  EXPECT_EQ(head.find("Accept:"), std::string::npos) << head;
}

TEST_F(HttpGetTest, StatusIsNotExaminedAndEmptyPathAsksForRoot) {
  Serve([](const std::string& target) {
    Reply r;
    r.status = 500;
    r.parts = {"oops " + target};
    return r;
  });
  std::string text;
  // The URL has no path, so the handler receives "/"; status 500 still yields true because GET
  // does not examine the status.
  ASSERT_TRUE(HttpGet("http://" + server_.HostPort(), text));
  EXPECT_EQ(text, "oops /");
}

TEST_F(HttpGetTest, FailuresLeaveTextEmpty) {
  Serve([](const std::string& target) {
    Reply r;
    if (target == "/hang") r.hang_up = true;
    if (target == "/big") r.parts = {std::string(2048, 'x')};
    return r;
  });
  HttpGetOptions small;
  small.max_body_bytes = 1024;
  // A probe server is started and stopped to get a loopback host:port that is no longer listening.
  const std::string closed_port = [] {
    LoopbackHttpServer probe;
    probe.Start(nullptr);
    std::string host = probe.HostPort();
    probe.Stop();
    return host;
  }();
  struct Case {
    std::string url;
    HttpGetOptions options;
  } cases[] = {
      {Url("/hang"), {}},
      {Url("/big"), small},
      {"http://" + closed_port + "/", {}},
      {"ftp://127.0.0.1/x", {}},
      {"http://user@127.0.0.1/x", {}},
      {"http://127.0.0.1:99999/x", {}},
      {"http:///x", {}},
      {Url("/a b"), {}},
  };
  // Cases, in order: hang-up, a 2048-byte body over the 1024 limit, a closed port, a non-http
  // scheme, '@' in the host, port 99999, an empty host, and a blank in the path. The last five
  // fail before any connection is made.
  for (const Case& c : cases) {
    std::string text = "stale";
    EXPECT_FALSE(HttpGet(c.url, text, c.options)) << c.url;
    EXPECT_EQ(text, "") << c.url;
  }
}

TEST_F(HttpGetTest, SlowReplyEndsAtTheTransferTimeOutOrWhenCancelled) {
  Serve([](const std::string&) {
    Reply r;
    r.delay_ms = 20000;
    r.parts = {"late"};
    return r;
  });
  HttpGetOptions bounded;
  bounded.total_timeout_ms = 300;
  std::string text;
  auto start = std::chrono::steady_clock::now();
  // The 300 ms total time-out ends the 20 s delay; the 5 s bound is only a loose upper limit.
  EXPECT_FALSE(HttpGet(Url("/"), text, bounded));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  std::atomic<bool> cancel{false};
  HttpGetOptions cancellable;
  cancellable.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Once the flag is set, OnProgress returns 1 and libcurl aborts the transfer.
    cancel.store(true);
  });
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(HttpGet(Url("/"), text, cancellable));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  canceller.join();
}

TEST_F(HttpGetTest, PostSendsTheBodyAsOctetsAndSucceedsOnlyOn2xx) {
  std::atomic<int> status{200};
  std::atomic<bool> hang_up{false};
  Serve([&](const std::string&) {
    Reply r;
    r.status = status.load();
    r.hang_up = hang_up.load();
    r.parts = {"ignored reply"};
    return r;
  });
  // The NUL in the middle shows that the body length comes from the string's size, not from a
  // terminator.
  const std::string body("U1JD\0\x01\xFF=", 8);  // bytes, a NUL among them
  ASSERT_TRUE(HttpPost(Url("/log"), body));
  ASSERT_EQ(server_.RequestBodies().size(), 1u);
  EXPECT_EQ(server_.RequestBodies()[0], body);
  const std::string head = server_.RequestHeads().at(0);
  EXPECT_EQ(head.rfind("POST /log HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nContent-Type: application/octet-stream"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Length: 8"), std::string::npos) << head;

  struct Case {
    int status;
    bool hang_up;
    bool ok;
  } cases[] = {{204, false, true}, {299, false, true}, {302, false, false},
               {404, false, false}, {500, false, false}, {200, true, false}};
  for (const Case& c : cases) {
    status = c.status;
    hang_up = c.hang_up;
    EXPECT_EQ(HttpPost(Url("/log"), "x"), c.ok) << c.status << " " << c.hang_up;
  }
  // The blank in the host is rejected by host validation, so no request is sent.
  EXPECT_FALSE(HttpPost("http://bad host/log", "x"));
  server_.Stop();
  EXPECT_FALSE(HttpPost("http://127.0.0.1:1/log", "x"));  // nobody listens
}

}  // namespace
}  // namespace qv::platform
