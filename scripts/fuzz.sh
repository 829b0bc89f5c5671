#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [SECONDS] [TARGET ...]
# Builds the libFuzzer targets with clang into build-fuzz and runs each one (or
# the named ones) for SECONDS (default 30, or $FUZZ_SECONDS). The corpus grows
# in fuzz-out/<target>/corpus (seeded from fuzz/corpus/<target> when present);
# crashers land in fuzz-out/<target>/. Exits non-zero when any target fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
if [[ ${1:-} =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi

bash scripts/deps.sh clang libclang-rt-14-dev
bash scripts/build.sh build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQV_FUZZ=ON -DQV_TESTS=OFF -DQV_BENCH=OFF

targets=("$@")
if ((${#targets[@]} == 0)); then
  for exe in build-fuzz/fuzz/*; do
    [[ -f $exe && -x $exe ]] && targets+=("$(basename "$exe")")
  done
fi

failed=()
for t in "${targets[@]}"; do
  out=fuzz-out/$t
  mkdir -p "$out/corpus"
  dirs=("$out/corpus")
  [[ -d fuzz/corpus/$t ]] && dirs+=("fuzz/corpus/$t")
  echo "== $t: ${seconds}s"
  if ! build-fuzz/fuzz/"$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$out/" "${dirs[@]}" >"$out/log.txt" 2>&1; then
    failed+=("$t")
    tail -n 40 "$out/log.txt"
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$out/log.txt" | tail -n 2 || true
done

if ((${#failed[@]})); then
  echo "fuzz findings in: ${failed[*]} (inputs in fuzz-out/<target>/)"
  exit 1
fi
echo "no findings in ${#targets[@]} target(s), ${seconds}s each"
