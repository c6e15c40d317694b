#!/usr/bin/env bash
# The backup engine beside "rsync -a" of the same folder in the same run, with
# the timing table as it ships: 20,000 files of 4 KiB, 200,000 empty files
# and a copy of a real folder (by default /usr/share, tens of thousands of
# files of every size), each backed up into an empty drive folder and then
# again unchanged; then restored from the drive into an empty folder beside
# "rsync -a" and "cp -a" of the set. Every figure is the median of three
# rounds; a round times the reference and the engine one after the other on
# fresh target folders.
#
# Reported first is the whole process, what the user waits for: wall time and
# processor time (user + system) of the demo program from start to exit,
# which includes opening the drive's catalogue and waiting until the files it
# was handed are merged into it. The engine's session alone (from the start
# of the backup to its finished callback) follows. The ratios are engine /
# reference. Peak resident memory of backup and restore closes the report.
#
# Usage: bench/engine-backup-vs-rsync.sh [build folder] [work folder]
#   KW_BENCH_SETS="20k 200k real" (the default) picks the sets;
#   KW_BENCH_REAL=FOLDER names the real folder to copy (default /usr/share);
#   KW_BENCH_RESTORE=no leaves the restores out (the backups alone);
#   KW_BENCH_BEFORE=FOLDER (a build folder, or a folder holding bin/ and
#   share/ of an earlier build) times that build's backups as well, in the
#   same rounds right after this build's, into a drive folder of its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-$(mktemp -d)}"
demo="$build/bin/kw-backup-demo"
restore="$build/bin/kw-restore-demo"
before="${KW_BENCH_BEFORE:-}"
for p in "$demo" "$restore" "$build/bin/kw-storage-utility" ${before:+"$before/bin/kw-backup-demo"}; do
  [ -x "$p" ] || { echo "build first ($p)" >&2; exit 1; }
done
command -v rsync >/dev/null || { echo "rsync is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is not installed" >&2; exit 1; }
unset KW_TIMING KW_TIMING_SCALE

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

copy_real() { # source folder -> a copy of its regular files and folders the user can read
  local from="$1" dir="$2"
  [ -f "$dir.complete" ] && return
  rm -rf "$dir"
  mkdir -p "$dir"
  rsync -a --no-specials --no-devices --safe-links "$from/" "$dir/" 2>/dev/null || true
  : > "$dir.complete"
}

# timed COMMAND... -> "wall cpu peak-KiB" of the command (its children included)
timed() {
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || {
    echo "failed: $*" >&2; tail -5 "$work/err" >&2; return 1; }
  awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time"
}

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
session_seconds() { awk '/^Seconds:/ { print $2 }' "$work/out"; }
counts() { awk '/^Backed up:/ { print $3 "/" $6 "/" $8 }' "$work/out"; }

declare -A W C M S L
# measure KEY COMMAND...: three rounds into W[KEY] C[KEY] M[KEY] (medians);
# a "prepare" function run before each round clears the targets.
record() { # key wall cpu mem session
  W[$1]+="$2 "; C[$1]+="$3 "; M[$1]+="$4 "; S[$1]+="$5 "
}
finish() { # key
  W[$1]=$(median ${W[$1]}); C[$1]=$(median ${C[$1]}); M[$1]=$(median ${M[$1]}); S[$1]=$(median ${S[$1]})
}

