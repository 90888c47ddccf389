#!/usr/bin/env python3
"""Where an installer run's time goes, seen from outside the program.

    phase_watch.py watch EVENTS READY DIR...
        Records, with Linux inotify, what happens to the files below each DIR
        (folders made during the run included): one line per event,
        "UNIX_TIME EVENT DIR_INDEX RELATIVE_PATH". Creates READY once every
        watch is in place; stops on SIGTERM.
    phase_watch.py phases EVENTS DRIVER_LINE ACCESS_LOG LIST_NAME PROGRAM
        Splits the run between the driver's click and the program's end into
        phases and prints them, with the number of archives nginx served
        (every request but the list's, LIST_NAME, and 7z.dll's), as JSON.
        The watched folders were: 0 the install folder, PROGRAM the program's
        folder (0 too in update mode), any other a shortcut folder.

The installer is not changed and told nothing. Under Wine its file calls are
Linux file calls, so inotify sees them, and the Unix times of the driver line
(the system clock, which Wine takes from Linux), nginx's $msec and this
watcher's clock are one clock.

A run has two sides. The fetch side (a thread of its own) checks whether an
installed file already has its digest and fetches the others' archives, one
ahead of the entry being installed: into memory, or into log\\archive-N.7z
when an archive is larger than the run keeps in memory. The install side
takes them in list order: checks and loads 7z.dll, unpacks the file beside
its target under a temporary name, ~Zd*.tmp (the digest is taken while it is
written), renames it into place. The install side's time is split at these
file events:

    click (driver)                             -> start-up (window's checks,
                                                  7z.dll fetched and copied)
    log/files.msgpack.tmp created              -> list (fetch, check, parse)
    (then, and after each file's move)         -> waiting (progress message;
                                                  the next archive not yet
                                                  fetched, or installed files
                                                  being checked)
    7z.dll opened, the first time for a file   -> library check (SHA-256)
    7z.dll opened the second time (the loader) -> library load
    log/archive-N.7z opened by the library,    -> unpack
      or, for an archive in memory, the
      first ~Zd*.tmp created for it
    log/archive-N.7z deleted                   -> library free, folders
    ~Zd*.tmp opened after it was written       -> digest (only when the
                                                  library wrote out of order)
    ~Zd*.tmp closed after reading              -> move
    ~Zd*.tmp renamed away                      -> waiting
    log/files.msgpack renamed into place       -> completion: shortcuts
    the last shortcut (.lnk) written           -> completion: registration
                                                  (regsvr32 started), message
                                                  box
    message box seen (driver)                  -> exit (box answered, program
                                                  ends)
    program ended (driver)

The fetch side is reported beside it, overlapping it: the time archives were
being written to their files (fetch side: fetch; an archive held in memory
makes no file event and is not counted there) and installed files read for
their digests (fetch side: check installed files). Events are stamped when the watcher
reads them, a few milliseconds late at most on a busy machine; short phases
are therefore approximate, long ones are not.
"""
import ctypes
import json
import os
import re
import signal
import struct
import sys
import time

IN_OPEN = 0x20
IN_CLOSE_WRITE = 0x08
IN_CLOSE_NOWRITE = 0x10
IN_MOVED_FROM = 0x40
IN_MOVED_TO = 0x80
IN_CREATE = 0x100
IN_DELETE = 0x200
IN_Q_OVERFLOW = 0x4000
IN_ISDIR = 0x40000000
IN_CLOEXEC = 0o2000000
MASK = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE
NAMES = [
    (IN_CREATE, "create"),
    (IN_OPEN, "open"),
    (IN_CLOSE_WRITE, "close_write"),
    (IN_CLOSE_NOWRITE, "close_read"),
    (IN_MOVED_FROM, "moved_from"),
    (IN_MOVED_TO, "moved_to"),
    (IN_DELETE, "delete"),
]


def watch(events_path, ready_path, roots):
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    fd = libc.inotify_init1(IN_CLOEXEC)
    if fd < 0:
        sys.exit("phase_watch: inotify_init1 failed")
    watches = {}  # descriptor -> (root index, folder relative to the root)

    def add(index, folder):
        for top, dirs, _ in os.walk(folder):
            wd = libc.inotify_add_watch(fd, os.fsencode(top), MASK)
            if wd >= 0:
                watches[wd] = (index, os.path.relpath(top, roots[index]))

    for index, root in enumerate(roots):
        add(index, root)
    out = open(events_path, "w", encoding="utf-8", errors="surrogateescape")

    class Stop(Exception):
        pass

    def stop(*_):
        raise Stop()

    # Raised from the handler, so that a read waiting for events ends too.
    signal.signal(signal.SIGTERM, stop)
    open(ready_path, "w").close()
    try:
        while True:
            data = os.read(fd, 1 << 16)
            now = time.time()
            offset = 0
            while offset < len(data):
                wd, mask, _, length = struct.unpack_from("iIII", data, offset)
                raw = data[offset + 16:offset + 16 + length].rstrip(b"\0")
                name = raw.decode("utf-8", "surrogateescape")
                offset += 16 + length
                if mask & IN_Q_OVERFLOW:
                    out.write("%.6f overflow 0 .\n" % now)
                    continue
                if wd not in watches:
                    continue
                index, folder = watches[wd]
                path = os.path.normpath(os.path.join(folder, name))
                if mask & IN_ISDIR:
                    if mask & IN_CREATE:
                        add(index, os.path.join(roots[index], path))
                    continue
                for bit, label in NAMES:
                    if mask & bit:
                        out.write("%.6f %s %d %s\n" % (now, label, index, path))
            out.flush()
    except Stop:
        pass
    finally:
        out.close()


