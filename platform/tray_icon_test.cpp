/*
 * Tests TrayIcon against a private D-Bus session bus started for each test, with a test tray
 * watcher on it. Each test points DBUS_SESSION_BUS_ADDRESS (or, in the no-bus case,
 * XDG_RUNTIME_DIR) at what Create should find. It then checks one of two things: the reason Create
 * gives for returning null, or, through the watcher, the item's registration, properties, click
 * methods and removal.
 */
#include "platform/tray_icon.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "testing/uiproxy/session_bus.h"

namespace qv::platform {
namespace {

using qv::testing::PrivateSessionBus;
using qv::testing::TestTrayWatcher;

// Atomic because the handlers run on the icon's own thread while the test reads the counts on its
// own.
struct Clicks {
  std::atomic<int> activate{0};
  std::atomic<int> context_menu{0};
};

TrayIconOptions Options(Clicks* clicks) {
  TrayIconOptions s;
  s.id = "qv-test";
  s.title = "Test title";
  s.icon_name = "x-office-calendar";
  s.pixmap_width = 2;
  s.pixmap_height = 3;
  // 2 x 3 pixels of 4 bytes each, all 0xff: 24 bytes, the size the pixmap check expects back.
  s.pixmap_argb.assign(2 * 3 * 4, 0xff);
  s.on_activate = [clicks] { ++clicks->activate; };
  s.on_context_menu = [clicks] { ++clicks->context_menu; };
  return s;
}

class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // Create finds the bus through DBUS_SESSION_BUS_ADDRESS, which is set to the private bus right
    // after this succeeds.
    bus_ = PrivateSessionBus::Start(&why);
    // Without a private bus the fixture's tests are skipped, not failed; why says what was
    // missing.
    if (bus_ == nullptr) GTEST_SKIP() << why;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  std::unique_ptr<PrivateSessionBus> bus_;
};

TEST(TrayIconNoBus, WithoutASessionBusNothingIsMade) {
  char tmpl[] = "/tmp/tray_icon_test.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The runtime folder is saved so it can be restored. With the address unset and XDG_RUNTIME_DIR
  // pointing at the new empty folder, Create has no session bus to reach.
  const std::string saved = runtime != nullptr ? runtime : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", tmpl, 1);  // no "bus" socket in there
  Clicks clicks;
  std::string why;
  EXPECT_EQ(TrayIcon::Create(Options(&clicks), &why), nullptr);
  EXPECT_NE(why.find("no session bus"), std::string::npos) << why;
  std::filesystem::remove_all(tmpl);
  // An empty saved value is restored as unset.
  if (saved.empty()) {
    ::unsetenv("XDG_RUNTIME_DIR");
  } else {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  }
}

TEST_F(TrayIconTest, WithoutAWatcherNothingIsMade) {
  Clicks clicks;
  std::string why;
  // The private bus has no watcher on it, so Create must refuse and say so.
  EXPECT_EQ(TrayIcon::Create(Options(&clicks), &why), nullptr);
  EXPECT_NE(why.find("no tray watcher"), std::string::npos) << why;
}

TEST_F(TrayIconTest, RegistersAnswersClicksAndLeavesWhenDestroyed) {
  auto watcher = TestTrayWatcher::Connect(bus_->address());
  ASSERT_NE(watcher, nullptr);
  Clicks clicks;
  std::string why;
  auto icon = TrayIcon::Create(Options(&clicks), &why);
  ASSERT_NE(icon, nullptr) << why;
  std::string service;
  // The watcher connected before Create, so it sees the registration; the service it reports must
  // be the icon's own bus name.
  ASSERT_TRUE(watcher->WaitRegistered(10000, &service));
  EXPECT_EQ(service, icon->service_name());

  EXPECT_EQ(watcher->StringProperty(service, "Title"), "Test title");
  EXPECT_EQ(watcher->StringProperty(service, "Id"), "qv-test");
  EXPECT_EQ(watcher->StringProperty(service, "IconName"), "x-office-calendar");
  EXPECT_EQ(watcher->StringProperty(service, "Status"), "Active");
  EXPECT_EQ(watcher->StringProperty(service, "Category"), "ApplicationStatus");
  int w = 0, h = 0;
  size_t bytes = 0;
  ASSERT_TRUE(watcher->FirstPixmap(service, &w, &h, &bytes));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 3);
  // 2 * 3 * 4 = 24 bytes of ARGB32.
  EXPECT_EQ(bytes, 24u);

  // The handler has run when the method's reply arrives.
  ASSERT_TRUE(watcher->CallItem(service, "Activate"));
  EXPECT_EQ(clicks.activate.load(), 1);
  ASSERT_TRUE(watcher->CallItem(service, "ContextMenu"));
  // SecondaryActivate must reach neither handler: both counts stay at one.
  ASSERT_TRUE(watcher->CallItem(service, "SecondaryActivate"));
  EXPECT_EQ(clicks.context_menu.load(), 1);
  EXPECT_EQ(clicks.activate.load(), 1);

  // Destroying the icon releases its bus name, which the watcher takes as the item gone.
  icon.reset();
  EXPECT_TRUE(watcher->WaitGone(service, 10000));
}

TEST_F(TrayIconTest, AWatcherThatComesLaterGetsTheItemAgain) {
  auto first = TestTrayWatcher::Connect(bus_->address());
  ASSERT_NE(first, nullptr);
  Clicks clicks;
  auto icon = TrayIcon::Create(Options(&clicks));
  ASSERT_NE(icon, nullptr);
  std::string service;
  ASSERT_TRUE(first->WaitRegistered(10000, &service));
  first.reset();  // the panel goes away...
  // The test never tells this new watcher about the item, so the icon itself must register again
  // with the same service name.
  auto second = TestTrayWatcher::Connect(bus_->address());  // ...and comes back
  ASSERT_NE(second, nullptr);
  std::string again;
  ASSERT_TRUE(second->WaitRegistered(10000, &again));
  EXPECT_EQ(again, service);
  ASSERT_TRUE(second->CallItem(service, "Activate"));
  EXPECT_EQ(clicks.activate.load(), 1);
}

}  // namespace
}  // namespace qv::platform
