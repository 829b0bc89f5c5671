#include "config/hub_link.h"

#include <atomic>

namespace qv::config {
namespace {

// The call hub's library is not part of this build yet: no hub, the manager
// works locally and announcements reach nobody.
std::shared_ptr<HubLink> NoHub(const std::string&, const std::string&, std::shared_ptr<HubReceiver>) {
  return nullptr;
}

std::atomic<HubLinkFactory> g_factory{&NoHub};

}  // namespace

void SetHubLinkFactory(HubLinkFactory factory) { g_factory.store(factory != nullptr ? factory : &NoHub); }

std::shared_ptr<HubLink> OpenHubLink(const std::string& name, const std::string& dir,
                                     std::shared_ptr<HubReceiver> receiver) {
  return g_factory.load()(name, dir, std::move(receiver));
}

}  // namespace qv::config
