#!/usr/bin/env python3
"""Prints scripts/bench's figures as tables, each beside its anchor.

    bench_report.py RESULTS_DIR

RESULTS_DIR holds what scripts/bench wrote: params (key=value lines), per run
NAME.driver (the driver's line) and NAME.phases.json (phase_watch.py), NAME.7z
(seconds 7z.exe took on the same archives), md5.native and md5.file (the MD5
programs' lines); NAME.wire (update_wire.py wire: what nginx sent), NAME.archives
and NAME.baseline (the anchors of bytes), NAME.publish (a publication's time
and bytes), pairs (the update pairs: name, folders, title). What is missing
shows as "-".
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from phase_watch import FETCH_SIDE as FETCH_SIDE_ROWS  # noqa: E402
from phase_watch import PHASES as PHASE_ROWS  # noqa: E402


def fields(path):
    try:
        return dict(re.findall(r"(\w+)=(\S+)", open(path, encoding="utf-8").read()))
    except OSError:
        return {}


def load_json(path):
    try:
        return json.load(open(path, encoding="utf-8"))
    except (OSError, ValueError):
        return None


def number(path):
    try:
        return float(open(path).read().strip())
    except (OSError, ValueError):
        return None


def mib(n):
    n = float(n)
    return "%.1f GiB" % (n / 2**30) if n >= 2**30 else "%.1f MiB" % (n / 2**20)


def kib(n):
    n = float(n)
    return "%.1f MiB" % (n / 2**20) if n >= 10 * 2**20 else "%.1f KiB" % (n / 2**10)


def secs(x):
    return "-" if x is None else "%.2f s" % x


def ratio(x, y, percent=False):
    if x is None or y is None or y == 0:
        return "-"
    return "%.1f %%" % (100 * x / y) if percent else "%.2fx" % (x / y)


def main():
    out = sys.argv[1]
    p = fields(os.path.join(out, "params"))
    run = lambda name: fields(os.path.join(out, name + ".driver"))
    elapsed = lambda name: float(run(name)["elapsed_s"]) if "elapsed_s" in run(name) else None
    phases = lambda name: load_json(os.path.join(out, name + ".phases.json"))

    rows = []  # figure, value, anchor, anchor value, ratio
    a, b, c = elapsed("a"), elapsed("b"), elapsed("c")
    a7, b7 = number(os.path.join(out, "a.7z")), number(os.path.join(out, "b.7z"))
    rows.append(("(a) full install, %s files x %s" % (p.get("a_files"), mib(p.get("a_size", 0))),
                 secs(a), "7z.exe x, same archives, local disk", secs(a7), ratio(a, a7)))
    rows.append(("(b) full install, %s files, %s" % (p.get("b_files"), mib(p.get("b_bytes", 0))),
                 secs(b), "7z.exe x, same archives, local disk", secs(b7), ratio(b, b7)))
    rows.append(("(c) update of (b), %s files changed" % p.get("changed"),
                 secs(c), "full install (b)", secs(b), ratio(c, b, percent=True)))
    for link in p.get("links", "").split(","):
        if not link:
            continue
        rtt_ms, mbit = link.split(":")
        for name, what in (("a", "(a)"), ("b", "(b)")):
            carried = fields(os.path.join(out, "%s-link-%s.link" % (name, link)))
            limit = float(carried["limit_s"]) if "limit_s" in carried else None
            took = elapsed("%s-link-%s" % (name, link))
            rows.append(("%s over %s ms, %s Mbit/s" % (what, rtt_ms, mbit), secs(took),
                         "the link's limit: %s at %s Mbit/s + 1 RTT"
                         % (mib(carried.get("bytes_down", 0)), mbit),
                         secs(limit), ratio(took, limit)))
    wire = lambda name: fields(os.path.join(out, name + ".wire"))
    got = lambda d, key: float(d[key]) if key in d else None

    # Fresh installs: what nginx sent besides the list and 7z.dll, against
    # each file's own archive fetched alone.
    for name, what in (("a", "(a)"), ("b", "(b)")):
        archives = fields(os.path.join(out, name + ".archives"))
        for variant in [name] + ["%s-link-%s" % (name, l) for l in p.get("links", "").split(",") if l]:
            w = wire(variant)
            if not w:
                continue
            where = "loopback" if variant == name else "over %s ms, %s Mbit/s" % tuple(
                variant.split("-link-")[1].split(":"))
            rows.append(("%s requests besides list and 7z.dll, %s" % (what, where), w["requests"],
                         "files (one archive each, before packs)", archives.get("archives", "-"),
                         "statuses %s" % w.get("statuses", "-")))
            rows.append(("    bytes besides list and 7z.dll", kib(w["bytes"]),
                         "the files' own archives", kib(archives.get("archive_bytes", 0)),
                         ratio(got(w, "bytes"), got(archives, "archive_bytes"))))

    def update_rows(name, title, old_install):
        base = fields(os.path.join(out, name + ".baseline"))
        variants = [(name, "loopback")] + [
            ("%s-link-%s" % (name, l), "over %s ms, %s Mbit/s" % tuple(l.split(":")))
            for l in p.get("pair_links" if old_install else "", "").split(",") if l]
        for variant, where in variants:
            w = wire(variant)
            if not w:
                continue
            took = elapsed(variant)
            rows.append(("%s, %s: bytes (list aside; index %s)"
                         % (title, where, kib(w.get("index_bytes", 0))), kib(w["bytes"]),
                         "today: the %s changed + %s new files' archives"
                         % (base.get("changed", "-"), base.get("added", "-")),
                         kib(base.get("today_bytes", 0)),
                         ratio(got(w, "bytes"), got(base, "today_bytes"), percent=True)))
            if where == "loopback" and int(base.get("bsdiff_bytes", -1)) >= 0:
                rows.append(("    the same bytes", kib(w["bytes"]),
                             "bsdiff's patches of the changed files (+ new archives)",
                             kib(base["bsdiff_bytes"]),
                             ratio(got(w, "bytes"), got(base, "bsdiff_bytes"))))
            if old_install and where == "loopback":
                rows.append(("    the update's time (%s requests)" % w["requests"], secs(took),
                             "fresh install of the old release", secs(elapsed(variant + "-old")),
                             ratio(took, elapsed(variant + "-old"))))
            elif where != "loopback":
                carried = fields(os.path.join(out, variant + ".link"))
                limit = got(carried, "limit_s")
                rows.append(("    the update's time (%s requests)" % w["requests"], secs(took),
                             "the link's limit: %s + 1 RTT" % kib(carried.get("bytes_down", 0)),
                             secs(limit), ratio(took, limit)))
            if old_install and where == "loopback":
                d, i = run(variant), run(variant + "-old")
                if "unknown" not in (d.get("peak_working_set", "unknown"),
                                     i.get("peak_working_set", "unknown")):
                    over = float(d["peak_working_set"]) - float(d["idle_working_set"])
                    over_install = float(i["peak_working_set"]) - float(i["idle_working_set"])
                    rows.append(("    the update's peak over the idle window", mib(over),
                                 "that install's peak over the idle window", mib(over_install),
                                 ratio(over, over_install)))
            native = fields(os.path.join(out, name + ".native"))
            if old_install and where == "loopback" and "apply_s" in native:
                rows.append(("    natively, --apply-patch of %s (%s)"
                             % (native["file"], mib(native["size"])),
                             secs(got(native, "apply_s")), "7zz x of its archive",
                             secs(got(native, "unpack_s")),
                             ratio(got(native, "apply_s"), got(native, "unpack_s"))))
                rows.append(("      its peak resident memory",
                             mib(1024 * float(native["apply_peak_kib"])), "7zz x's",
                             mib(1024 * float(native["unpack_peak_kib"])),
                             ratio(got(native, "apply_peak_kib"), got(native, "unpack_peak_kib"))))

    update_rows("c", "(c) update of (b), %s files changed" % p.get("changed"), False)
    base = fields(os.path.join(out, "history.baseline"))
    w = wire("history")
    if w and base:
        today = got(base, "today_bytes")
        rows.append(("update from a release older than --patch-history 1: bytes", kib(w["bytes"]),
                     "today: the %s changed files' archives" % base.get("changed"), kib(today),
                     "%+.2f %% (%s requests)" % (100 * (float(w["bytes"]) - today) / today,
                                                 w["requests"]) if today else "-"))
        if today and "index_bytes" in w:
            rows.append(("    of them the pack index", kib(w["index_bytes"]),
                         "the rest beside today's archives",
                         kib(float(w["bytes"]) - float(w["index_bytes"])),
                         "%+.2f %%" % (100 * (float(w["bytes"]) - float(w["index_bytes"]) - today)
                                       / today)))
    try:
        pairs = [line.rstrip("\n").split("\t") for line in open(os.path.join(out, "pairs"),
                                                                  encoding="utf-8")]
    except OSError:
        pairs = []
    for pair in pairs:
        if len(pair) == 4:
            update_rows(pair[0], pair[3], True)
    published = fields(os.path.join(out, "c.publish"))
    if published:
        rows.append(("publishing (c): %s files, %s changed, --patch-history 10"
                     % (p.get("b_files"), p.get("changed")), secs(got(published, "seconds")),
                     "the repository (served, packs of them)",
                     "%s (%s, %s)" % (mib(published["repo_bytes"]), mib(published["served_bytes"]),
                                      mib(published["packs_bytes"])), ""))
    for pair in pairs:
        made = fields(os.path.join(out, pair[0] + ".publish"))
        if made:
            rows.append(("publishing %s's new release (patches made)" % pair[0],
                         secs(got(made, "seconds")), "", "", ""))
    md5 = fields(os.path.join(out, "md5.native"))
    if md5:
        rows.append(("MD5 core, native -O2, %s MiB" % (int(md5["bytes"]) >> 20),
                     "%s MB/s" % md5["core_mb_s"], "OpenSSL MD5, native, same run",
                     "%s MB/s" % md5["openssl_mb_s"], "%.2fx" % float(md5["ratio"])))
    md5file = fields(os.path.join(out, "md5.file"))
    if md5file and md5:
        rows.append(("MD5File of a %s file, under Wine" % mib(md5file["bytes"]),
                     "%s MB/s" % md5file["mb_s"], "MD5 core, native (above)",
                     "%s MB/s" % md5["core_mb_s"],
                     ratio(float(md5file["mb_s"]), float(md5["core_mb_s"]))))
    for size in p.get("memory", "").split(","):
        if not size:
            continue
        d = run("mem-" + size)
        peak = d.get("peak_working_set")
        rows.append(("peak working set, install of one %s file" % mib(size),
                     mib(peak) if peak and peak != "unknown" else "-", "the file's size", mib(size),
                     ratio(float(peak), float(size)) if peak and peak != "unknown" else "-"))
        rows.append(("    that install's time", secs(elapsed("mem-" + size)), "", "", ""))

    # Memory: each run's peak over the idle window's working set, against the
    # 32 MiB the installer may add.
    goal = 32 << 20
    for name, what in [("a", "(a)"), ("b", "(b)"), ("c", "(c)")] + [
            ("mem-" + s, "one %s file" % mib(s)) for s in p.get("memory", "").split(",") if s]:
        d = run(name)
        peak, idle = d.get("peak_working_set"), d.get("idle_working_set")
        if not peak or not idle or "unknown" in (peak, idle):
            continue
        over = float(peak) - float(idle)
        rows.append(("peak over the idle window (%s MiB), %s" % (mib(idle).split()[0], what),
                     mib(over), "the 32 MiB it may add", mib(goal), ratio(over, goal)))

    widths = [max(len(r[i]) for r in rows + [("figure", "value", "anchor", "anchor value", "ratio")])
              for i in range(5)]
    line = lambda r: "  ".join(r[i].ljust(widths[i]) if i in (0, 2) else r[i].rjust(widths[i])
                               for i in range(5))
    print(line(("figure", "value", "anchor", "anchor value", "ratio")))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))

    names = [n for n in ["a", "b", "c"] + ["mem-" + s for s in p.get("memory", "").split(",") if s]
             if phases(n)]
    if not names:
        return
    labels = {"a": "(a)", "b": "(b)", "c": "(c)"}
    heads = [labels[n] if n in labels else mib(n[4:]) for n in names]
    print()
    print("Where each run's time goes (seconds, share of the run; from the click to the program's end)")
    col = 16
    print("phase".ljust(40) + "".join(h.rjust(col) for h in heads))
    print("-" * (40 + col * len(heads)))
    data = [phases(n) for n in names]
    for row in PHASE_ROWS:
        values = [d["phases"].get(row, 0.0) for d in data]
        if all(v < 0.0005 for v in values):
            continue
        cells = ["%7.2f %5.1f%%" % (v, 100 * v / d["total"]) for v, d in zip(values, data)]
        print(row.ljust(40) + "".join(cell.rjust(col) for cell in cells))
    print("total".ljust(40) + "".join(("%7.2f" % d["total"]).rjust(col - 7) + " " * 7 for d in data))
    for row in FETCH_SIDE_ROWS:
        values = [d["phases"].get(row, 0.0) for d in data]
        if all(v < 0.0005 for v in values):
            continue
        cells = ["%7.2f %5.1f%%" % (v, 100 * v / d["total"]) for v, d in zip(values, data)]
        print((row + " (overlaps)").ljust(40) + "".join(cell.rjust(col) for cell in cells))
    # With packs one request carries many archives: the requests are counted,
    # the list's and 7z.dll's aside.
    print("requests besides list and 7z.dll".ljust(40)
          + "".join(fields(os.path.join(out, n + ".wire")).get("requests", "-").rjust(col - 7)
                    + " " * 7 for n in names))


if __name__ == "__main__":
    main()
