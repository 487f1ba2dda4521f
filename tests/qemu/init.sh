#!/bin/sh
# /init of the guest: brings up USB with the kernel's own FTDI serial driver
# bound to the bridge, as on a technician's PC, runs the probe as root, then
# once more as a user who may not open the device, and powers off.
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
    echo "GUEST-RESULT probe=none denied=none"
    poweroff -f
fi
iface=$bridge/$(basename "$bridge"):1.0
echo "guest: bridge $(cat "$bridge/idVendor"):$(cat "$bridge/idProduct") \"$(cat "$bridge/product")\"" \
     "serial \"$(cat "$bridge/serial")\" on bus $(cat "$bridge/busnum") address $(cat "$bridge/devnum")," \
     "interface driver: $(basename "$(readlink "$iface/driver")" 2>/dev/null)"
[ -d /run/udev ] && echo "guest: udev database present" || echo "guest: no udev daemon, no udev database"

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

dmesg | grep -i -E 'ftdi|usbfs' | sed 's/^/guest kernel: /'
echo "GUEST-RESULT probe=$probe denied=$denied"
poweroff -f