PHASES = [
    "start-up",
    "list",
    "waiting (progress, next archive)",
    "library check (SHA-256)",
    "library load",
    "unpack",
    "library free, folders",
    "digest",
    "move",
    "completion: shortcuts",
    "completion: registration, message box",
    "exit",
]
# Overlapping the phases above.
FETCH_SIDE = ["fetch side: fetch", "fetch side: check installed files"]


def read_driver(path):
    text = open(path, encoding="utf-8").read()
    fields = dict(re.findall(r"(\w+)=(\S+)", text))
    return {k: float(fields[k]) for k in ("click", "box", "closed", "exit")}


def served(access_log):
    """Last path components of the requests nginx answered, in order."""
    names = []
    for line in open(access_log, encoding="utf-8", errors="replace"):
        m = re.search(r'"GET (\S+) [^"]*" (\d+) ', line)
        if m:
            names.append((m.group(1).rsplit("/", 1)[-1], m.group(2)))
    return names


ARCHIVE = re.compile(r"^log/archive-[0-9]+\.7z$")
# A file unpacked beside its target (force-delete's names, which are renamed
# to, never created, do not count).
UNPACKED = re.compile(r"(^|/)~Zd[^/]*\.tmp$")


def phases(events_path, driver_path, access_log, list_name, program_root):
    driver = read_driver(driver_path)
    requests = served(access_log)
    archives = {n for n, _ in requests if n not in (list_name, "7z.dll")}
    events = []
    for line in open(events_path, encoding="utf-8", errors="surrogateescape"):
        cells = line.rstrip("\n").split(" ", 3)
        if len(cells) == 4:
            events.append((float(cells[0]), cells[1], int(cells[2]), cells[3]))
    events.sort(key=lambda e: e[0])

    totals = {p: 0.0 for p in PHASES + FETCH_SIDE}
    phase, since = "start-up", driver["click"]
    written = set()
    unpacking = set()  # ~Zd*.tmp files the run created
    listed = completed = False
    library_opens = 0
    fetching = {}  # archive -> when it was created
    checking = {}  # installed file -> when it was opened for its digest

    def switch(to, at):
        nonlocal phase, since
        at = min(max(at, since), driver["box"])
        totals[phase] += at - since
        phase, since = to, at

    for t, kind, root, path in events:
        if t < driver["click"] or t > driver["box"]:
            continue
        in_log = root == 0 and path.startswith("log/")
        name = os.path.basename(path)
        if root == program_root and path == "7z.dll":
            if kind == "open" and listed and not completed:
                library_opens += 1
                if library_opens == 1:
                    switch("library check (SHA-256)", t)
                elif library_opens == 2:  # the loader's
                    switch("library load", t)
        elif root not in (0, program_root):
            # A shortcut folder: the shortcuts are written one after the
            # other; the time between them stays with the shortcuts.
            if completed and kind == "close_write" and name.endswith(".lnk"):
                registration = "completion: registration, message box"
                if phase == registration:
                    totals["completion: shortcuts"] += t - since
                    since = t
                else:
                    switch(registration, t)
        elif root != 0:
            continue
        elif in_log and name == "files.msgpack.tmp":
            if kind == "create":
                listed = True
                switch("list", t)
        elif in_log and name == "files.msgpack":
            if kind == "moved_to":
                completed = True
                switch("completion: shortcuts", t)
        elif ARCHIVE.match(path):
            if kind == "create":
                fetching[path] = t
            elif kind == "close_write" and path in fetching:
                totals["fetch side: fetch"] += t - fetching.pop(path)
                written.add(path)
            elif kind == "open" and path in written:
                written.discard(path)
                switch("unpack", t)
            elif kind == "delete" and phase == "unpack":
                switch("library free, folders", t)
        elif UNPACKED.search(path):
            if kind == "create":
                unpacking.add(path)
                # An archive in memory: the unpacking's first file event.
                if phase not in ("unpack", "library free, folders"):
                    switch("unpack", t)
            elif kind == "close_write" and path in unpacking:
                written.add(path)
            elif kind == "open" and path in written:
                switch("digest", t)
            elif kind == "close_read" and path in written:
                switch("move", t)
            elif kind == "moved_from" and path in unpacking:
                unpacking.discard(path)
                written.discard(path)
                library_opens = 0
                switch("waiting (progress, next archive)", t)
        elif in_log:
            pass  # the run's other working files
        elif kind == "open" and listed and not completed and path != "7z.dll":
            checking[path] = t
        elif kind == "close_read" and path in checking:
            totals["fetch side: check installed files"] += t - checking.pop(path)
        if phase == "list" and kind == "close_write" and name == "files.msgpack.tmp":
            switch("waiting (progress, next archive)", t)
    switch("exit", driver["box"])
    totals["exit"] += driver["exit"] - driver["box"]
    result = {
        "total": driver["exit"] - driver["click"],
        "phases": totals,
        "requests": len(requests),
        "archives_fetched": sum(1 for n, status in requests if n in archives and status == "200"),
        "events": len(events),
    }
    json.dump(result, sys.stdout, ensure_ascii=False)
    sys.stdout.write("\n")


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "watch":
        watch(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif len(sys.argv) == 7 and sys.argv[1] == "phases":
        phases(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
