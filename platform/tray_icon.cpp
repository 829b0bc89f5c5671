/*
 * Publishes a tray icon as a StatusNotifierItem object on the session bus and serves it from a
 * thread of its own. Create opens a user-bus connection, exports the item's properties and methods
 * at a fixed path under a name unique to the process, and registers that name with the watcher. It
 * then subscribes to the watcher's owner changes, so that a restarted panel is told again, and
 * only after that starts the thread. The thread dispatches bus traffic, which is where the option
 * callbacks run, until the bus fails or the destructor signals an eventfd and joins it before the
 * connection is closed.
 */
#include "platform/tray_icon.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace qv::platform {
namespace {

// The object path and interface under which the item is exported, then the watcher's name and
// path; the watcher's name also serves as its interface in the calls below.
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
// A watcher that does not answer within this time counts as none.
constexpr uint64_t kCallTimeoutUs = 3'000'000;

// Numbers icons within the process so that each one gets its own bus name.
std::atomic<int> g_serial{0};

// Appends an a(iiay) array holding at most one pixmap, and returns the first negative sd-bus
// result or the result of closing the array.
int AppendPixmaps(sd_bus_message* reply, const TrayIconOptions* options) {
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  if (r < 0) return r;
  // Only a pixmap whose byte count equals width × height × 4 is sent, e.g. 16 × 16 needs 1024
  // bytes; otherwise, and for null options, the array stays empty.
  if (options != nullptr && options->pixmap_width > 0 && options->pixmap_height > 0 &&
      options->pixmap_argb.size() == static_cast<size_t>(options->pixmap_width) * options->pixmap_height * 4) {
    if ((r = sd_bus_message_open_container(reply, 'r', "iiay")) < 0) return r;
    if ((r = sd_bus_message_append(reply, "ii", options->pixmap_width, options->pixmap_height)) < 0) return r;
    if ((r = sd_bus_message_append_array(reply, 'y', options->pixmap_argb.data(), options->pixmap_argb.size())) < 0) return r;
    if ((r = sd_bus_message_close_container(reply)) < 0) return r;
  }
  return sd_bus_message_close_container(reply);
}

}  // namespace

// Everything the thread and the bus callbacks share; its address is the userdata of both the
// exported object and the match.
struct TrayIcon::State {
  TrayIconOptions options;
  std::string name;
  sd_bus* bus = nullptr;
  sd_bus_slot* object_slot = nullptr;
  sd_bus_slot* watcher_slot = nullptr;
  // An eventfd that the destructor writes to end Run.
  int stop_fd = -1;
  std::thread thread;

  // Slots are released before the connection they belong to; sd_bus_slot_unref accepts null, so a
  // partly built State is torn down as well.
  ~State() {
    sd_bus_slot_unref(watcher_slot);
    sd_bus_slot_unref(object_slot);
    // Closing the connection releases the name: watchers drop the item.
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // A blocking call to the watcher, limited by the connection's method-call timeout. On failure it
  // fills why with the bus error message, or with the errno text when there is none.
  int Register(std::string* why) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem", &error,
                               &reply, "s", name.c_str());
    if (r < 0 && why != nullptr) {
      *why = std::string("no tray watcher on the session bus (") + (error.message ? error.message : strerror(-r)) + ")";
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r;
  }

