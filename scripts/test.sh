#!/usr/bin/env bash
# Builds everything and runs every test: the normal build (once in order, once
# more shuffled and repeated, in random order, so no test leans on what ran
# before it), then the same tests under AddressSanitizer +
# UndefinedBehaviorSanitizer, then the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"
GTEST_SHUFFLE=1 GTEST_REPEAT=2 ctest --test-dir build --output-on-failure -j "$(nproc)" --schedule-random

bash scripts/build.sh build-asan -DQV_SANITIZE=ON -DQV_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

bash scripts/build.sh build-tsan -DQV_TSAN=ON -DQV_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -R '^(core_|host_runtime_test|platform_event_loop_test|platform_http_test|platform_local_endpoint_test|platform_window_endpoint_test|uiproxy_test|platform_tray_icon_test|platform_thread_test|platform_shared_region_test|hub_messages_test|hub_rpc_test|weather_test|calendar_weather_test|pinyin_load_test|sharedmem_test|config_msg_center_test|config_manager_test|config_hub_link_test|config_hub_test|qvlog_activity_test)'
