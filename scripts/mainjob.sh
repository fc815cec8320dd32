#!/usr/bin/env bash
# The main job: builds the project, stages the installation tree, creates a storage
# repository, registers a node, writes the agent's option file, sets the agent's password
# with kyxoconf and then, through the database stand-in, backs up a generated piece, shows
# its information, restores it and compares the bytes, removes it and shows that it is gone.
#
#   scripts/mainjob.sh [DIR]      everything goes into DIR (default: mainjob/ in the checkout)
#   MAINJOB_MB=N                  size of the piece in MiB (default 300)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$src/mainjob}
mb=${MAINJOB_MB:-300}
case $mb in '' | *[!0-9]*) echo "MAINJOB_MB must be a number of MiB" >&2; exit 1 ;; esac
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
node=MAINJOB
piece=mainjob_piece_1

step() { printf '\n== %s\n' "$*"; }
run() { printf '$ %s\n' "$*"; "$@"; }

step "Packages"
bash "$src/scripts/deps.sh"

step "Build (in $dir/build, installation tree staged in $dir/build/stage)"
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
cmake -S "$src" -B "$dir/build" -DKYX_TEST_LAYOUT=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir/build" -j "$jobs" --target kyxsbt kyxoconf sbtdriver qeladmin QelApi64 kyx_catalogs kyx_sqlplus
stage=$dir/build/stage
agentdir=$stage/opt/wexlar/vyr/client/oracle/bin64
apidir=$stage/opt/wexlar/vyr/client/api/bin64
driver=$dir/build/testbed/sbtdriver
(cd "$stage" && find . -type f | sort | sed 's/^/  /')

step "Storage repository in $dir/repo, node $node"
rm -rf "$dir/repo" "$dir/api" "$dir/pw" "$dir/log" "$dir/work"
mkdir -p "$dir/api" "$dir/pw" "$dir/log" "$dir/work"
chmod 700 "$dir/pw"
run "$apidir/qeladmin" -r "$dir/repo" create
# Two fresh random passwords, never shown: the initial one the node is registered with,
# and the one kyxoconf sets in its place. The repository keeps a hash of it, the agent
# the node's generated-password file.
initial=$(od -An -N18 -tx1 /dev/urandom | tr -d ' \n')
password=$(od -An -N18 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$initial" | "$apidir/qeladmin" -r "$dir/repo" register-node "$node" --password-stdin
echo "node $node registered with an initial password"
cat >"$dir/api/qelclient.opt" <<EOF
REPOSITORY $dir/repo
NODENAME $node
PASSWORDDIR $dir/pw
EOF
echo "client options $dir/api/qelclient.opt:"; sed 's/^/  /' "$dir/api/qelclient.opt"

step "Agent option file $dir/kyxo.opt"
cat >"$dir/kyxo.opt" <<EOF
* options of the main job
QELI_DIR $dir/api
QELI_LOG $dir/log
QELI_ORC_DIR $agentdir
KYXO_NODE $node
KYXO_PSWDPATH $dir/pw
EOF
sed 's/^/  /' "$dir/kyxo.opt"

export KYXO_OPTFILE=$dir/kyxo.opt
export LD_LIBRARY_PATH=$apidir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export ORACLE_HOME=$stage/oracle_home
unset QELAPI_FAULTPLAN KYX_ORACLE

step "The agent's password, with kyxoconf"
echo '$ kyxoconf PASSWord <initial password> <new password>'
# Through a pipe: on a terminal kyxoconf would clear the screen.
"$agentdir/kyxoconf" PASSWord "$initial" "$password" | sed 's/^/  /'
unset initial password
echo "generated-password file: $(ls "$dir/pw")"

cd "$dir/work"
sbt() { printf '$ sbtdriver %s\n' "$*"; "$driver" -l "$agentdir/libkyxsbt.so" "$@"; }

step "Generate a piece of $mb MiB ($dir/piece.in)"
head -c $((mb * 1048576 + 12345)) /dev/urandom >"$dir/piece.in"
size=$(stat -c %s "$dir/piece.in")
echo "$size bytes, sha256 $(sha256sum "$dir/piece.in" | cut -c1-16)..."

step "Back up the piece as '$piece' (blocks of 256 KiB)"
start=$(date +%s.%N)
sbt -b 256K -T "$dir/log/rman.trc" -t 1 backup "$piece" "$dir/piece.in"
end=$(date +%s.%N)
awk -v s="$size" -v a="$start" -v b="$end" 'BEGIN { printf "%.1f MiB/s\n", s / 1048576 / (b - a) }'

step "Information of '$piece'"
sbt info "$piece"
"$apidir/qeladmin" -r "$dir/repo" list-objects "$node"

step "Restore '$piece' and compare the bytes"
sbt -b 256K --length "$size" restore "$piece" "$dir/piece.out"
if cmp "$dir/piece.in" "$dir/piece.out"; then
  echo "the restored piece is identical: $size bytes"
else
  echo "the restored piece differs" >&2
  exit 1
fi
rm -f "$dir/piece.out"

step "Remove '$piece'"
sbt remove "$piece"

step "Information of '$piece' after the removal"
out=$(sbt info "$piece")
echo "$out"
if ! grep -q NOTFOUND <<<"$out"; then
  echo "the piece is still there" >&2
  exit 1
fi
echo "objects of $node left in the repository: $("$apidir/qeladmin" -r "$dir/repo" list-objects "$node" --all | grep -vc '^#' || true)"

step "Event messages of the server"
"$apidir/qeladmin" -r "$dir/repo" list-events "$node" --last 20 | cut -f4- | sed 's/^/  /'
if [ -s "$dir/log/kyxoerror.log" ]; then
  step "Error log $dir/log/kyxoerror.log"
  sed 's/^/  /' "$dir/log/kyxoerror.log"
fi

step "Done: everything is in $dir"