  // Dispatches messages until none are left, then waits on the bus fd and the stop fd, keeping to
  // the bus's own deadline.
  void Run() {
    for (;;) {
      int r = sd_bus_process(bus, nullptr);
      if (r < 0) return;  // the bus went away: the icon is gone with it
      // A positive result means a message was handled and more may be queued, so processing
      // repeats before any wait.
      if (r > 0) continue;
      uint64_t until = 0;
      int timeout_ms = -1;
      // sd_bus_get_timeout gives an absolute CLOCK_MONOTONIC deadline in microseconds, or
      // UINT64_MAX for none; in that case poll waits without limit.
      if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
        timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t now_us = static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        // Rounds up: 1500 µs left gives 2 ms, so poll never wakes before the deadline and spins.
        timeout_ms = until <= now_us ? 0 : static_cast<int>((until - now_us + 999) / 1000);
      }
      // Waits for the events the bus asks for on its fd, or for the destructor's eventfd write.
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {stop_fd, POLLIN, 0}};
      // EINTR is harmless: the loop simply processes again.
      if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
    }
  }

  static State* Of(void* userdata) { return static_cast<State*>(userdata); }

  // Runs on the tray thread inside sd_bus_process; the callback, if set, finishes before the empty
  // reply is sent.
  static int OnActivate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    if (Of(userdata)->options.on_activate) Of(userdata)->options.on_activate();
    return sd_bus_reply_method_return(m, "");
  }
  static int OnContextMenu(sd_bus_message* m, void* userdata, sd_bus_error*) {
    if (Of(userdata)->options.on_context_menu) Of(userdata)->options.on_context_menu();
    return sd_bus_reply_method_return(m, "");
  }
  // SecondaryActivate and Scroll are answered without doing anything.
  static int OnIgnored(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

  // A single getter for every property, chosen by name; each branch appends a value that matches
  // the vtable signature.
  static int GetProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                         void* userdata, sd_bus_error*) {
    const TrayIconOptions& s = Of(userdata)->options;
    const std::string_view p = property;
    if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (p == "Id") return sd_bus_message_append(reply, "s", s.id.c_str());
    if (p == "Title") return sd_bus_message_append(reply, "s", s.title.c_str());
    if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (p == "IconName") return sd_bus_message_append(reply, "s", s.icon_name.c_str());
    if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
    if (p == "Menu") return sd_bus_message_append(reply, "o", "/NO_DBUSMENU");
    if (p == "IconPixmap") return AppendPixmaps(reply, &s);
    // Overlay and attention icons are always empty arrays.
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return AppendPixmaps(reply, nullptr);
    if (p == "ToolTip") {
      // The tooltip is the struct (icon name, pixmaps, title, description): here an empty name, no
      // pixmaps, the title and an empty description.
      int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
      if (r < 0) return r;
      if ((r = sd_bus_message_append(reply, "s", "")) < 0) return r;
      if ((r = AppendPixmaps(reply, nullptr)) < 0) return r;
      if ((r = sd_bus_message_append(reply, "ss", s.title.c_str(), "")) < 0) return r;
      return sd_bus_message_close_container(reply);
    }
    // Reached for IconThemePath, OverlayIconName, AttentionIconName and AttentionMovieName, the
    // remaining string properties of the vtable.
    return sd_bus_message_append(reply, "s", "");  // the remaining names and theme path
  }

  // A watcher that appears after us (the panel restarted) learns of the item.
  static int OnWatcherOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    // An empty new owner means the watcher left; only a new owner needs the item registered.
    if (new_owner != nullptr && new_owner[0] != '\0') {
      State* s = Of(userdata);
      // Sent asynchronously with the reply dropped, so the tray thread does not wait on the new
      // watcher.
      sd_bus_call_method_async(s->bus, nullptr, kWatcherName, kWatcherPath, kWatcherName,
                               "RegisterStatusNotifierItem", nullptr, nullptr, "s", s->name.c_str());
    }
    return 0;
  }
};

namespace {

// Every property is marked constant; the methods may be called by any peer on the bus.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", TrayIcon::State::GetProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", TrayIcon::State::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", TrayIcon::State::OnActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", TrayIcon::State::OnContextMenu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", TrayIcon::State::OnIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", TrayIcon::State::OnIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The steps run in order, and each failure returns null with why set; destroying the State then
// undoes what was already done.
std::unique_ptr<TrayIcon> TrayIcon::Create(TrayIconOptions options, std::string* why) {
  std::string dummy;
  // Lets every step write to why without a null check.
  if (why == nullptr) why = &dummy;
  auto s = std::make_unique<State>();
  s->options = std::move(options);
  // For example, the first icon of process 4242 becomes "org.kde.StatusNotifierItem-4242-1"; the
  // serial keeps two icons of one process apart.
  s->name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++g_serial);
  int r = sd_bus_open_user(&s->bus);
  if (r < 0) {
    // Cleared so the State destructor does not close a connection that was never opened.
    s->bus = nullptr;
    *why = std::string("no session bus (") + strerror(-r) + ")";
    return nullptr;
  }
  // Limits every blocking call on this connection, Register above all, to kCallTimeoutUs.
  sd_bus_set_method_call_timeout(s->bus, kCallTimeoutUs);
  // The object is exported before the name is taken and registered, so a watcher that queries the
  // item at once finds it.
  if ((r = sd_bus_add_object_vtable(s->bus, &s->object_slot, kItemPath, kItemInterface, kItemVtable, s.get())) < 0 ||
      (r = sd_bus_request_name(s->bus, s->name.c_str(), 0)) < 0) {
    *why = std::string("cannot offer the tray item on the session bus (") + strerror(-r) + ")";
    return nullptr;
  }
  if (s->Register(why) < 0) return nullptr;
  const std::string rule = std::string(
                               "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                               "member='NameOwnerChanged',arg0='") +
                           kWatcherName + "'";
  // Added only after a successful registration, to cover a watcher that appears later.
  sd_bus_add_match(s->bus, &s->watcher_slot, rule.c_str(), State::OnWatcherOwner, s.get());
  // Gives the destructor a way to wake the thread's poll.
  s->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->stop_fd < 0) {
    *why = std::string("cannot start the tray thread (") + strerror(errno) + ")";
    return nullptr;
  }
  // The thread gets a raw pointer, which is valid because the destructor joins the thread before
  // State is freed.
  State* raw = s.get();
  s->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(s)));
}

TrayIcon::~TrayIcon() {
  // Any nonzero 8-byte value makes the eventfd readable.
  uint64_t one = 1;
  (void)!::write(state_->stop_fd, &one, sizeof one);
  // The thread must be gone before the State destructor unrefs the slots and closes the bus it was
  // using.
  state_->thread.join();
  state_.reset();
}

// The name built in Create, the one registered with the watcher.
const std::string& TrayIcon::service_name() const { return state_->name; }

}  // namespace qv::platform