measure() { # label set
  local label="$1" set="$2" round w c m
  for round in 1 2 3; do
    rm -rf "$work/rsync-$label" "$work/drive-$label"
    read -r w c m < <(timed rsync -a "$set/" "$work/rsync-$label/"); record "$label.rsync.empty" "$w" "$c" "$m" 0
    read -r w c m < <(timed rsync -a "$set/" "$work/rsync-$label/"); record "$label.rsync.same" "$w" "$c" "$m" 0
    read -r w c m < <(timed "$demo" --set "$set" --drive-folder "$work/drive-$label" --quiet --report)
    record "$label.engine.empty" "$w" "$c" "$m" "$(session_seconds)"; counts_empty[$label]=$(counts)
    read -r w c m < <(timed "$demo" --set "$set" --drive-folder "$work/drive-$label" --quiet --report)
    record "$label.engine.same" "$w" "$c" "$m" "$(session_seconds)"; counts_same[$label]=$(counts)
    if [ -n "$before" ]; then
      # A home of its own: the catalogue and the utility's files of one
      # build are not the other's.
      rm -rf "$work/drive-before-$label"
      local bh="$work/home-before"
      local -a benv=(env HOME="$bh" XDG_CONFIG_HOME="$bh/.config" XDG_DATA_HOME="$bh/.local/share"
                     XDG_CACHE_HOME="$bh/.cache" XDG_STATE_HOME="$bh/.local/state")
      mkdir -p "$bh"
      read -r w c m < <(timed "${benv[@]}" "$before/bin/kw-backup-demo" --set "$set" --drive-folder "$work/drive-before-$label" --quiet --report)
      record "$label.before.empty" "$w" "$c" "$m" "$(session_seconds)"
      read -r w c m < <(timed "${benv[@]}" "$before/bin/kw-backup-demo" --set "$set" --drive-folder "$work/drive-before-$label" --quiet --report)
      record "$label.before.same" "$w" "$c" "$m" "$(session_seconds)"; counts_before[$label]=$(counts)
    else
      for k in before.empty before.same; do record "$label.$k" - - - -; done
    fi
    # The restore into an empty folder, beside rsync -a and cp -a of the set.
    if [ "${KW_BENCH_RESTORE:-yes}" = no ]; then
      for k in restore restore.rsync restore.cp; do record "$label.$k" - - - -; done
      continue
    fi
    rm -rf "$work/restored-$label" "$work/rsync-r-$label" "$work/cp-$label"
    mkdir -p "$work/restored-$label"
    read -r w c m < <(timed "$restore" --set "$set" --drive-folder "$work/drive-$label" --target "$work/restored-$label" --quiet)
    record "$label.restore" "$w" "$c" "$m" -
    read -r w c m < <(timed rsync -a "$set/" "$work/rsync-r-$label/"); record "$label.restore.rsync" "$w" "$c" "$m" -
    read -r w c m < <(timed cp -a "$set" "$work/cp-$label"); record "$label.restore.cp" "$w" "$c" "$m" -
  done
  for k in rsync.empty rsync.same engine.empty engine.same before.empty before.same restore restore.rsync restore.cp; do
    finish "$label.$k"
  done
  L[$label]=$(cut -d' ' -f1-3 /proc/loadavg)
}

declare -A counts_empty counts_same counts_before names
sets="${KW_BENCH_SETS:-20k 200k real}"
for l in $sets; do
  case "$l" in
    20k) make_set "$work/small" 100 200 4096; names[$l]="20,000 files of 4 KiB"; measure 20k "$work/small" ;;
    200k) make_set "$work/empty200k" 1000 200 0; names[$l]="200,000 empty files"; measure 200k "$work/empty200k" ;;
    real)
      real="${KW_BENCH_REAL:-/usr/share}"
      copy_real "$real" "$work/real"
      names[$l]="a copy of $real ($(find "$work/real" -type f | wc -l) files, $(du -sh "$work/real" | cut -f1))"
      measure real "$work/real" ;;
    *) echo "unknown set $l (20k, 200k, real)" >&2; exit 2 ;;
  esac
done

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
row() { # text key reference-key
  printf '  %-34s %8s %8s %8s %8s %7s %7s %9s\n' "$1" "${W[$2]}" "${C[$2]}" "${W[$3]}" "${C[$3]}" \
         "$(ratio "${W[$2]}" "${W[$3]}")" "$(ratio "${C[$2]}" "${C[$3]}")" "${S[$2]}"
}
for l in $sets; do
  echo
  echo "${names[$l]}: seconds, median of three (load average after the set: ${L[$l]})"
  printf '  %-34s %8s %8s %8s %8s %7s %7s %9s\n' "" "wall" "cpu" "ref wall" "ref cpu" "wall x" "cpu x" "session"
  row "backup into an empty folder" "$l.engine.empty" "$l.rsync.empty"
  row "backup again, unchanged" "$l.engine.same" "$l.rsync.same"
  if [ -n "$before" ]; then
    row "before: into an empty folder" "$l.before.empty" "$l.rsync.empty"
    row "before: again, unchanged" "$l.before.same" "$l.rsync.same"
  fi
  row "restore (reference rsync -a)" "$l.restore" "$l.restore.rsync"
  row "restore (reference cp -a)" "$l.restore" "$l.restore.cp"
  echo "  counts of the last round (backed up/in sync/failed): ${counts_empty[$l]}, then ${counts_same[$l]}" \
       "${before:+(before: ${counts_before[$l]})}"
done
echo
printf '%-28s %14s %14s %14s %14s\n' "peak resident memory (KiB)" "backup, empty" "backup, same" "restore" \
       "before, same"
for l in $sets; do
  printf '%-28s %14s %14s %14s %14s\n' "$l" "${M[$l.engine.empty]}" "${M[$l.engine.same]}" "${M[$l.restore]}" \
         "${M[$l.before.same]}"
done
if [[ " $sets " == *" 20k "* && " $sets " == *" 200k "* ]]; then
  echo "memory 200,000 / 20,000 files: backup $(ratio "${M[200k.engine.empty]}" "${M[20k.engine.empty]}")," \
       "restore $(ratio "${M[200k.restore]}" "${M[20k.restore]}")"
fi
echo "work folder: $work"
