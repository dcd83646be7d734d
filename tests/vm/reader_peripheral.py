#!/usr/bin/env python3
"""A simulated reader as a BlueZ GATT peripheral: serves the first device of a world file (the
simulated platform's format) through GattManager1 on one adapter and advertises its first
service with a name through LEAdvertisingManager1.

usage: reader_peripheral.py ADAPTER_PATH WORLD_FILE NAME

Timed entries of the world's script count from the first write the reader receives: that comes
after the host's open. The world's write faults refuse writes, one answer per write, with the
D-Bus error that bluetoothd carries to the central as the ATT error the central's bluetoothd
turns back into that name. bluetoothd calls back into this process before it answers the two
registrations, so they are made asynchronously.
"""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from world_script import WorldScript, full_uuid  # noqa: E402

BLUEZ = "org.bluez"
PROPERTIES = "org.freedesktop.DBus.Properties"
OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"
SERVICE = "org.bluez.GattService1"
CHARACTERISTIC = "org.bluez.GattCharacteristic1"
ADVERTISEMENT = "org.bluez.LEAdvertisement1"
ROOT = "/reader"
# A fault's answer as the error a peripheral's WriteValue raises for it. The library's platform
# maps the same names to these answers.
REFUSALS = {0x8065000F: "org.bluez.Error.NotPermitted", 0x80650005: "org.bluez.Error.NotAuthorized"}


class Exported(dbus.service.Object):
    def __init__(self, bus, path, interface, props):
        super().__init__(bus, path)
        self.path = path
        self.interface = interface
        self.props = props

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Characteristic(Exported):
    def __init__(self, reader, path, service_path, description):
        self.uuid = full_uuid(description["uuid"])
        super().__init__(reader.bus, path, CHARACTERISTIC, {
            "UUID": self.uuid, "Service": dbus.ObjectPath(service_path),
            "Flags": dbus.Array(description.get("properties", []), signature="s")})
        self.reader = reader
        self.notifying = False

    def notify(self, data):
        if self.notifying:
            value = dbus.Array([dbus.Byte(b) for b in data], signature="y")
            self.PropertiesChanged(CHARACTERISTIC, {"Value": value}, [])

    @dbus.service.method(CHARACTERISTIC, in_signature="a{sv}", out_signature="ay")
    def ReadValue(self, options):
        return dbus.Array([dbus.Byte(b) for b in self.reader.script.read(self.uuid)], signature="y")

    @dbus.service.method(CHARACTERISTIC, in_signature="aya{sv}")
    def WriteValue(self, value, options):
        self.reader.written()
        refusal = self.reader.refusal("write", self.uuid)
        if refusal:
            raise dbus.exceptions.DBusException("refused as the world says", name=refusal)
        # Answered first, as a reader answers a write before it acts on it.
        GLib.idle_add(lambda: self.reader.script.written(self.uuid, bytes(value)) and False)

    @dbus.service.method(CHARACTERISTIC)
    def StartNotify(self):
        self.notifying = True

    @dbus.service.method(CHARACTERISTIC)
    def StopNotify(self):
        self.notifying = False


class Reader(dbus.service.Object):
    """The application root: its ObjectManager lists the service and characteristics."""

    def __init__(self, bus, description):
        super().__init__(bus, ROOT)
        self.bus = bus
        self.objects = []
        self.characteristics = {}
        self.timed_started = False
        self.faults = {(fault["operation"], full_uuid(fault.get("characteristic", ""))):
                       [int(answer, 16) for answer in fault["answers"]]
                       for fault in description.get("faults", [])}
        self.script = WorldScript(description, lambda uuid, data: self.characteristics[uuid].notify(data),
                                  lambda: None)
        for s, service in enumerate(description["services"]):
            service_path = "%s/service%d" % (ROOT, s)
            self.objects.append(Exported(bus, service_path, SERVICE, {
                "UUID": full_uuid(service["uuid"]), "Primary": dbus.Boolean(True)}))
            for c, spec_c in enumerate(service.get("characteristics", [])):
                characteristic = Characteristic(self, "%s/char%d" % (service_path, c),
                                                service_path, spec_c)
                self.characteristics[characteristic.uuid] = characteristic
                self.objects.append(characteristic)

    def written(self):
        if not self.timed_started:
            self.timed_started = True
            self.script.start_timed()

    def refusal(self, operation, uuid):
        """The error name for this call when the world's next answer to it refuses it."""
        answers = self.faults.get((operation, uuid))
        answer = answers.pop(0) if answers else 0
        return REFUSALS[answer] if answer else None

    @dbus.service.method(OBJECT_MANAGER, out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        return {o.path: {o.interface: o.props} for o in self.objects}


class Advertisement(Exported):
    def __init__(self, bus, name, uuid):
        super().__init__(bus, ROOT + "/advertisement", ADVERTISEMENT, {
            "Type": "peripheral", "LocalName": name,
            "ServiceUUIDs": dbus.Array([uuid], signature="s")})

    @dbus.service.method(ADVERTISEMENT)
    def Release(self):
        pass


def main():
    adapter, world_file, name = sys.argv[1:4]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    with open(world_file) as file:
        description = json.load(file)["devices"][0]
    reader = Reader(bus, description)
    advertisement = Advertisement(bus, name, full_uuid(description["services"][0]["uuid"]))
    loop = GLib.MainLoop()

    def failed(error):
        print("registration failed: %s" % error, file=sys.stderr, flush=True)
        loop.quit()

    proxy = bus.get_object(BLUEZ, adapter)
    # A central reads the GAP device name once connected and takes it over the advertised one.
    dbus.Interface(proxy, PROPERTIES).Set("org.bluez.Adapter1", "Alias", name)
    dbus.Interface(proxy, "org.bluez.GattManager1").RegisterApplication(
        ROOT, {}, reply_handler=lambda: print("application registered", flush=True),
        error_handler=failed)
    dbus.Interface(proxy, "org.bluez.LEAdvertisingManager1").RegisterAdvertisement(
        advertisement.path, {}, reply_handler=lambda: print("advertising", flush=True),
        error_handler=failed)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
