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
- ReadValue keeps what it read as the characteristic's Value and signals that change, exactly as
  it signals a notification (and whether or not notifications are on): just before its answer, as
  bluetoothd 5.66 was seen to do, unless the device says "echo_after_reply".
- Reads, writes and StartNotify on a device that is not connected answer Failed "Not connected".
- A device's first Connect answers Failed "le-connection-abort-by-local" (the controller gave the
  attempt up, as it often does at the first try), unless the device says "connect_aborts": 0.
- Notification sessions are each client's own: StopNotify from a client without one answers
  Failed. Restart (the control interface) is bluetoothd restarting: its objects and sessions go
  without InterfacesRemoved, its name is let go and taken again, and the world comes back anew.

Besides the world format, a device may say "connected" (default false), "paired" (default true),
"resolves" (default true: ServicesResolved follows Connect), "uuids" (default: its services'),
"name_only" (default false: the friendly name is its Name, and it has no Alias), "read_ms"
(default 0: a read answers after that long, and an overlapping one answers InProgress),
"announces_connected" (default false, see above), "echo_after_reply" (default false, see
above), "connect_aborts" (default 1, see above) and
"connect_together" (default 0; when set, Connect answers once that many Connects wait, or after
5 s) and "adapter" (default "hci0").

The world may also say how the system stands, for what users meet first:
- "adapters": the org.bluez.Adapter1 objects, each {"name": "hci0", "powered": true} (default one
  powered hci0; [] is a machine without an adapter). A device of an adapter that is powered off
  answers Connect with NotReady, as bluetoothd does.
- "bluetoothd": false: nobody owns org.bluez (bluetoothd not running); the control interface stays
  reachable under its own name.
- "access_denied": true: every call to org.bluez answers AccessDenied, as the bus does when its
  policy does not let the caller talk to bluetoothd.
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
ADAPTER = "org.bluez.Adapter1"
OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"
PROPERTIES = "org.freedesktop.DBus.Properties"
DEVICE = "org.bluez.Device1"
SERVICE = "org.bluez.GattService1"
CHARACTERISTIC = "org.bluez.GattCharacteristic1"
DESCRIPTOR = "org.bluez.GattDescriptor1"
ADAPTER_ROOT = "/org/bluez/"
DEFAULT_ADAPTERS = [{"name": "hci0", "powered": True}]


class BluezError(dbus.exceptions.DBusException):
    def __init__(self, name, text=""):
        super().__init__(text)
        self._dbus_error_name = name


def byte_array(data):
    return dbus.Array([dbus.Byte(b) for b in data], signature="y")


def access_denied(member):
    return BluezError("org.freedesktop.DBus.Error.AccessDenied",
                      'Rejected send message: member="%s" destination="org.bluez"' % member)


class Fake:
    """The world: objects, recorded calls, scripted answers."""

    def __init__(self, bus):
        self.bus = bus
        self.denied = False
        self.adapters = {}  # name -> Node
        self.objects = {}  # path -> Node
        self.calls = []  # (path, method, hex)
        self.failures = {}  # (path, method) -> [error names]
        self.devices = []
        self.world = {}
        self.pending_connects = []  # (device, reply) of the held Connects
        self.most_connects_at_once = 0
        self.client = None
        self.root = Root(self)

    def record(self, path, method, data=b"", sender=None):
        if self.denied:
            raise access_denied(method)
        if sender is not None:
            self.client = sender
        self.calls.append((path, method, bytes(data).hex()))
        queued = self.failures.get((path, method))
        if queued:
            name, _, text = queued.pop(0).partition(" ")
            raise BluezError(name, text or "scripted failure")

    def clear(self):
        for path in sorted(self.objects, reverse=True):
            node = self.objects.pop(path)
            self.root.InterfacesRemoved(path, list(node.props.keys()))
            node.remove_from_connection()
        self.devices = []
        self.adapters = {}
        self.calls = []
        self.failures = {}
        self.most_connects_at_once = 0

    def answer_connects(self):
        pending, self.pending_connects = self.pending_connects, []
        for device, reply in pending:
            device.link_up()
            reply()
        return False

    def add(self, node):
        self.objects[node.path] = node
        self.root.InterfacesAdded(node.path, node.props)

    def load(self, world):
        self.clear()
        self.world = world
        self.denied = world.get("access_denied", False)
        self.add_devices(world)
        if world.get("bluetoothd", True):
            self.bus.request_name(BLUEZ)
        else:
            self.bus.release_name(BLUEZ)

    def restart(self):
        for node in self.objects.values():
            node.remove_from_connection()
        self.objects = {}
        self.bus.release_name(BLUEZ)
        self.add_devices(self.world)
        if self.world.get("bluetoothd", True):
            self.bus.request_name(BLUEZ)

    def add_devices(self, world):
        self.adapters = {}
        for adapter in world.get("adapters", DEFAULT_ADAPTERS):
            node = Node(self, ADAPTER_ROOT + adapter["name"], ADAPTER, {
                "Address": "00:00:00:00:01:%02X" % len(self.adapters),
                "Powered": dbus.Boolean(adapter.get("powered", True))})
            self.adapters[adapter["name"]] = node
            self.add(node)
        self.devices = []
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
        if self.fake.denied:
            raise access_denied("Get")
        return self.props[interface][name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if self.fake.denied:
            raise access_denied("GetAll")
        return self.props.get(interface, {})

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Device(Node):
    def __init__(self, fake, index, description):
        address = "00:00:00:00:00:%02X" % (index + 1)
        adapter = ADAPTER_ROOT + description.get("adapter", "hci0")
        path = adapter + "/dev_" + address.replace(":", "_")
        services = description.get("services", [])
        uuids = description.get("uuids", [full_uuid(s["uuid"]) for s in services])
        props = {
            "Address": address,
            "Adapter": dbus.ObjectPath(adapter),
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
        self.aborts = description.get("connect_aborts", 1)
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

    @dbus.service.method(DEVICE, sender_keyword="sender", async_callbacks=("reply", "error"))
    def Connect(self, sender=None, reply=None, error=None):
        self.fake.record(self.path, "Connect", sender=sender)
        if self.props[DEVICE]["Connected"]:
            reply()
            return
        adapter = self.fake.adapters.get(self.description.get("adapter", "hci0"))
        if adapter is None or not adapter.props[ADAPTER]["Powered"]:
            raise BluezError("org.bluez.Error.NotReady", "Resource Not Ready")
        if self.aborts > 0:
            self.aborts -= 1
            raise BluezError("org.bluez.Error.Failed", "le-connection-abort-by-local")
        together = self.description.get("connect_together", 0)
        if not together:
            self.link_up()
            reply()
            return
        # Held until that many Connects wait, or for 5 s: a caller connecting one device after
        # another meets the wait each time.
        pending = self.fake.pending_connects
        pending.append((self, reply))
        self.fake.most_connects_at_once = max(self.fake.most_connects_at_once, len(pending))
        if len(pending) >= together:
            self.fake.answer_connects()
        else:
            GLib.timeout_add(5000, self.fake.answer_connects)

    def link_up(self):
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

    def require_link(self):
        if not self.props[DEVICE]["Connected"]:
            raise BluezError("org.bluez.Error.Failed", "Not connected")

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
        self.sessions = set()  # the clients' unique names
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
        self.device.require_link()
        data = byte_array(self.device.script.read(self.uuid))
        delay = self.device.description.get("read_ms", 0)
        if not delay:
            self.answer_read(reply, data)
            return
        # A slow read, as over the air: BlueZ refuses another operation meanwhile.
        if self.device.busy:
            error(BluezError("org.bluez.Error.InProgress", "In Progress"))
            return
        self.device.busy = True

        def answer():
            self.device.busy = False
            self.answer_read(reply, data)
            return False
        GLib.timeout_add(delay, answer)

    def answer_read(self, reply, data):
        if self.device.description.get("echo_after_reply", False):
            reply(data)
            self.set("Value", data)
        else:
            self.set("Value", data)
            reply(data)

    @dbus.service.method(CHARACTERISTIC, in_signature="aya{sv}")
    def WriteValue(self, value, options):
        data = bytes(value)
        self.fake.record(self.path, "WriteValue:" + str(options.get("type", "")), data)
        self.device.require_link()
        self.device.script.written(self.uuid, data)

    @dbus.service.method(CHARACTERISTIC, sender_keyword="sender")
    def StartNotify(self, sender=None):
        self.fake.record(self.path, "StartNotify")
        self.device.require_link()
        self.sessions.add(sender)
        if not self.props[CHARACTERISTIC]["Notifying"]:
            self.set("Notifying", dbus.Boolean(True))

    @dbus.service.method(CHARACTERISTIC, sender_keyword="sender")
    def StopNotify(self, sender=None):
        self.fake.record(self.path, "StopNotify")
        if sender not in self.sessions:
            raise BluezError("org.bluez.Error.Failed", "No notify session started")
        self.sessions.remove(sender)
        if not self.sessions:
            self.set("Notifying", dbus.Boolean(False))


class Root(dbus.service.Object):
    def __init__(self, fake):
        super().__init__(fake.bus, "/")
        self.fake = fake

    @dbus.service.method(OBJECT_MANAGER, out_signature="a{oa{sa{sv}}}", sender_keyword="sender")
    def GetManagedObjects(self, sender=None):
        if self.fake.denied:
            raise access_denied("GetManagedObjects")
        self.fake.client = sender
        self.fake.calls.append(("/", "GetManagedObjects", ""))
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

    @dbus.service.method(CONTROL)
    def ClearCalls(self):
        self.fake.calls = []

    @dbus.service.method(CONTROL, out_signature="u")
    def MostConnectsAtOnce(self):
        return self.fake.most_connects_at_once

    @dbus.service.method(CONTROL)
    def Restart(self):
        self.fake.restart()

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

    @dbus.service.method(CONTROL, in_signature="sb")
    def SetPowered(self, adapter, powered):
        """As bluetoothctl power on/off: powering off drops the adapter's links."""
        self.fake.adapters[adapter].set("Powered", dbus.Boolean(powered))
        if not powered:
            for device in self.fake.devices:
                if device.description.get("adapter", "hci0") == adapter:
                    device.go_away()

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
    # Owned last: a client that sees the names finds the root object ready. The control interface
    # has a name of its own, which stays when the world says bluetoothd is not running.
    bus.request_name(CONTROL)
    bus.request_name(BLUEZ)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
