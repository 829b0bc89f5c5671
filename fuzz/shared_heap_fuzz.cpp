// Model-based fuzzing of the shared heap: each input is a sequence of steps
// run on the real heap and on the reference model side by side.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "testing/lib/shared_heap_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qv::shm::testing::HeapRunner* runner = new qv::shm::testing::HeapRunner();
  runner->Reset();
  std::string fault = runner->Run(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "shared heap: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
