#!/usr/bin/env python3
"""What the VM's test script asks of bluetoothd besides the library: waiting for the adapters,
powering them, and discovering the peripherals by name on the central's adapter (the library
itself never scans: on Windows a reader is paired before use).

usage: bluez_control.py adapters COUNT         wait until COUNT adapters exist, power them on
       bluez_control.py power ADAPTER on|off
       bluez_control.py discover ADAPTER UUID NAME  discover the device of that name among
                                                    those advertising the service UUID
       bluez_control.py forget ADAPTER            remove every device the adapter knows
"""
import sys
import time

import dbus

BLUEZ = "org.bluez"


def objects(bus):
    manager = dbus.Interface(bus.get_object(BLUEZ, "/"), "org.freedesktop.DBus.ObjectManager")
    return manager.GetManagedObjects()


def until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    sys.exit("timed out waiting for " + what)


def power(bus, adapter, on):
    properties = dbus.Interface(bus.get_object(BLUEZ, adapter), "org.freedesktop.DBus.Properties")
    properties.Set("org.bluez.Adapter1", "Powered", dbus.Boolean(on))


def main():
    bus = dbus.SystemBus()
    command = sys.argv[1]
    if command == "adapters":
        count = int(sys.argv[2])
        until(lambda: sum("org.bluez.Adapter1" in i for i in objects(bus).values()) >= count, 30,
              "%d adapters" % count)
        for path, interfaces in objects(bus).items():
            if "org.bluez.Adapter1" in interfaces:
                power(bus, path, True)
    elif command == "power":
        power(bus, sys.argv[2], sys.argv[3] == "on")
    elif command == "discover":
        adapter, uuid, name = sys.argv[2:5]
        discovery = dbus.Interface(bus.get_object(BLUEZ, adapter), "org.bluez.Adapter1")
        # Only readers of that service: a reader gone from an earlier step stays unknown.
        discovery.SetDiscoveryFilter({"Transport": "le", "UUIDs": dbus.Array([uuid], "s")})
        discovery.StartDiscovery()

        def found():
            return any(p.startswith(adapter + "/") and
                       str(i.get("org.bluez.Device1", {}).get("Name", "")) == name
                       for p, i in objects(bus).items())
        until(found, 60, "device " + name)
        discovery.StopDiscovery()
    elif command == "forget":
        adapter = sys.argv[2]
        for path, interfaces in objects(bus).items():
            if path.startswith(adapter + "/") and "org.bluez.Device1" in interfaces:
                dbus.Interface(bus.get_object(BLUEZ, adapter), "org.bluez.Adapter1").RemoveDevice(
                    path)

if __name__ == "__main__":
    main()
