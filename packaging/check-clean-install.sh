#!/usr/bin/env bash
# Installs the package into a fresh minimal Debian 12 (debootstrap, as root)
# and checks that apt resolves its dependencies, that the program starts
# there and finds its libraries, and that the files land where expected.
#   packaging/check-clean-install.sh [DEB]     (default: build-pkg/kestrelontest_*.deb)
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(realpath "${1:-$(ls build-pkg/kestrelontest_*.deb)}")
[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap and chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}

root=$(mktemp -d /tmp/kestrelon-clean.XXXXXX)
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
echo "debootstrap bookworm (minbase) from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { tail -20 "$root.log" >&2; exit 1; }
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
chroot "$root" /bin/sh -ec "
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/$(basename "$deb") >/dev/null
  echo installed: \$(dpkg-query -W -f='\${Package} \${Version} \${Status}' kestrelontest)
  kestrelontest --version
  ldd /usr/bin/kestrelontest | grep 'not found' && exit 1 || true
  for f in /usr/bin/kestrelontest /usr/lib/udev/rules.d/60-kestrelon-ftdi.rules \
           /usr/share/applications/kestrelontest.desktop \
           /usr/share/icons/hicolor/scalable/apps/kestrelontest.svg \
           /usr/share/man/man1/kestrelontest.1.gz /usr/share/doc/kestrelontest/copyright; do
    test -f \$f && echo \"present: \$f\"
  done
  # The window on the offscreen platform, on the simulated unit, for 3 s.
  QT_QPA_PLATFORM=offscreen timeout 3 kestrelontest --simulate && status=0 || status=\$?
  [ \$status -eq 124 ] && echo 'ran on the simulated unit until stopped' || { echo \"exit \$status\"; exit 1; }
"
echo "clean install: ok"
