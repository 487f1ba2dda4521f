#!/usr/bin/env bash
# The libftdi1 backend on a real USB stack: boots a Debian kernel under QEMU
# with an emulated FTDI FT232 whose serial line ends in a host socket, where
# simserve answers with the simulated unit's firmware. In the guest, ftdiprobe
# runs its table of exchanges through the kernel's USB stack, libusb and
# libftdi1; then Debian's udev daemon runs with the package's rule, and
# devicewatch sees the bridge unplugged and plugged in again at its port.
# Fails unless every case passed.
#
#   tests/qemu/run.sh [BUILD_DIR]      (default: build-qemu in the source tree)
#
# Installs what it needs when missing (Debian packages qemu-system-x86 and
# busybox-static; the kernel and udev are downloaded once into
# BUILD_DIR/qemu-cache).
# QEMU does not pace bytes at the baud rate: this proves correctness and
# deadlines, not line timing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$root/build-qemu}")
cache=$build/qemu-cache
serial=31415
started=$(date +%s)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
apt_updated=no
install() {
    if [ $apt_updated = no ]; then
        $sudo apt-get update -qq
        apt_updated=yes
    fi
    echo "qemu test: installing $*"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }

"$root/scripts/setup.sh"
installed qemu-system-x86 || install qemu-system-x86
installed busybox-static || install busybox-static

