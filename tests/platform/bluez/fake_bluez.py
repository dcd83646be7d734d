#!/usr/bin/env python3
"""A stand-in for org.bluez on a private bus, for the BlueZ platform's tests.

It serves the objects bluetoothd would serve for the readers of a world (the simulated platform's
world format: "devices" with "friendly_name", "services", "characteristics", "reads", "script"),
records every call the library makes on them, and answers them as bluetoothd 5.66 does: Connect
sets Connected and, a moment later, ServicesResolved; StartNotify turns notifications on; a
notification is a PropertiesChanged of the characteristic's Value. A test drives it through the
control interface on "/" (cardble.test.FakeBluez).

Where bluetoothd's own ways differ from what its API documents suggest, the fake does as
bluetoothd does:
- Connect sets Connected without signalling it (bluetoothd does so when the ATT channel comes up
  before the management event), unless the device says "announces_connected".

Besides the world format, a device may say "connected" (default false), "paired" (default true),
"resolves" (default true: ServicesResolved follows Connect), "uuids" (default: its services'),
"name_only" (default false: the friendly name is its Name, and it has no Alias), "read_ms"
(default 0: a read answers after that long, and an overlapping one answers InProgress) and
"announces_connected" (default false, see above).
"""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from world_script import WorldScript, full_uuid  # noqa: E402

BLUEZ = "org.bluez"
CONTROL = "cardble.test.FakeBluez"
OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"
PROPERTIES = "org.freedesktop.DBus.Properties"
DEVICE = "org.bluez.Device1"
SERVICE = "org.bluez.GattService1"
CHARACTERISTIC = "org.bluez.GattCharacteristic1"
DESCRIPTOR = "org.bluez.GattDescriptor1"
ADAPTER_PATH = "/org/bluez/hci0"


class BluezError(dbus.exceptions.DBusException):
    def __init__(self, name, text=""):
        super().__init__(text)
        self._dbus_error_name = name


def byte_array(data):
    return dbus.Array([dbus.Byte(b) for b in data], signature="y")


class Fake:
    """The world: objects, recorded calls, scripted answers."""

    def __init__(self, bus):
        self.bus = bus
        self.objects = {}  # path -> Node
        self.calls = []  # (path, method, hex)
        self.failures = {}  # (path, method) -> [error names]
        self.devices = []
        self.client = None
        self.root = Root(self)

    def record(self, path, method, data=b"", sender=None):
        if sender is not None:
            self.client = sender
        self.calls.append((path, method, bytes(data).hex()))
        queued = self.failures.get((path, method))
        if queued:
            raise BluezError(queued.pop(0), "scripted failure")

    def clear(self):
        for path in sorted(self.objects, reverse=True):
            node = self.objects.pop(path)
            self.root.InterfacesRemoved(path, list(node.props.keys()))
            node.remove_from_connection()
        self.devices = []
        self.calls = []
        self.failures = {}

    def add(self, node):
        self.objects[node.path] = node
        self.root.InterfacesAdded(node.path, node.props)

    def load(self, world):
        self.clear()
        for index, description in enumerate(world.get("devices", [])):
            self.devices.append(Device(self, index, description))


