#!/usr/bin/env bash
# Builds everything and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build
if [ -x build/bin/qvcal ]; then
  exec build/bin/qvcal "$@"
fi
echo "build/bin/qvcal is missing: the build did not make the reference host." >&2
exit 1
