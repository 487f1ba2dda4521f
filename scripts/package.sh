#!/usr/bin/env bash
# Builds the Debian package (build-pkg/kestrelontest_*.deb) in a release build
# of the program alone, and checks it with lintian: any error fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
for p in lintian dpkg-dev file; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$p" >/dev/null
done

# Debian's own compiler and linker flags, hardening included.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=None -DKESTRELON_TESTS=OFF -DKESTRELON_BENCH=OFF \
  -DKESTRELON_TOOLS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build-pkg -j"$(nproc)"
(cd build-pkg && rm -f ./*.deb && cpack -G DEB >/dev/null)
deb=$(ls build-pkg/kestrelontest_*.deb)
echo "$deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb" | awk '{print $1, $6}'
# lintian's exit status is not zero for errors alone in every version:
# the tags are counted instead.
lintian --tag-display-limit 0 "$deb" | tee build-pkg/lintian.txt
if grep -q '^E:' build-pkg/lintian.txt; then
  echo "lintian reports errors" >&2
  exit 1
fi
