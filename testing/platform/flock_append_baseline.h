// Benchmark baselines for the log writer: the bare OS work a line costs,
// and running a loop in two processes at once. Built into benchmarks only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv::platform::bench {

// open(O_APPEND | O_CREAT), flock(LOCK_EX), one write, close.
void BareAppendUnderFlock(const std::string& path, std::string_view line);

// Runs `body` in this process and in a forked child at the same moment and
// returns the wall-clock seconds until both finished; a negative value when
// the child could not be started or failed.
double RunInTwoProcesses(const std::function<void()>& body);

}  // namespace qv::platform::bench
