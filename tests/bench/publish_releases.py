#!/usr/bin/env python3
"""Publishing time and repository bytes over releases in a row.

Not a test and not run by CI; run by hand after building the tool without
sanitizers (as tests/bench/patch_sizes.py does, into build/bench-patch/):
    tests/bench/publish_releases.py [--files 1000] [--total-mib 40]
        [--changed 50] [--releases 5] [--history 10]

Makes a product with varnelo-bench-product ("tree": many small files, a few
large ones), publishes it, then publishes --releases more releases, each
after editing --changed files picked from a fixed seed (a few bytes
overwritten in three places and 100 bytes inserted: what a rebuild changes
in most files), and prints per release the time, what the report says of
archives, patches and packs, and the bytes below upload/ (served), below
.varnelo-publish/ (the publisher's own, most of it hard links to served
archives) and of the whole repository, each file counted once however many
links it has.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, "build", "bench-patch")
TOOL = os.path.join(BUILD, "tools", "publish", "varnelo-publish")
PRODUCT_MAKER = os.path.join(BUILD, "tests", "bench", "varnelo-bench-product")


def tree_bytes(folder):
    """Bytes of the files below `folder`, each inode once."""
    seen = set()
    total = 0
    for base, _, names in os.walk(folder):
        for name in names:
            info = os.lstat(os.path.join(base, name))
            if (info.st_dev, info.st_ino) not in seen:
                seen.add((info.st_dev, info.st_ino))
                total += info.st_size
    return total


def edit(path, rng):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    for _ in range(3):
        at = rng.randrange(max(len(data) - 16, 1))
        data[at:at + 16] = rng.randbytes(16)
    at = rng.randrange(len(data) + 1)
    data[at:at] = rng.randbytes(100)
    with open(path, "wb") as f:
        f.write(data)


def report_line(report, prefix):
    for line in report.splitlines():
        if line.strip().startswith(prefix):
            return line.strip()
    return prefix + " ?"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--total-mib", type=int, default=40)
    parser.add_argument("--changed", type=int, default=50)
    parser.add_argument("--releases", type=int, default=5)
    parser.add_argument("--history", type=int, default=10)
    parser.add_argument("--work", default=None, help="scratch folder (default: a temporary one)")
    args = parser.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="publish-releases-")
    product = os.path.join(work, "product")
    repo = os.path.join(work, "repo")
    shutil.rmtree(product, ignore_errors=True)
    shutil.rmtree(repo, ignore_errors=True)
    subprocess.run([PRODUCT_MAKER, "tree", product, str(args.files),
                    str(args.total_mib << 20), "1"], check=True, stdout=subprocess.DEVNULL)
    dll = os.path.join(work, "7z.dll")
    with open(dll, "wb") as f:
        f.write(b"MZ" + bytes(1000))
    paths = sorted(os.path.join(base, name) for base, _, names in os.walk(product)
                   for name in names)
    rng = random.Random(2)
    print(f"{len(paths)} files, {tree_bytes(product) / 2**20:.1f} MiB; "
          f"{args.changed} changed per release; --patch-history {args.history}")
    for release in range(args.releases + 1):
        if release > 0:
            for path in rng.sample(paths, args.changed):
                edit(path, rng)
        start = time.monotonic()
        run = subprocess.run([TOOL, "--product", product, "--repository", repo,
                              "--seven-zip-dll", dll, "--patch-history", str(args.history)],
                             capture_output=True, text=True, check=True)
        seconds = time.monotonic() - start
        served = tree_bytes(os.path.join(repo, "upload"))
        private = tree_bytes(os.path.join(repo, ".varnelo-publish"))
        whole = tree_bytes(repo)
        pack = lambda what: re.sub(r"packs/\w+", "", report_line(run.stdout, what))
        print(f"release {release}: {seconds:.1f} s; served {served / 2**20:.1f} MiB, "
              f"publisher's own {private / 2**20:.1f} MiB, the repository "
              f"{whole / 2**20:.1f} MiB")
        for what in ("archives made", "patches made", "archive pack", "patch pack",
                     "pack index", "history"):
            print("    " + pack(what))
    if not args.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
