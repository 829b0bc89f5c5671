#!/usr/bin/env bash
# Builds the Debian package with CPack and checks what it would install
# without installing it into the machine: unpacks it into a temporary folder
# and runs qvcal from there.
# Usage: deb_package_test.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qv-deb.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export QV_COMMON_APPDATA=$tmp/appdata XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$QV_COMMON_APPDATA" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >/dev/null)
deb=$(ls "$tmp"/out/*.deb)
dpkg-deb -f "$deb" Package | grep -x qelvan-calendar >/dev/null || { echo "package name"; exit 1; }
dpkg-deb -f "$deb" Depends | grep libsqlite3 >/dev/null || { echo "no library dependencies: $(dpkg-deb -f "$deb" Depends)"; exit 1; }
dpkg-deb -x "$deb" "$tmp/root"
for path in usr/bin/qvcal usr/lib/qelvan/qvcal usr/lib/qelvan/Module.xml usr/lib/qelvan/QVModCalendar.so \
            usr/lib/qelvan/res/holiday.xml usr/share/man/man1/qvcal.1 usr/include/qelvan/QVCore/IDataMgr.h; do
  [ -e "$tmp/root/$path" ] || { echo "missing $path"; exit 1; }
done
qvcal=$tmp/root/usr/bin/qvcal
[ "$($qvcal --days 2026-02-14 2026-02-14)" = "$(printf '2026-02-14\t2025\t12\t27\t-\t情人节\t1\t1\t0')" ] ||
  { echo "qvcal --days from the package: $($qvcal --days 2026-02-14 2026-02-14)"; exit 1; }
$qvcal 2026 | grep '休' >/dev/null || { echo "qvcal 2026 shows no days off"; exit 1; }
echo "package $(basename "$deb") runs qvcal"
