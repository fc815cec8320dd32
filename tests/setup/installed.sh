#!/usr/bin/env bash
# An installed tree starts where it was installed: configures a small build with its prefix in
# a scratch directory, installs it, follows the README's set-up section with that prefix, and
# then backs up, restores and removes a piece through the database stand-in and the installed
# library, first with the set-up's option files and then with the ones in the installation's
# own directories (the directories compiled in).
#   installed.sh SOURCE SCRATCH SBTDRIVER JOBS
set -euo pipefail
src=$1 scratch=$2 driver=$3 jobs=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/home"
prefix=$scratch/prefix

cmake -S "$src" -B "$scratch/build" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$scratch/build" -j "$jobs" --target kyxsbt kyxoconf kyxosync QelApi64 qeladmin kyx_catalogs >/dev/null
cmake --install "$scratch/build" >/dev/null
agent=$prefix/oracle/bin64 api=$prefix/api/bin64
[ -x "$agent/kyxoconf" ] && [ -f "$agent/EN_US/kyxo.cat" ] && [ -x "$api/qeladmin" ] || fail "not installed in $prefix"

# The README names the packages that scripts/deps.sh installs.
want=$(sed -n '/^pkgs=(/,/)/p' "$src/scripts/deps.sh" | tr -d '()' | sed 's/pkgs=//' | tr -s ' \n' '\n' | grep . | sort)
got=$(awk '/^## Building and installing/{ on = 1; next } /^## /{ on = 0 } on' "$src/README.md" | tr '\n' ' ' |
      sed -n 's/.*line to run): `\([^`]*\)`.*/\1/p' | tr -s ' ' '\n' | grep . | sort)
[ "$want" = "$got" ] || fail "the README's packages ($(echo $got)) are not those of scripts/deps.sh ($(echo $want))"

# The set-up section's commands as written, its prefix setting given the scratch prefix.
block=$(awk '/^## /{ inside = ($0 == "## Setting up") } inside && /^```/{ if (sh) exit; sh = ($0 == "```sh"); next }
             inside && sh' "$src/README.md")
[ -n "$block" ] || fail "the README has no set-up commands (a \`\`\`sh block under '## Setting up')"
grep -q '^prefix=/opt/wexlar/vyr/client ' <<<"$block" || fail "the set-up commands do not start from the default prefix"
block=$(sed "s|^prefix=/opt/wexlar/vyr/client |prefix=\"$prefix\" |" <<<"$block")
printf 'initial-%s\nnew-%s\n' $$ $$ | env -u KYXO_OPTFILE -u QELI_DIR -u LD_LIBRARY_PATH HOME="$scratch/home" \
  bash -eu -c "$block" >"$scratch/setup.out" 2>&1 || { cat "$scratch/setup.out"; fail "the set-up commands failed"; }
top=$scratch/home/kyx
grep -q '^Server Information:' "$scratch/setup.out" || { cat "$scratch/setup.out"; fail "kyxoconf did not reach the server"; }
[ "$(ls "$top/pw")" = DBHOST1.qelpwd ] || fail "no generated password file in $top/pw"

# The database stand-in drives the installed library: back up, restore, compare, remove.
head -c 3000000 /dev/urandom >"$scratch/piece.in"
piece() {  # NAME: the round trip of one piece
  (cd "$scratch" && "$driver" -l "$agent/libkyxsbt.so" backup "$1" piece.in && "$driver" -l "$agent/libkyxsbt.so" \
     --length 3000000 restore "$1" piece.out && cmp piece.in piece.out && "$driver" -l "$agent/libkyxsbt.so" remove "$1") \
    >"$scratch/driver.out" 2>&1 || { cat "$scratch/driver.out"; return 1; }
}
export LD_LIBRARY_PATH=$api
unset QELAPI_FAULTPLAN KYX_ORACLE QELI_DIR ORACLE_HOME
KYXO_OPTFILE=$top/kyxo.opt piece installed_1 || fail "the installed library with the set-up's option file"

# The same from the installation's own directories: kyxo.opt in the agent directory, the client
# options in the API directory, found without KYXO_OPTFILE or QELI_DIR.
grep -v '^QELI_DIR \|^QELI_ORC_DIR ' "$top/kyxo.opt" >"$agent/kyxo.opt"
cp "$top/api/qelclient.opt" "$api/qelclient.opt"
unset KYXO_OPTFILE
piece installed_2 || fail "the installed library with the option files in its own directories"
"$agent/kyxoconf" SHOWVERsions >"$scratch/versions.out" 2>&1 || { cat "$scratch/versions.out"; fail "kyxoconf SHOWVERsions"; }
grep -q '^Server Information:' "$scratch/versions.out" || { cat "$scratch/versions.out"; fail "kyxoconf from the installed tree"; }
"$api/qeladmin" list-nodes | grep -q '^DBHOST1	' || fail "qeladmin does not find the repository of the installed client options"
! grep -E '(KQU|QEL)[0-9]{4}[ES] ' "$top/log/kyxoerror.log" || fail "errors in the error log"
rm -rf "$scratch"
echo "installed in $prefix: set up as the README says, backed up, restored and removed through it"
