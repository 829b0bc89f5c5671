// Test support of the call hub: a callback object made of a function, and a
// per-test table prefix.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

#include "hub/object_model.h"
#include "hubwire/IHubwire.h"

namespace qv::testing {

class FnCallback : public hubwire::CUnknownImp<IMessageCallBack, IID_IMessageCallBack> {
 public:
  explicit FnCallback(std::function<HRESULT(IMessage*)> f) : f_(std::move(f)) {}
  HRESULT OnMessage(IMessage* m) override { return f_(m); }

 private:
  std::function<HRESULT(IMessage*)> f_;
};

// A table prefix no other test process shares (it only names the tables'
// shared regions; no folder is made).
inline std::string HubDir(const std::string& what) {
  return "/hubtest/" + what + "-" + std::to_string(::getpid()) + "/";
}

}  // namespace qv::testing
