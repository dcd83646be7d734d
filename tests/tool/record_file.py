#!/usr/bin/env python3
"""How a recording reaches its file, each case in a fresh folder under the test's own folder:
created 0600 whatever the umask, an earlier file replaced only by a rename (its inode goes), a
planted FILE.partial link never followed, a target that is not a regular file (a link, a FIFO, a
folder, a device node when run as root) refused with nothing written, and a recording that cannot
be written (no folder, a file for a folder, a name too long, a full disk) said once on stderr and
in the diagnostics log, the tool exiting 1 with a "recording_failed" event. Paths of 1,024
characters and more, in CARDBLE_RECORD and CARDBLE_LOG, are used, not dropped."""
import json
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(tool, scenario, record=None, env=None, umask=None, file_size_limit=None):
    """`cardble run --json` of the scenario; the recording given by --record or the environment."""
    def before():
        if umask is not None:
            os.umask(umask)
        if file_size_limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
    command = [tool, "run", scenario, "--json"] + (["--record", record] if record else [])
    return subprocess.run(command, capture_output=True, text=True, timeout=120,
                          env={**os.environ, **(env or {})}, preexec_fn=before)


def fresh(work, name):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def is_recording(path):
    try:
        return "host" in json.load(open(path))
    except (OSError, ValueError):
        return False


def check_mode(tool, scenario, work):
    for umask in (0o000, 0o022, 0o077):
        folder = fresh(work, f"mode-{umask:03o}")
        target = os.path.join(folder, "r.json")
        open(target, "w").write("earlier")
        os.chmod(target, 0o644)
        earlier = os.stat(target).st_ino
        result = run(tool, scenario, record=target, umask=umask)
        check(result.returncode == 0, f"umask {umask:03o}: exit {result.returncode}")
        check(stat.S_IMODE(os.stat(target).st_mode) == 0o600,
              f"umask {umask:03o}: mode {stat.S_IMODE(os.stat(target).st_mode):o}, not 600")
        check(os.stat(target).st_ino != earlier, f"umask {umask:03o}: not replaced by a rename")
        check(is_recording(target), f"umask {umask:03o}: no recording")
        check(os.listdir(folder) == ["r.json"], f"umask {umask:03o}: left {os.listdir(folder)}")


def check_planted_partial(tool, scenario, work):
    folder = fresh(work, "planted")
    victim = os.path.join(folder, "victim")
    open(victim, "w").write("untouched")
    target = os.path.join(folder, "r.json")
    os.symlink(victim, target + ".partial")
    result = run(tool, scenario, record=target)
    check(result.returncode == 0, f"planted .partial: exit {result.returncode}")
    check(open(victim).read() == "untouched", "planted .partial: the link was followed")
    check(os.path.islink(target + ".partial"), "planted .partial: the link was replaced")
    check(is_recording(target), "planted .partial: no recording beside the link")


def refused(tool, scenario, target, label, reason, env_record=False):
    """The recording onto target fails: said once, the tool's exit and event; the folder's names
    stay as they were."""
    folder = os.path.dirname(target)
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else None
    log = os.path.join(WORK, "log.txt")
    if os.path.exists(log):
        os.remove(log)
    env = {"CARDBLE_LOG": log, "CARDBLE_LOG_LEVEL": "error"}
    result = run(tool, scenario, record=target, env=env)
    said = [line for line in result.stderr.splitlines() if "CARDBLE_RECORD file" in line]
    check(len(said) == 1 and reason in said[0],
          f"{label}: said {said!r}, not once with \"{reason}\"")
    logged = open(log).read() if os.path.exists(log) else ""
    check(logged.count("CARDBLE_RECORD file") == 1, f"{label}: the diagnostics log has {logged!r}")
    check(result.returncode == 1, f"{label}: exit {result.returncode}, not 1")
    events = [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]
    check(events and events[-1].get("event") == "recording_failed"
          and events[-1].get("file") == target, f"{label}: no recording_failed event last")
    if names is not None:
        check(sorted(os.listdir(folder)) == names, f"{label}: the folder now holds "
              f"{sorted(os.listdir(folder))}, not {names}")


