#!/usr/bin/env bash
# Backs a generated set up with the storage utility and with
# "rsync -a --files-from" into empty folders, then again unchanged, and
# prints the seconds of each run.
#   sets: 20,000 files of 4 KiB; 20 files of 64 MiB
# Usage: bench/storage-utility-vs-rsync.sh [build folder] [work folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-$(mktemp -d)}"
utility="$build/bin/kw-storage-utility"
[ -x "$utility" ] || { echo "no $utility: build first" >&2; exit 1; }
command -v rsync >/dev/null || { echo "rsync is not installed" >&2; exit 1; }

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"
volumes="$XDG_DATA_HOME/kavrin-wanderly/Volumes"
mkdir -p "$volumes" "$work/drive"
ln -sfn "$work/drive" "$volumes/Bench"

make_sets() {
  local small="$work/set/small" large="$work/set/large"
  if [ ! -d "$small" ]; then
    mkdir -p "$small"
    head -c 4096 /dev/urandom > "$work/block4k"
    for d in $(seq -w 0 199); do
      mkdir -p "$small/d$d"
      for f in $(seq -w 0 99); do cp "$work/block4k" "$small/d$d/f$f"; done
    done
  fi
  if [ ! -d "$large" ]; then
    mkdir -p "$large"
    head -c $((64 << 20)) /dev/urandom > "$large/big00"
    for i in $(seq -w 1 19); do
      cp "$large/big00" "$large/big$i"
      printf '%s' "$i" | dd of="$large/big$i" bs=1 seek=0 conv=notrunc status=none
    done
  fi
  (cd "$work/set/small" && find . -type f | sed 's|^\.||' | sort) > "$work/small.list"
  (cd "$work/set/large" && find . -type f | sed 's|^\.||' | sort) > "$work/large.list"
}

seconds() { # command...
  local t0 t1
  sync # earlier runs' writes are not charged to this one
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

run_utility() { # set
  rm -f "$work/out-$1" "$work/err-$1"
  "$utility" --o="$work/out-$1" --e="$work/err-$1" --xml-output --wanderly --add-progress \
    --files-from="$work/$1.list" "$work/set/$1" "bench@local::solvane$volumes/Bench/utility-$1"
}
run_rsync() { # set
  rsync -a --files-from="$work/$1.list" "$work/set/$1/" "$work/drive/rsync-$1/"
}

make_sets
printf '%-28s %10s %10s\n' "run" "utility" "rsync"
for set in small large; do
  rm -rf "$work/drive/utility-$set" "$work/drive/rsync-$set"
  r1=$(seconds run_rsync "$set"); u1=$(seconds run_utility "$set")
  r2=$(seconds run_rsync "$set"); u2=$(seconds run_utility "$set")
  printf '%-28s %10s %10s\n' "$set, into empty folder" "$u1" "$r1" "$set, again unchanged" "$u2" "$r2"
  if [ -s "$work/err-$set" ]; then echo "utility errors ($set):"; head -5 "$work/err-$set"; fi
  inSync=$(grep -c 'trf_type="FILE IN SYNC"' "$work/out-$set" || true)
  echo "  unchanged run: $inSync files in sync of $(wc -l < "$work/$set.list")"
done
echo "work folder: $work"
