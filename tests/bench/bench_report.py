#!/usr/bin/env python3
"""Prints scripts/bench's figures as tables, each beside its anchor.

    bench_report.py RESULTS_DIR

RESULTS_DIR holds what scripts/bench wrote: params (key=value lines), per run
NAME.driver (the driver's line) and NAME.phases.json (phase_watch.py), NAME.7z
(seconds 7z.exe took on the same archives), md5.native and md5.file (the MD5
programs' lines). What is missing shows as "-".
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
    cp = phases("c")
    if cp:
        rows.append(("    archives fetched by (c) (nginx log)", str(cp["archives_fetched"]),
                     "files changed", p.get("changed", "-"),
                     "%d requests in all" % cp["requests"]))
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
    print("archives fetched".ljust(40) + "".join(str(d["archives_fetched"]).rjust(col - 7) + " " * 7
                                                 for d in data))


if __name__ == "__main__":
    main()
