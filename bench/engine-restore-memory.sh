#!/usr/bin/env bash
# Peak resident memory of the engine's restore of a whole backed-up folder
# (the catalogue search that expands it, the restore blocks, the storage-
# utility runs), at 20,000, 65,000 and 200,000 empty files. Each set is
# backed up once with the backup demo, then restored three times into fresh
# folders; the figure is the median of the three. Closes with the ratio of
# the largest set to the smallest (flat memory: at most 1.2).
#
# Usage: bench/engine-restore-memory.sh [build folder] [work folder]
#        KW_BENCH_SETS="20000 200000" picks the sets.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-$(mktemp -d)}"
backup="$build/bin/kw-backup-demo"
restore="$build/bin/kw-restore-demo"
[ -x "$backup" ] && [ -x "$restore" ] && [ -x "$build/bin/kw-storage-utility" ] \
  || { echo "build first (kw-backup-demo, kw-restore-demo, kw-storage-utility)" >&2; exit 1; }
unset KW_TIMING KW_TIMING_SCALE
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state"
mkdir -p "$HOME"

make_set() { # folder files (1,000 a folder)
  local dir="$1" files="$2" d
  [ -f "$dir.complete" ] && return
  rm -rf "$dir"
  mkdir -p "$dir"
  for d in $(seq -w 1 $(( (files + 999) / 1000 ))); do
    mkdir -p "$dir/d$d"
    (cd "$dir/d$d" && seq -w 1 1000 | sed 's/^/f/' | xargs touch)
  done
  : > "$dir.complete"
}

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

sets="${KW_BENCH_SETS:-20000 65000 200000}"
declare -A peak secs restored
for n in $sets; do
  set_dir="$work/set$n"
  drive="$work/drive$n"
  make_set "$set_dir" "$n"
  if [ ! -f "$drive.complete" ]; then
    rm -rf "$drive"
    "$backup" --set "$set_dir" --drive-folder "$drive" --quiet > "$work/backup$n.log" \
      || { echo "backup of $n files failed, see $work/backup$n.log" >&2; exit 1; }
    : > "$drive.complete"
  fi
  m=(); s=()
  for round in 1 2 3; do
    target="$work/target$n"
    rm -rf "$target"
    out=$("$restore" --set "$set_dir" --drive-folder "$drive" --target "$target" --quiet --report) \
      || { echo "restore of $n files failed: $out" >&2; exit 1; }
    m+=("$(awk '/^Seconds:/ { print $6 }' <<<"$out")")
    s+=("$(awk '/^Seconds:/ { print $2 }' <<<"$out")")
    restored[$n]=$(awk '/^Restored:/ { print $2 }' <<<"$out")
  done
  peak[$n]=$(median "${m[@]}")
  secs[$n]=$(median "${s[@]}")
done

printf '%-16s %10s %16s %12s\n' "files" "restored" "peak RSS (KiB)" "seconds"
for n in $sets; do
  printf '%-16s %10s %16s %12s\n' "$n" "${restored[$n]}" "${peak[$n]}" "${secs[$n]}"
done
first=${sets%% *}; last=${sets##* }
awk -v a="${peak[$last]}" -v b="${peak[$first]}" -v l="$last" -v f="$first" \
  'BEGIN { printf "peak memory %s / %s files: %.2f\n", l, f, a / b }'
echo "work folder: $work"
