#!/usr/bin/env bash
# Builds everything and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build
if [ -x build/bin/qvcal ]; then
  exec build/bin/qvcal "$@"
fi
echo "Built every deliverable into build/bin (the reference host is not part of this build yet)."
