#!/usr/bin/env python3
"""What the VM's test script asks of bluetoothd besides the library: waiting for the adapters,
powering them, and discovering the peripherals by name on the central's adapter (the library
itself never scans: on Windows a reader is paired before use).

usage: bluez_control.py adapters COUNT         wait until COUNT adapters exist, power them on
       bluez_control.py power ADAPTER on|off
       bluez_control.py discover ADAPTER UUID NAME  discover the device of that name among
                                                    those advertising the service UUID
       bluez_control.py forget ADAPTER            remove every device the adapter knows
       bluez_control.py agent                     serve as bluetoothd's default pairing agent
                                                  (no input, no output: Just Works, every
                                                  request accepted) until killed
       bluez_control.py pair ADAPTER NAME         pair with the device of that name (the agent
                                                  must be up); exit 0 once it is paired
"""
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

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


def device_named(bus, adapter, name):
    for path, interfaces in objects(bus).items():
        if path.startswith(adapter + "/") and \
                str(interfaces.get("org.bluez.Device1", {}).get("Name", "")) == name:
            return path
    sys.exit("no device " + name)


def power(bus, adapter, on):
    properties = dbus.Interface(bus.get_object(BLUEZ, adapter), "org.freedesktop.DBus.Properties")
    properties.Set("org.bluez.Adapter1", "Powered", dbus.Boolean(on))


AGENT = "org.bluez.Agent1"


class Agent(dbus.service.Object):
    """Accepts every pairing: both ends of a pairing are this VM's bluetoothd."""

    @dbus.service.method(AGENT)
    def Release(self):
        pass

    @dbus.service.method(AGENT, in_signature="ou")
    def RequestConfirmation(self, device, passkey):
        print("confirmed", device, flush=True)

    @dbus.service.method(AGENT, in_signature="o")
    def RequestAuthorization(self, device):
        print("authorized", device, flush=True)

    @dbus.service.method(AGENT, in_signature="os")
    def AuthorizeService(self, device, uuid):
        pass

    @dbus.service.method(AGENT)
    def Cancel(self):
        print("cancelled", flush=True)


def serve_agent():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    agent = Agent(bus, "/agent")
    manager = dbus.Interface(bus.get_object(BLUEZ, "/org/bluez"), "org.bluez.AgentManager1")
    manager.RegisterAgent(agent, "NoInputNoOutput")
    manager.RequestDefaultAgent(agent)
    print("agent registered", flush=True)
    GLib.MainLoop().run()


def main():
    if sys.argv[1] == "agent":
        serve_agent()
        return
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
    elif command == "pair":
        adapter, name = sys.argv[2:4]
        path = device_named(bus, adapter, name)
        dbus.Interface(bus.get_object(BLUEZ, path), "org.bluez.Device1").Pair(timeout=60)
        until(lambda: objects(bus)[path]["org.bluez.Device1"].get("Paired", False), 10,
              "%s paired" % name)

if __name__ == "__main__":
    main()
