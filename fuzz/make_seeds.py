#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/: the wire examples of
the readers, encoded in each target's operation format (see the target's source), and the devices
of the example scenario files for the world loader. Run it again after changing a target's format."""
import json
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
EXAMPLES = HERE.parent / "examples"


def write(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(bytes(data))


def decode_run_length():
    examples = {"literals": [0x41, 0x42], "run": [0x41, 0x41, 0x03, 0x42],
                "empty-run": [0x41, 0x41, 0x00, 0x42], "two-runs": [0x41, 0x41, 0x01, 0x41, 0x41, 0x02],
                "truncated": [0x41, 0x41], "single": [0x41], "empty": [],
                "count-not-literal": [0x41, 0x41, 0x42]}
    for name, code in examples.items():
        write("fuzz_decode_run_length", name, [0x00] + code)
    write("fuzz_decode_run_length", "small-area", [0x80, 0x04, 0x00, 0x41, 0x41, 0x05])


def hex_store():
    write("fuzz_hex_store", "hex", [0x00, 16] + list(b"0a1B2c3d"))
    write("fuzz_hex_store", "hex-odd", [0x00, 4] + list(b"0a1 x"))
    ops = [0x01]
    ops += [0x00, 5, 1, 2, 3, 4, 5]      # append 5 bytes
    ops += [0x00, 0]                     # append nothing
    ops += [0x02, 3]                     # take into 3 bytes: does not fit
    ops += [0x02, 8, 0x02, 8, 0x03]      # take, take, clear
    write("fuzz_hex_store", "store", ops)


def fragment(sequence, payload):
    return [0x00, sequence, len(payload)] + payload


def torvex_c_fragments():
    message = list(range(1, 46))
    frags = {0: message[0:19], 1: message[19:38], 2: message[38:45]}
    end = [0x03, 0x00]
    def status(*b):
        return [0x04, 0x01] + list(b)
    write("fuzz_torvex_c_fragments", "in-order", sum((fragment(s, frags[s]) for s in (0, 1, 2)), []) + end)
    write("fuzz_torvex_c_fragments", "reordered", sum((fragment(s, frags[s]) for s in (2, 0, 1)), []) + end)
    write("fuzz_torvex_c_fragments", "repeated", fragment(0, frags[0]) * 2 + end)
    write("fuzz_torvex_c_fragments", "end-alone", end)
    write("fuzz_torvex_c_fragments", "overlap", fragment(0, list(range(24))) + fragment(1, frags[1]) + end)
    write("fuzz_torvex_c_fragments", "statuses",
          status(0, 0, 9, 9) + [0x06] + status(1, 0, 0, 0) + status(1, 1, 0, 0) + status(0, 1, 0, 0)
          + status(2, 0, 0, 0) + [0x06])


def block(index, length, value):
    """A block status of index announcing length, its read answering value exactly."""
    if length == 512:
        encoded = [0x00]
    elif length < 256:
        encoded = [0x03, length]
    else:
        encoded = [0x02, length & 0xFF, length >> 8]
    return [0x00, index] + encoded + [0x03] + value


def block_path():
    plain = [0x02, 0x00, 0x07] + list(range(0x30, 0x37))
    coded = [0x03, 0x00, 0x04, 0x41, 0x41, 0x03, 0x42]
    full = [0x00, 0x02, 0x10] + [0x55] * 509
    for kind, name in ((0, "torvex"), (1, "ostrand"), (2, "brevan")):
        write("fuzz_block_path", f"{name}-plain", [kind] + block(0, len(plain), plain))
        write("fuzz_block_path", f"{name}-coded", [kind] + block(0, len(coded), coded))
        write("fuzz_block_path", f"{name}-two-blocks",
              [kind] + block(0, 512, full) + block(1, 16, list(range(16))))
    write("fuzz_block_path", "ostrand-response",
          [1, 0x03, 0x01, 5, 0x03, 1, 2, 3, 4, 5, 0x05, 0x06, 3, 0, 9, 9])
    write("fuzz_block_path", "ostrand-too-long", [1, 0x00, 0, 0x01, 0x00] + [0x00])


def pack_path():
    message = list(range(100, 143))
    header = [0x00, 0x03, 0x00, 0x00, 0x00, 43] + message[0:16]  # shape 3: a 20-byte pack
    data1 = [0x01, 0x00, 0x01] + message[16:35]          # number 1, shape 1: 19 payload bytes
    data2 = [0x01, 0x01, 0x08] + message[35:43]          # number 2, shape 8: 8 payload bytes
    end3 = [0x04, 0x02, 0x03]                            # end pack FF 03
    end1 = [0x04, 0x00]                                  # end pack FF
    def data(number):
        return [0x01, number - 1, 0x01] + [number] * 19
    write("fuzz_pack_path", "in-order", header + data1 + data2 + end3)
    write("fuzz_pack_path", "reordered", data2 + header + data1 + end3)
    write("fuzz_pack_path", "missing", header + data2 + end3)
    write("fuzz_pack_path", "implicit-total", header + sum((data(n) for n in (1, 2, 3, 4)), []) + end1)
    write("fuzz_pack_path", "end-beyond-highest", header + data(1) + data(2) + data(3) + [0x04, 0x02, 0x05])
    write("fuzz_pack_path", "short-header", [0x00, 0x08, 0x00, 0x01, 0x00, 0x06, 1, 2, 3, 4]
          + data(1) + end3)
    write("fuzz_pack_path", "time-out", header + data1 + [0x07, 190] + data2 + end3)
    write("fuzz_pack_path", "repeat", header + data1 + [0x05] + data2 + end3)
    write("fuzz_pack_path", "block-between", header + [0x08, 0x00, 0x00] + data1 + end3)


def rfduino_frames():
    frame = [(i * 13) % 256 for i in range(883)]
    ops = []
    for at in range(0, 880, 20):
        ops += [0x00] + frame[at:at + 20]
    ops += [201, 3] + frame[880:]
    write("fuzz_rfduino_frames", "expected-frame", ops)
    write("fuzz_rfduino_frames", "short-frame", [201, 5, 1, 2, 3, 4, 5])
    write("fuzz_rfduino_frames", "long-last", [0x00] + [7] * 20 + [0x00] + [8] * 20 + [201, 21] + [9] * 21)
    write("fuzz_rfduino_frames", "newlines", [201, 4, 0x0A, 0x00, 0x0A, 0x00])


def loaders():
    # fuzz_scenario's seeds are the example scenario files themselves: scripts/fuzz.sh hands it
    # examples/, so no copy of them is kept here.
    for path in sorted(EXAMPLES.glob("*.json")):
        text = path.read_bytes()
        document = json.loads(text)
        world = {"time_scale": document.get("time_scale", 1), "devices": document.get("devices", [])}
        write("fuzz_world_loader", path.stem, json.dumps(world).encode())
    # Files at and past the bounds: nesting just within them and far beyond (once deep enough to
    # exhaust a recursive reader's stack), a key given twice, time scales at both ends. The
    # scenario target gets them beside the examples.
    edges = {
        "nested-32": '{"host": ' + "[" * 31 + "]" * 31 + "}",
        "nested-50000": '{"devices": ' + "[" * 50000,
        "nested-objects": '{"devices": [' + '{"a": ' * 40 + "1" + "}" * 40 + "]}",
        "duplicate-key": '{"devices": [], "devices": []}',
        "time-scale-tiny": '{"time_scale": 1e-300, "host": [{"wait_ms": 1}]}',
        "time-scale-huge": '{"time_scale": 1e308, "devices": []}',
        "answer-beyond-64-bits": '{"devices": [{"faults": [{"operation": "open", '
                                 '"answers": ["0x1000000000000000000000"]}]}]}',
    }
    for name, text in edges.items():
        write("fuzz_scenario", name, text.encode())
        write("fuzz_world_loader", name, text.encode())


def faulted_stream():
    # family, then (op byte % 7): 0 arm (operation, pattern, calls), 1 good, 2 bad, 3 advance
    # (word), 4 send (length, bytes), 5 receive, 6 disarm.
    for family in range(8):
        write("fuzz_faulted_stream", "stream-%d" % family, [family, 1, 2, 1, 3, 0x88, 0x13, 1])
        write("fuzz_faulted_stream", "read-faults-%d" % family,
              [family, 0, 0, 0b01010101, 8, 1, 1, 2, 1, 5, 6, 1])
        write("fuzz_faulted_stream", "presence-faults-%d" % family,
              [family, 0, 2, 0xFF, 3, 3, 0x10, 0x27, 1, 3, 0x10, 0x27, 6, 1])
        write("fuzz_faulted_stream", "write-faults-%d" % family,
              [family, 0, 1, 0b0110, 4, 4, 2, 0x00, 0x56, 1, 4, 2, 0x00, 0x56, 1])


if __name__ == "__main__":
    decode_run_length()
    hex_store()
    torvex_c_fragments()
    block_path()
    pack_path()
    rfduino_frames()
    loaders()
    faulted_stream()
