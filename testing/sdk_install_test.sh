#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a host developer
# and a user would: builds testing/sdk_host with find_package(Qelvan) (which
# also compiles every installed header on its own) and again with pkg-config,
# runs both against the installed program folder, and runs the installed
# qvcal through its bin/ link.
# Usage: sdk_install_test.sh BUILD_DIR SOURCE_DIR LIBDIR
set -euo pipefail
build=$1 source=$2 libdir=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qv-sdk.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
export QV_COMMON_APPDATA=$tmp/appdata XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$QV_COMMON_APPDATA" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

cmake --install "$build" --prefix "$prefix" >/dev/null

expected="2026-02-14 work
2026-02-15 off
2026-02-16 off
2026-02-17 off
2026-02-18 off
2026-02-19 off
2026-02-20 off
2026-02-21 off
2026-02-22 off
2026-02-23 off
2026-02-28 work"

# Versioned SONAMEs, run paths relative to the files.
for lib in QVLib QVLog QVCore qvplatform; do
  soname=$(objdump -p "$prefix/$libdir/lib$lib.so" | awk '/SONAME/ {print $2}')
  [ "$soname" = "lib$lib.so.1" ] || { echo "lib$lib.so: SONAME '$soname'"; exit 1; }
done
objdump -p "$prefix/$libdir/qelvan/qvcal" | grep 'RUNPATH *\$ORIGIN/\.\.' >/dev/null ||
  { echo "qvcal: run path is not relative to it"; exit 1; }

# find_package
cmake -S "$source/testing/sdk_host" -B "$tmp/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/cmake" >/dev/null
out=$(QV_APP_DIR=$prefix/$libdir/qelvan "$tmp/cmake/sdk_host")
[ "$out" = "$expected" ] || { echo "find_package host printed:"; echo "$out"; exit 1; }

# pkg-config
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
appdir=$(pkg-config --variable=appdir qvcore)
[ "$(cd "$appdir" && pwd)" = "$(cd "$prefix/$libdir/qelvan" && pwd)" ] || { echo "appdir $appdir"; exit 1; }
# shellcheck disable=SC2046
c++ -std=c++20 -o "$tmp/pc_host" "$source/testing/sdk_host/main.cpp" $(pkg-config --cflags --libs qvcore) \
  -Wl,-rpath,"$(pkg-config --variable=libdir qvcore)"
out=$(QV_APP_DIR=$appdir "$tmp/pc_host")
[ "$out" = "$expected" ] || { echo "pkg-config host printed:"; echo "$out"; exit 1; }

# The installed program, through its link in bin/, finds its libraries,
# module and data by itself.
days=$("$prefix/bin/qvcal" --days 2026-02-14 2026-02-15)
[ "$days" = "$(printf '2026-02-14\t2025\t12\t27\t-\t情人节\t1\t1\t0\n2026-02-15\t2025\t12\t28\t-\t廿八\t0\t0\t1')" ] ||
  { echo "installed qvcal --days printed:"; echo "$days"; exit 1; }
"$prefix/bin/qvcal" --version | grep '^qvcal [0-9]' >/dev/null || { echo "no --version"; exit 1; }
[ -f "$prefix/share/man/man1/qvcal.1" ] || { echo "no manual page"; exit 1; }
echo "installed SDK and program work"
