#!/usr/bin/env bash
# check-package.sh CPACK BUILD-DIR
# Packs the build folder as the Debian package for /usr, installs it into a
# scratch root with dpkg, runs the installed programs, and removes it again:
# every path the package listed is gone.
set -u
cpack="$1" build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

(cd "$build" && "$cpack" -G DEB -D CPACK_INSTALL_PREFIX=/usr -D CPACK_PACKAGING_INSTALL_PREFIX=/usr -B "$work/out") \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; echo "FAILED: cpack"; exit 1; }
deb=$(ls "$work"/out/kavrin-wanderly_*.deb)
control=$(dpkg-deb -f "$deb")
for dep in rsync stunnel4 pkexec libssl3 libqt6widgets6 libqt6keychain1 libsecret-1-0; do
  grep -q "^Depends:.*$dep" <<<"$control" || fail "the package does not depend on $dep"
done

root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The scratch root has none of the dependencies: they are the host's.
dpkg --root="$root" --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
listed=$(dpkg --root="$root" -L kavrin-wanderly)
[ -n "$listed" ] || fail "dpkg -L lists nothing"
grep -qx "/usr/bin/kavrin-wanderly" <<<"$listed" || fail "dpkg -L does not list /usr/bin/kavrin-wanderly"
unset DISPLAY WAYLAND_DISPLAY
export HOME="$work/home"
mkdir -p "$HOME"
for p in "$root"/usr/bin/* "$root"/usr/libexec/kavrin-wanderly/kw-scheduling-daemon; do
  out=$(QT_QPA_PLATFORM= "$p" --version 2>&1) || fail "$(basename "$p") --version: $out"
  grep -q " 1\." <<<"$out" || fail "$(basename "$p") --version said: $out"
done
# The installed table names the installed companions.
grep -q "<string>/usr/libexec/kavrin-wanderly/kw-storage-utility</string>" \
  "$root/usr/share/kavrin-wanderly/main/Localizable.plist" || fail "installed table does not name /usr/libexec"

dpkg --root="$root" --force-depends --force-not-root --purge kavrin-wanderly >"$work/dpkg-r.log" 2>&1 || { cat "$work/dpkg-r.log"; fail "dpkg --purge"; }
while IFS= read -r path; do
  [ "$path" = "/." ] && continue
  if [ -e "$root$path" ] || [ -L "$root$path" ]; then
    fail "left after removal: $path"
  fi
done <<<"$listed"

if [ $failures -eq 0 ]; then echo "package: all checks passed"; exit 0; fi
echo "package: $failures checks failed"
exit 1
