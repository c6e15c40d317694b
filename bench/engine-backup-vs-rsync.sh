#!/usr/bin/env bash
# The backup engine's session (walk, blocks, storage-utility runs, progress)
# beside "rsync -a" of the same folder: 20,000 files of 4 KiB into an empty
# drive folder, then again unchanged; then the engine's peak resident memory
# for 20,000 and 200,000 paths (empty files, so only the count grows).
#
# Each engine figure is given twice: with the engine's own pauses as they
# are (a one-second poll of the utility's files, three seconds from a run's
# end to the next block) and with every pause of the timing table scaled to
# a hundredth (KW_TIMING_SCALE=0.01), which leaves the work itself.
#
# Usage: bench/engine-backup-vs-rsync.sh [build folder] [work folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-$(mktemp -d)}"
demo="$build/bin/kw-backup-demo"
[ -x "$demo" ] && [ -x "$build/bin/kw-storage-utility" ] || { echo "build first (kw-backup-demo, kw-storage-utility)" >&2; exit 1; }
command -v rsync >/dev/null || { echo "rsync is not installed" >&2; exit 1; }

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state"
mkdir -p "$HOME"

make_set() { # folder files-per-folder folders bytes
  local dir="$1" per="$2" folders="$3" bytes="$4"
  [ -f "$dir.complete" ] && return
  rm -rf "$dir"
  mkdir -p "$dir"
  head -c "$bytes" /dev/urandom > "$work/block"
  for d in $(seq -w 1 "$folders"); do
    mkdir -p "$dir/d$d"
    if [ "$bytes" -eq 0 ]; then
      (cd "$dir/d$d" && seq -w 1 "$per" | sed 's/^/f/' | xargs touch)
    else
      (cd "$dir/d$d" && for f in $(seq -w 1 "$per"); do cp "$work/block" "f$f"; done)
    fi
  done
  : > "$dir.complete"
}

seconds() { # command...
  local t0 t1
  sync
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}

engine() { # set drive [env...] -> "seconds peak-KiB backed-up in-sync failed"
  local set="$1" drive="$2"; shift 2
  sync
  env "$@" "$demo" --set "$set" --drive-folder "$drive" --quiet --report |
    awk '/^Seconds:/ { s = $2; m = $6 } /^Backed up:/ { b = $3; i = $6; f = $8 } END { print s, m, b, i, f }'
}

make_set "$work/small" 100 200 4096
rm -rf "$work/rsync-copy" "$work/drive-a" "$work/drive-b"
r1=$(seconds rsync -a "$work/small/" "$work/rsync-copy/")
r2=$(seconds rsync -a "$work/small/" "$work/rsync-copy/")
read -r ea1 ma1 ba1 ia1 fa1 < <(engine "$work/small" "$work/drive-a")
read -r ea2 ma2 ba2 ia2 fa2 < <(engine "$work/small" "$work/drive-a")
read -r eb1 mb1 bb1 ib1 fb1 < <(engine "$work/small" "$work/drive-b" KW_TIMING_SCALE=0.01)
read -r eb2 mb2 bb2 ib2 fb2 < <(engine "$work/small" "$work/drive-b" KW_TIMING_SCALE=0.01)

printf '%-34s %10s %14s %10s\n' "20,000 files of 4 KiB (seconds)" "engine" "engine, 1/100" "rsync -a"
printf '%-34s %10s %14s %10s\n' "into an empty folder" "$ea1" "$eb1" "$r1" "again unchanged" "$ea2" "$eb2" "$r2"
echo "  counts (backed up / in sync / failed): $ba1/$ia1/$fa1, $ba2/$ia2/$fa2, $bb1/$ib1/$fb1, $bb2/$ib2/$fb2"

make_set "$work/empty200k" 1000 200 0
rm -rf "$work/drive-c" "$work/drive-d"
read -r _ m20a _ _ _ < <(engine "$work/small" "$work/drive-c" KW_TIMING_SCALE=0.01)
read -r _ m20b _ _ _ < <(engine "$work/small" "$work/drive-c" KW_TIMING_SCALE=0.01)
read -r _ m200a b200 _ f200 < <(engine "$work/empty200k" "$work/drive-d" KW_TIMING_SCALE=0.01)
read -r _ m200b _ i200 _ < <(engine "$work/empty200k" "$work/drive-d" KW_TIMING_SCALE=0.01)
printf '%-34s %12s %12s\n' "engine peak resident memory (KiB)" "into empty" "unchanged"
printf '%-34s %12s %12s\n' "20,000 paths" "$m20a" "$m20b" "200,000 paths" "$m200a" "$m200b"
echo "  200,000 paths: $b200 backed up, $i200 in sync, $f200 failed"
echo "work folder: $work"