class Node(dbus.service.Object):
    def __init__(self, fake, path, interface, props):
        super().__init__(fake.bus, path)
        self.fake = fake
        self.path = path
        self.interface = interface
        self.props = {interface: props}

    def set(self, name, value):
        self.props[self.interface][name] = value
        self.PropertiesChanged(self.interface, {name: value}, [])

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props[interface][name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props.get(interface, {})

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Device(Node):
    def __init__(self, fake, index, description):
        address = "00:00:00:00:00:%02X" % (index + 1)
        path = ADAPTER_PATH + "/dev_" + address.replace(":", "_")
        services = description.get("services", [])
        uuids = description.get("uuids", [full_uuid(s["uuid"]) for s in services])
        props = {
            "Address": address,
            "Adapter": dbus.ObjectPath(ADAPTER_PATH),
            "Paired": dbus.Boolean(description.get("paired", True)),
            "Trusted": dbus.Boolean(False),
            "Connected": dbus.Boolean(description.get("connected", False)),
            "ServicesResolved": dbus.Boolean(description.get("connected", False)),
            "UUIDs": dbus.Array(uuids, signature="s"),
        }
        if description.get("friendly_name") is not None:
            props["Name"] = description["friendly_name"]
            if not description.get("name_only", False):
                props["Alias"] = description["friendly_name"]
        super().__init__(fake, path, DEVICE, props)
        self.description = description
        self.busy = False
        self.characteristics = {}  # full uuid -> Characteristic
        self.script = WorldScript(
            description, lambda uuid, data: self.characteristics[uuid].notify(data), self.go_away)
        fake.add(self)
        handle = 0x10
        for service in services:
            service_path = "%s/service%04x" % (path, handle)
            fake.add(Node(fake, service_path, SERVICE, {
                "UUID": full_uuid(service["uuid"]), "Primary": dbus.Boolean(True),
                "Device": dbus.ObjectPath(path)}))
            handle += 1
            for c in service.get("characteristics", []):
                characteristic = Characteristic(self, service_path, handle, c)
                self.characteristics[characteristic.uuid] = characteristic
                handle += 3

    @dbus.service.method(DEVICE, sender_keyword="sender")
    def Connect(self, sender=None):
        self.fake.record(self.path, "Connect", sender=sender)
        if self.props[DEVICE]["Connected"]:
            return
        if self.description.get("announces_connected", False):
            self.set("Connected", dbus.Boolean(True))
        else:
            self.props[DEVICE]["Connected"] = dbus.Boolean(True)
        if self.description.get("resolves", True):
            GLib.timeout_add(50, lambda: self.set("ServicesResolved", dbus.Boolean(True)))

    @dbus.service.method(DEVICE)
    def Disconnect(self):
        self.fake.record(self.path, "Disconnect")
        self.go_away()

    def go_away(self):
        self.set("ServicesResolved", dbus.Boolean(False))
        self.set("Connected", dbus.Boolean(False))


class Characteristic(Node):
    def __init__(self, device, service_path, handle, description):
        path = "%s/char%04x" % (service_path, handle)
        self.uuid = full_uuid(description["uuid"])
        flags = list(description.get("properties", []))
        super().__init__(device.fake, path, CHARACTERISTIC, {
            "UUID": self.uuid, "Service": dbus.ObjectPath(service_path),
            "Flags": dbus.Array(flags, signature="s"), "Notifying": dbus.Boolean(False),
            "Value": byte_array(b"")})
        self.device = device
        device.fake.add(self)
        if description.get("client_configuration", True) and ("notify" in flags or "indicate" in flags):
            device.fake.add(Node(device.fake, "%s/desc%04x" % (path, handle + 2), DESCRIPTOR, {
                "UUID": full_uuid("2902"), "Characteristic": dbus.ObjectPath(path)}))

    def notify(self, data):
        if self.props[CHARACTERISTIC]["Notifying"]:
            self.set("Value", byte_array(data))

    @dbus.service.method(CHARACTERISTIC, in_signature="a{sv}", out_signature="ay",
                         async_callbacks=("reply", "error"))
    def ReadValue(self, options, reply, error):
        self.fake.record(self.path, "ReadValue")
        data = byte_array(self.device.script.read(self.uuid))
        delay = self.device.description.get("read_ms", 0)
        if not delay:
            reply(data)
            return
        # A slow read, as over the air: BlueZ refuses another operation meanwhile.
        if self.device.busy:
            error(BluezError("org.bluez.Error.InProgress", "In Progress"))
            return
        self.device.busy = True

        def answer():
            self.device.busy = False
            reply(data)
            return False
        GLib.timeout_add(delay, answer)

    @dbus.service.method(CHARACTERISTIC, in_signature="aya{sv}")
    def WriteValue(self, value, options):
        data = bytes(value)
        self.fake.record(self.path, "WriteValue:" + str(options.get("type", "")), data)
        self.device.script.written(self.uuid, data)

    @dbus.service.method(CHARACTERISTIC)
    def StartNotify(self):
        self.fake.record(self.path, "StartNotify")
        self.set("Notifying", dbus.Boolean(True))

    @dbus.service.method(CHARACTERISTIC)
    def StopNotify(self):
        self.fake.record(self.path, "StopNotify")
        self.set("Notifying", dbus.Boolean(False))


class Root(dbus.service.Object):
    def __init__(self, fake):
        super().__init__(fake.bus, "/")
        self.fake = fake

    @dbus.service.method(OBJECT_MANAGER, out_signature="a{oa{sa{sv}}}", sender_keyword="sender")
    def GetManagedObjects(self, sender=None):
        self.fake.client = sender
        return {path: node.props for path, node in self.fake.objects.items()}

    @dbus.service.signal(OBJECT_MANAGER, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OBJECT_MANAGER, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass

    @dbus.service.method(CONTROL, in_signature="s")
    def Load(self, world):
        self.fake.load(json.loads(world))

    @dbus.service.method(CONTROL, out_signature="a(sss)")
    def Calls(self):
        return self.fake.calls

    @dbus.service.method(CONTROL, in_signature="sss")
    def Fail(self, path, method, error):
        self.fake.failures.setdefault((path, method), []).append(error)

    @dbus.service.method(CONTROL, in_signature="is")
    def Notify(self, device, uuid_and_hex):
        uuid, data = uuid_and_hex.split(" ")
        self.fake.devices[device].characteristics[full_uuid(uuid)].notify(bytes.fromhex(data))

    @dbus.service.method(CONTROL, in_signature="i")
    def Disconnect(self, device):
        self.fake.devices[device].go_away()

    @dbus.service.method(CONTROL, in_signature="i")
    def Remove(self, device):
        gone = self.fake.devices[device]
        for path in sorted(self.fake.objects, reverse=True):
            if path.startswith(gone.path):
                node = self.fake.objects.pop(path)
                self.InterfacesRemoved(path, list(node.props.keys()))
                node.remove_from_connection()

    @dbus.service.method(CONTROL, in_signature="i", out_signature="s")
    def DevicePath(self, device):
        return self.fake.devices[device].path

    @dbus.service.method(CONTROL)
    def StartScripts(self):
        for device in self.fake.devices:
            device.script.start_timed()

    @dbus.service.method(CONTROL, out_signature="u")
    def ClientMatchRules(self):
        """How many match rules the library's connection holds on the bus."""
        if self.fake.client is None:
            return 0
        stats = self.fake.bus.call_blocking(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Debug.Stats",
            "GetConnectionStats", "s", [self.fake.client])
        return stats["MatchRules"]


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    Fake(bus)
    # Owned last: a client that sees the name finds the root object ready.
    name = dbus.service.BusName(BLUEZ, bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
