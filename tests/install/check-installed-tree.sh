#!/usr/bin/env bash
# check-installed-tree.sh CMAKE BUILD-DIR CONFIGURED-PREFIX
set -u
cmake="$1" build="$2" configured="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/stage/usr"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; exit 1; }

# No installed file names the prefix the build was configured for.
if [ "$configured" != /usr ] && [ -n "$configured" ]; then
  named=$(grep -rlF -- "$configured" "$prefix" 2>/dev/null)
  [ -z "$named" ] || fail "files naming $configured: $named"
fi
# The made files name the prefix installed to.
for f in "$prefix/share/kavrin-wanderly/main/Localizable.plist" "$prefix/lib/systemd/user/kavrin-wanderly-scheduler.service" \
         "$prefix/share/polkit-1/actions/org.kavrin.wanderly.uninstaller.policy" \
         "$prefix/share/kavrin-wanderly-uninstall-manifest.txt" "$prefix/share/applications/org.kavrin.wanderly.desktop"; do
  grep -q -- "$prefix/" "$f" || fail "$f does not name $prefix"
done
# Companion programs in the product's libexec folder, not in bin.
for p in kw-storage-utility kw-rsync-adapter kw-image-tool kw-image-tool-vips kw-scheduling-daemon kavrin-wanderly-uninstall-helper; do
  [ -x "$prefix/libexec/kavrin-wanderly/$p" ] || fail "$p is not in libexec/kavrin-wanderly"
  [ ! -e "$prefix/bin/$p" ] || fail "$p is in bin"
done

# The user's guide of both brandings, where the installed tables send the
# programs to look for it.
for page in KavrinHelp/index.html KavrinHelp/html/proxy.htm KavrinHelp/help.css \
            SolvaneHelp/index.html SolvaneHelp/pages/proxy.htm SolvaneHelp/help.css; do
  [ -s "$prefix/share/kavrin-wanderly/help/$page" ] || fail "help page $page not installed"
done
for table in main main-solvane monitor monitor-solvane; do
  grep -qF -- "$prefix/share/kavrin-wanderly/help<" "$prefix/share/kavrin-wanderly/$table/Localizable.plist" \
    || fail "$table table does not name the installed help folder"
done

# Validators.
desktop-file-validate "$prefix"/share/applications/*.desktop || fail "desktop-file-validate"
[ "$(ls "$prefix"/share/applications/*.desktop | wc -l)" -eq 5 ] || fail "five desktop entries"
appstreamcli validate --no-net "$prefix"/share/metainfo/*.metainfo.xml >"$work/as.log" 2>&1 || { cat "$work/as.log"; fail "appstreamcli validate"; }
for unit in "$prefix"/lib/systemd/user/*.service; do
  systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
done
for id in org.kavrin.wanderly org.kavrin.wanderly.monitor org.kavrin.wanderly.uninstaller org.solvane.wanderly org.solvane.wanderly.monitor; do
  grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop" || fail "$id.desktop names its icon"
  for size in 16 22 24 32 48 64 128 256; do
    [ -s "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png" ] || fail "icon $id at $size"
  done
  [ -s "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "scalable icon $id"
done

# The privileged helper is hardened: PIE, full RELRO, stack protector.
helper="$prefix/libexec/kavrin-wanderly/kavrin-wanderly-uninstall-helper"
readelf -d "$helper" | grep -q BIND_NOW || fail "helper without BIND_NOW"
readelf -d "$helper" | grep -q "PIE" || fail "helper not PIE"
readelf -lW "$helper" | grep -q GNU_RELRO || fail "helper without RELRO"
readelf -sW "$helper" | grep -q __stack_chk_fail || fail "helper without stack protector"

# --help and --version of every installed program, answered without a
# display and without doing anything else; an unknown option is an error.
export HOME="$work/home"
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY
for p in "$prefix"/bin/* "$prefix"/libexec/kavrin-wanderly/*; do
  name=$(basename "$p")
  [ "$name" = kw-image-tool-vips ] && continue # run by kw-image-tool in its place
  for flag in --help --version; do
    out=$(QT_QPA_PLATFORM= "$p" "$flag" 2>"$work/err") ; status=$?
    [ $status -eq 0 ] || fail "$name $flag: status $status $(cat "$work/err")"
    [ -n "$out" ] || fail "$name $flag: no output"
    [ ! -s "$work/err" ] || fail "$name $flag wrote on stderr: $(cat "$work/err")"
  done
  case "$name" in
    kavrin-wanderly|solvane-wanderly|*-monitor|kavrin-wanderly-uninstaller|kw-scheduling-daemon)
      "$p" --no-such-option >/dev/null 2>"$work/err"; status=$?
      [ $status -ne 0 ] || fail "$name --no-such-option: status 0"
      grep -q "no-such-option" "$work/err" || fail "$name --no-such-option: not named on stderr"
      ;;
  esac
done
[ -z "$(ls -A "$HOME")" ] || fail "--help or --version wrote below HOME: $(find "$HOME")"

if [ $failures -eq 0 ]; then echo "installed tree: all checks passed"; exit 0; fi
echo "installed tree: $failures checks failed"
exit 1
