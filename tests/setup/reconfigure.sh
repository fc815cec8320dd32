#!/usr/bin/env bash
# A build directory configured without the test layout and then with it (the README's plain
# build, then the test command's configure) gets the test layout's values, and back again;
# no staged test is left to be skipped in the test layout.
#   reconfigure.sh SOURCE SCRATCH
set -euo pipefail
src=$1 b=$2/build
rm -rf "$2"
fail() { echo "FAIL: $*" >&2; exit 1; }
value() { sed -n "s/^$1:[A-Z]*=//p" "$b/CMakeCache.txt"; }
placeholders() { ctest --test-dir "$b" -N | grep -c -F '(configure with -DKYX_TEST_LAYOUT=ON)' || true; }
check() {  # PREFIX FAULT_INJECTION
  local root=$1 fault=$2
  for v in "CMAKE_INSTALL_PREFIX $root" "KYX_AGENT_DIR $root/oracle/bin64" "KYX_API_DIR $root/api/bin64" \
           "KYX_FAULT_INJECTION $fault"; do
    set -- $v
    [ "$(value "$1")" = "$2" ] || fail "test layout $layout: $1 is '$(value "$1")', not '$2'"
  done
}
stage=$b/stage/opt/wexlar/vyr/client
for layout in OFF ON OFF ON; do
  if [ "$layout" = OFF ] && [ ! -d "$b" ]; then
    cmake -S "$src" -B "$b" >/dev/null
  else
    cmake -S "$src" -B "$b" -DKYX_TEST_LAYOUT=$layout >/dev/null
  fi
  if [ $layout = ON ]; then
    check "$stage" ON
    [ "$(placeholders)" = 0 ] || fail "the test layout lists staged tests as skipped"
  else
    check /opt/wexlar/vyr/client OFF
    [ "$(placeholders)" -gt 0 ] || fail "without the test layout the staged tests are not listed as skipped"
  fi
done
# A prefix given at configure time is kept, and the directories follow it.
cmake -S "$src" -B "$b" -DKYX_TEST_LAYOUT=OFF -DCMAKE_INSTALL_PREFIX="$2/prefix" >/dev/null
check "$2/prefix" OFF
rm -rf "$2"
echo "reconfigured both ways: the values follow the test layout"