def check_refused_targets(tool, scenario, work):
    folder = fresh(work, "refused")
    victim = os.path.join(folder, "victim")
    open(victim, "w").write("untouched")
    link = os.path.join(folder, "link.json")
    os.symlink(victim, link)
    refused(tool, scenario, link, "a link", "symbolic link")
    check(os.path.islink(link) and open(victim).read() == "untouched", "a link: replaced")
    fifo = os.path.join(folder, "fifo.json")
    os.mkfifo(fifo)
    refused(tool, scenario, fifo, "a FIFO", "not a regular file")
    check(stat.S_ISFIFO(os.lstat(fifo).st_mode), "a FIFO: replaced")
    inner = os.path.join(folder, "folder.json")
    os.mkdir(inner)
    refused(tool, scenario, inner, "a folder", "it is a folder")
    if os.geteuid() == 0:
        node = os.path.join(folder, "null.json")
        os.mknod(node, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        refused(tool, scenario, node, "a device node", "not a regular file")
        check(stat.S_ISCHR(os.lstat(node).st_mode), "a device node: replaced")


def check_unwritable(tool, scenario, work):
    folder = fresh(work, "unwritable")
    refused(tool, scenario, os.path.join(folder, "missing", "r.json"), "no folder",
            "No such file or directory")
    plain = os.path.join(folder, "plain")
    open(plain, "w").write("")
    refused(tool, scenario, os.path.join(plain, "r.json"), "a file for a folder", "Not a directory")
    refused(tool, scenario, os.path.join(folder, "n" * 300 + ".json"), "a name too long",
            "File name too long")
    if os.geteuid() != 0:  # root writes into any folder
        closed = os.path.join(folder, "closed")
        os.mkdir(closed, 0o500)
        refused(tool, scenario, os.path.join(closed, "r.json"), "an unwritable folder",
                "Permission denied")
    # A full disk, as the kernel refuses writes beyond a file size limit: no partial file stays.
    full = fresh(work, "full")
    target = os.path.join(full, "r.json")
    result = run(tool, scenario, record=target, file_size_limit=512)
    check(result.returncode == 1, f"a full disk: exit {result.returncode}, not 1")
    check(result.stderr.count("CARDBLE_RECORD file") == 1, f"a full disk: said {result.stderr!r}")
    check(os.listdir(full) == [], f"a full disk: left {os.listdir(full)}")


def check_long_paths(tool, scenario, work):
    folder = fresh(work, "long")
    deep = os.path.join(folder, *["d" * 200] * 6)
    os.makedirs(deep)
    record = os.path.join(deep, "r.json")
    log = os.path.join(deep, "log.txt")
    check(len(record) >= 1024 and len(log) >= 1024, "the long paths are not long")
    result = run(tool, scenario, env={"CARDBLE_RECORD": record, "CARDBLE_LOG": log,
                                      "CARDBLE_LOG_LEVEL": "info"})
    check(result.returncode == 0, f"long paths: exit {result.returncode}: {result.stderr}")
    check(is_recording(record), "a CARDBLE_RECORD of 1,024 characters and more: no recording")
    check(os.path.exists(log) and os.path.getsize(log) > 0,
          "a CARDBLE_LOG of 1,024 characters and more: no log")


def main():
    global WORK
    tool, scenario, work = sys.argv[1:4]
    WORK = work
    os.makedirs(work, exist_ok=True)
    check_mode(tool, scenario, work)
    check_planted_partial(tool, scenario, work)
    check_refused_targets(tool, scenario, work)
    check_unwritable(tool, scenario, work)
    check_long_paths(tool, scenario, work)
    if failures:
        sys.exit("FAIL:\n" + "\n".join(failures))
    print("PASS: every recording file case")


main()
