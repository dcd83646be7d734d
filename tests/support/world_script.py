"""The behaviour of one device of a world in the simulated platform's format, for the Python
stand-ins of real readers (the fake org.bluez and the VM's GATT peripherals): reads answered
from the "reads" queues, writes that trigger "on_write" steps, and timed "at_ms" entries. What a
step does to the outside (a notification, a disconnect) is the owner's, through callbacks.
"""
from gi.repository import GLib

BASE_UUID_TAIL = "-0000-1000-8000-00805f9b34fb"


def full_uuid(text):
    text = text.lower()
    return "0000" + text + BASE_UUID_TAIL if len(text) == 4 else text


class WorldScript:
    def __init__(self, description, notify, disconnect):
        """notify(uuid, data) sends a value change; disconnect() makes the device go away."""
        self.description = description
        self.notify = notify
        self.disconnect = disconnect
        self.reads = {}
        for uuid, values in description.get("reads", {}).items():
            self.reads[full_uuid(uuid)] = [bytes.fromhex(value) for value in values]

    def read(self, uuid):
        """The oldest queued value of the characteristic; an empty one when none is left."""
        queue = self.reads.get(uuid, [])
        return queue.pop(0) if queue else b""

    def written(self, uuid, data):
        for entry in self.description.get("script", []):
            if "on_write" not in entry or full_uuid(entry["on_write"]) != uuid:
                continue
            if "hex" in entry and bytes.fromhex(entry["hex"]) != data:
                continue
            for step in entry.get("then", []):
                if step.get("after_ms"):
                    GLib.timeout_add(step["after_ms"], self.run_step, step)
                else:
                    self.run_step(step)

    def start_timed(self):
        for entry in self.description.get("script", []):
            if "at_ms" in entry:
                GLib.timeout_add(entry["at_ms"], self.run_step, entry)

    def run_step(self, step):
        if "notify" in step:
            self.notify(full_uuid(step["notify"]), bytes.fromhex(step["hex"]))
        elif "queue_read" in step:
            self.reads.setdefault(full_uuid(step["queue_read"]), []).append(
                bytes.fromhex(step["hex"]))
        elif step.get("disconnect"):
            self.disconnect()
        return False  # a GLib timeout runs once
