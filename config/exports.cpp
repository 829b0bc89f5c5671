// The exports of libQVConfig.so: the process's one configuration manager.
#include <atomic>
#include <mutex>

#include "QVLib/Dir.h"
#include "config/config_manager.h"
#include "config/hub_link.h"
#include "qv/export.h"

namespace {

std::atomic<qv::config::CConfigManager*> g_manager{nullptr};
std::mutex g_create_lock;

// Releases a manager still alive when the library is unloaded.
struct ReleaseAtUnload {
  ~ReleaseAtUnload();
} g_release_at_unload;

}  // namespace

QV_EXTERN_C IConfigManager* AfxGetConfigManager() {
  // This fast path takes no mutex; the acquire load pairs with the release store, so a non-null
  // pointer refers to a fully built manager.
  if (qv::config::CConfigManager* manager = g_manager.load(std::memory_order_acquire)) return manager;
  std::lock_guard<std::mutex> lock(g_create_lock);
  // Checked again under the lock, because another thread may have created the manager in the
  // meantime.
  if (qv::config::CConfigManager* manager = g_manager.load(std::memory_order_acquire)) return manager;
  auto* manager = new qv::config::CConfigManager(QVLib::Dir::GetQVPath(QVLib::Dir::PATH_CONF));
  g_manager.store(manager, std::memory_order_release);
  // Connect runs after the pointer is published, so another thread can obtain the manager before
  // it is connected.
  manager->Connect("QVmu");
  return manager;
}

QV_EXTERN_C void AfxReleaseConfigManager() {
  std::lock_guard<std::mutex> lock(g_create_lock);
  // exchange clears the pointer before the delete, and a second release deletes null, which does
  // nothing.
  delete g_manager.exchange(nullptr, std::memory_order_acq_rel);
}

ReleaseAtUnload::~ReleaseAtUnload() {
  AfxReleaseConfigManager();
  qv::config::ReleaseHubLinks();
}
