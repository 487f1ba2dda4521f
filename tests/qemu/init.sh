#!/bin/sh
# /init of the guest: brings up USB with the kernel's own FTDI serial driver
# bound to the bridge, as on a technician's PC; checks that the tool leaves
# the bridge, which is no unit's, alone while another program reads its
# serial port; runs the probe as root, then
# once more as a user who may not open the device; then starts udev with the
# package's rule and watches the bridge unplugged and plugged in again; and
# powers off.
# unit_serial comes from the kernel command line.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp

for m in $(cat /modules/order); do
    insmod "/modules/$m.ko" || echo "guest: cannot load $m"
done

# The controller finds the bridge a moment after its driver loads.
bridge=
for i in $(seq 1 100); do
    for d in /sys/bus/usb/devices/*; do
        [ "$(cat "$d/idVendor" 2>/dev/null)" = 0403 ] && bridge=$d
    done
    [ -n "$bridge" ] && [ -e "$bridge/$(basename "$bridge"):1.0/driver" ] && break
    sleep 0.1
done
if [ -z "$bridge" ]; then
    echo "guest: no FTDI bridge appeared"
    echo "GUEST-RESULT held=none probe=none denied=none udev=none"
    poweroff -f
fi
iface=$bridge/$(basename "$bridge"):1.0
echo "guest: bridge $(cat "$bridge/idVendor"):$(cat "$bridge/idProduct") \"$(cat "$bridge/product")\"" \
     "serial \"$(cat "$bridge/serial")\" on bus $(cat "$bridge/busnum") address $(cat "$bridge/devnum")," \
     "interface driver: $(basename "$(readlink "$iface/driver")" 2>/dev/null)"
[ -d /run/udev ] && echo "guest: udev database present" || echo "guest: no udev daemon, no udev database"

check() { # what is checked, then a command that must succeed; failures counted in $failures
    what=$1
    shift
    if "$@"; then echo "PASS $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

# The bridge is no unit's ("QEMU USB SERIAL"): while another program reads
# its serial port, as an ordinary RS-232 cable on a bench PC is read, the
# tool's choice of the bridge to open leaves it alone.
failures=0
cat /dev/ttyUSB0 >/tmp/held.log 2>&1 &
reader=$!
sleep 0.5
/bin/ftdiprobe --not-a-unit || failures=$((failures + 1))
check "held serial port: the reader still runs" kill -0 $reader
check "held serial port: /dev/ttyUSB0 is still there" test -e /dev/ttyUSB0
check "held serial port: the kernel serial driver still holds the bridge" \
    sh -c "[ \"\$(basename \"\$(readlink '$iface/driver')\")\" = ftdi_sio ]"
kill $reader
wait $reader 2>/dev/null
held=$failures

/bin/ftdiprobe --serial "$unit_serial"
probe=$?
if [ -e "$iface/driver" ]; then
    echo "guest: interface driver after the probe: $(basename "$(readlink "$iface/driver")")"
else
    echo "guest: interface driver after the probe: none (the kernel serial driver stays detached)"
fi

# A user without write access to the device node: listing must still work,
# opening must say why it cannot.
chmod 0600 /dev/bus/usb/*/*
su -s /bin/sh probe -c "/bin/ftdiprobe --expect-denied --serial '$unit_serial'"
denied=$?

# udev as on a PC, with the package's rule as its only rule: the bridge gets
# the seat's access tag, the root hub does not.
failures=0
mount -t tmpfs tmpfs /run
/lib/systemd/systemd-udevd --daemon 2>/tmp/udevd.log
udevadm trigger --action=add --subsystem-match=usb
udevadm settle --timeout=20
tags() { udevadm info --query=property --path="$1" | sed -n 's/^TAGS=//p'; }
echo "guest: udev tags of the bridge: \"$(tags "$bridge")\", of the root hub: \"$(tags /sys/bus/usb/devices/usb1)\""
check "udev rule: the FTDI bridge is tagged for the user at the seat" \
    sh -c "udevadm info --query=property --path='$bridge' | grep -q '^TAGS=.*:uaccess:'"
check "udev rule: a USB device of another vendor is not" \
    sh -c "! udevadm info --query=property --path=/sys/bus/usb/devices/usb1 | grep -q '^TAGS=.*:uaccess:'"

# The device watcher: the serial driver bound and released, then the bridge
# unplugged and plugged in again at its port. Only the two whole-device
# changes may notify.
udevadm monitor --udev --kernel >/tmp/events.log 2>&1 &
monitor=$!
/bin/devicewatch 120 >/tmp/watch.log 2>&1 &
watcher=$!
for i in $(seq 1 100); do grep -q '^watching' /tmp/watch.log && break; sleep 0.1; done
name=$(basename "$bridge")
echo -n "$name:1.0" >/sys/bus/usb/drivers/ftdi_sio/bind
udevadm settle --timeout=20
echo -n "$name:1.0" >/sys/bus/usb/drivers/ftdi_sio/unbind
udevadm settle --timeout=20
sleep 1
check "device watcher: driver and serial-port events do not notify" sh -c "! grep -q '^device change' /tmp/watch.log"
port=/sys/bus/usb/devices/${name%%-*}-0:1.0/usb${name%%-*}-port${name#*-}/disable
echo 1 >"$port"
for i in $(seq 1 100); do [ -e "$bridge" ] || break; sleep 0.1; done
udevadm settle --timeout=20
changes() { grep -c '^device change ' /tmp/watch.log; }
for i in $(seq 1 50); do [ "$(changes)" -ge 1 ] && break; sleep 0.1; done
check "device watcher: unplugging the bridge notifies once" sh -c "[ ! -e '$bridge' ] && [ $(changes) = 1 ]"
echo 0 >"$port"
for i in $(seq 1 100); do [ -e "$bridge/$name:1.0/driver" ] && break; sleep 0.1; done
udevadm settle --timeout=20
for i in $(seq 1 50); do [ "$(changes)" -ge 2 ] && break; sleep 0.1; done
sleep 1
kill -TERM $watcher
wait $watcher
sed 's/^/guest watcher: /' /tmp/watch.log
check "device watcher: plugging it in again notifies once" sh -c "[ -e '$bridge' ] && grep -q '^device changes: 2$' /tmp/watch.log"

kill $monitor
udev=$failures
if [ $udev != 0 ]; then
    sed 's/^/guest udev: /' /tmp/udevd.log /tmp/events.log
fi

dmesg | grep -i -E 'ftdi|usbfs' | sed 's/^/guest kernel: /'
echo "GUEST-RESULT held=$held probe=$probe denied=$denied udev=$udev"
poweroff -f