# The kernel and the few modules the guest needs, once.
kernel=$cache/kernel
if [ ! -f "$kernel/vmlinuz" ]; then
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}')
    if [ -z "$package" ]; then
        $sudo apt-get update -qq
        apt_updated=yes
        package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ {print $2; exit}')
    fi
    echo "qemu test: fetching $package"
    rm -rf "$cache/download" "$kernel.new"
    mkdir -p "$cache/download" "$kernel.new/modules"
    fetch() { (cd "$cache/download" && apt-get download -qq "$package" 2>&1 | grep -v 'performed unsandboxed' || true); }
    fetch
    if ! ls "$cache/download/$package"_*.deb >/dev/null 2>&1; then
        # Lists older than the mirror name a package it no longer has.
        $sudo apt-get update -qq
        package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ {print $2; exit}')
        fetch
    fi
    dpkg -x "$cache/download/$package"_*.deb "$cache/download/tree"
    cp "$cache/download/tree/boot/vmlinuz-"* "$kernel.new/vmlinuz"
    # Each module after the ones it depends on.
    modules_dir=$(echo "$cache/download/tree/lib/modules/"*)
    order=()
    add_module() {
        local name=${1//_/-} file dep m
        for m in "${order[@]}"; do [ "$m" = "$name" ] && return; done
        file=$(find "$modules_dir" \( -name "$name.ko" -o -name "${1//-/_}.ko" \) -print -quit)
        [ -n "$file" ] || { echo "qemu test: module $1 not in $package" >&2; exit 1; }
        for dep in $(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | tr ',' ' '); do
            add_module "$dep"
        done
        cp "$file" "$kernel.new/modules/$name.ko"
        order+=("$name")
    }
    for m in xhci-pci usbserial ftdi_sio; do add_module "$m"; done
    printf '%s\n' "${order[@]}" >"$kernel.new/modules/order"
    echo "$package" >"$kernel.new/package"
    rm -rf "$cache/download" "$kernel"
    mv "$kernel.new" "$kernel"
fi
echo "qemu test: kernel $(cat "$kernel/package"), modules $(tr '\n' ' ' <"$kernel/modules/order")"

# The udev daemon for the guest, once: Debian's own, unpacked, not installed.
udev=$cache/udev
if [ ! -x "$udev/bin/udevadm" ]; then
    echo "qemu test: fetching udev"
    rm -rf "$cache/udev-download" "$udev"
    mkdir -p "$cache/udev-download"
    (cd "$cache/udev-download" && apt-get download -qq udev 2>&1 | grep -v 'performed unsandboxed' || true)
    if ! ls "$cache/udev-download"/udev_*.deb >/dev/null 2>&1; then
        $sudo apt-get update -qq
        (cd "$cache/udev-download" && apt-get download -qq udev 2>&1 | grep -v 'performed unsandboxed' || true)
    fi
    dpkg -x "$cache/udev-download"/udev_*.deb "$udev"
    rm -rf "$cache/udev-download"
fi

# The probe, the watcher and the server.
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target ftdiprobe devicewatch simserve
probe=$build/tools/ftdiprobe
watcher=$build/tools/devicewatch
simserve=$build/tools/simserve

work=$(mktemp -d)
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The guest's root: busybox, the modules, the probe with its shared libraries.
fs=$work/initramfs
mkdir -p "$fs"/{bin,dev,etc,proc,sys,tmp,modules}
cp /bin/busybox "$fs/bin/busybox"
for applet in $(/bin/busybox --list); do
    [ -e "$fs/bin/$applet" ] || ln -s busybox "$fs/bin/$applet"
done
cp "$kernel/modules/"* "$fs/modules/"
cp "$probe" "$fs/bin/ftdiprobe"
cp "$watcher" "$fs/bin/devicewatch"
cp "$udev/bin/udevadm" "$fs/bin/udevadm"
mkdir -p "$fs/lib/systemd" "$fs/usr/lib/udev/rules.d" "$fs/run"
ln -s /bin/udevadm "$fs/lib/systemd/systemd-udevd"
cp "$root/packaging/60-kestrelon-ftdi.rules" "$fs/usr/lib/udev/rules.d/"
for program in "$probe" "$watcher" "$udev/bin/udevadm"; do
    if ldd "$program" | grep -q 'not found'; then
        echo "qemu test: libraries of $program not found here:" >&2
        ldd "$program" | grep 'not found' >&2
        exit 1
    fi
    for lib in $(ldd "$program" | grep -o '/[^ ]*'); do
        mkdir -p "$fs$(dirname "$lib")"
        cp -L "$lib" "$fs$lib"
    done
done
cp "$here/init.sh" "$fs/init"
chmod 0755 "$fs/init"
printf 'root:x:0:0:root:/:/bin/sh\nprobe:x:1000:1000:probe:/tmp:/bin/sh\n' >"$fs/etc/passwd"
printf 'root:x:0:\nprobe:x:1000:\n' >"$fs/etc/group"
(cd "$fs" && find . | /bin/busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$work/initrd.gz")

# The unit on the far end of the emulated bridge's serial line.
socket=$work/unit.sock
"$simserve" --listen "$socket" --profile "$here/unit.json" 2>"$work/simserve.log" &
server_pid=$!
for _ in $(seq 1 50); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { cat "$work/simserve.log"; echo "qemu test: simserve did not start" >&2; exit 1; }

# KVM only where it runs an unmodified guest: a host whose /dev/kvm is PVM's
# (a nested sandbox's) boots nothing but PVM kernels, and the guest would hang.
accel=tcg
if [ -w /dev/kvm ] && { [ -d /sys/module/kvm_intel ] || [ -d /sys/module/kvm_amd ]; }; then
    accel=kvm
fi
echo "qemu test: booting the guest ($accel)"
echo "------------------------------------------------------------------ guest"
set +e
timeout 300 qemu-system-x86_64 -accel "$accel" -m 512 -smp 1 -nodefaults -no-reboot -display none \
    -chardev stdio,id=console,signal=off -serial chardev:console \
    -kernel "$kernel/vmlinuz" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 panic=-1 quiet unit_serial=$serial" \
    -device qemu-xhci,id=xhci \
    -chardev socket,id=unit,path="$socket" \
    -device usb-serial,bus=xhci.0,chardev=unit,serial="$serial" \
    </dev/null 2>&1 | tr -d '\r' | tee "$work/console.log"
qemu_status=${PIPESTATUS[0]}
set -e
echo "------------------------------------------------------------------ unit (host side)"
for _ in $(seq 1 20); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
cat "$work/simserve.log"
echo "------------------------------------------------------------------"

elapsed=$(($(date +%s) - started))
passed=$(grep -c '^PASS ' "$work/console.log" || true)
failed=$(grep -c '^FAIL ' "$work/console.log" || true)
verdict=passed
if [ "$qemu_status" -ne 0 ]; then
    echo "qemu test: qemu exited with status $qemu_status"
    verdict=FAILED
elif ! grep -q '^GUEST-RESULT held=0 probe=0 denied=0 udev=0$' "$work/console.log"; then
    echo "qemu test: the guest did not report every probe run as passed"
    verdict=FAILED
fi
[ $verdict = FAILED ] && [ "$failed" -eq 0 ] && failed=1
[ "$failed" -ne 0 ] && verdict=FAILED
echo "qemu test: $verdict in ${elapsed} s"
echo "qemu: $passed passed, $failed failed"
[ $verdict = passed ]
