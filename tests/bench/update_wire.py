#!/usr/bin/env python3
"""What a run took off the wire, and what the same update costs sent as
whole archives or as bsdiff's patches; for scripts/bench.

    update_wire.py wire ACCESS_LOG LIST_NAME
        From nginx's access log (scripts/serve-repository's format: the
        combined one, so $body_bytes_sent is the tenth field): the requests
        and body bytes of the list, of 7z.dll and of everything else (the
        pack index, range requests of the packs, whole archives), the pack
        index's own share of the latter, and the other requests' statuses.
    update_wire.py archives REPO LIST_NAME
        The bytes of every file's own archive in REPO's served folder (the
        list, 7z.dll and packs/ aside): what a fresh install fetched before
        packs.
    update_wire.py baseline OLD NEW REPO PUBLISH CACHE
        For a release NEW published into REPO after OLD: the files whose
        bytes changed and the new ones, the bytes of their own archives in
        REPO (today's update), and the same update as Debian's bsdiff
        patches (bzip2 inside, as bsdiff writes them) of the changed files
        plus the new files' archives. bsdiff's sizes are kept in CACHE (JSON,
        by the two files' SHA-256), since a large file takes it minutes.
        PUBLISH is varnelo-publish, for the files' remote names. CACHE "-":
        no bsdiff (bsdiff_bytes=-1).
    update_wire.py native OLD NEW REPO PUBLISH
        The largest file that changed from OLD to NEW, natively: the time
        and peak resident memory (GNU time) of varnelo-publish --apply-patch
        with the raw patch REPO's publisher made for it, beside 7zz x of the
        new file's own archive in REPO.

Each prints one line of key=value fields.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

SERVED = os.path.join("upload", "ZOLMAR")


def wire(access_log, list_name):
    counts = {"list": [0, 0], "dll": [0, 0], "other": [0, 0]}
    statuses = {}
    index = [0, 0]
    for line in open(access_log, encoding="utf-8", errors="replace"):
        fields = line.split()
        if len(fields) < 10 or not fields[9].isdigit():
            continue
        name = fields[6].split("?")[0].rstrip("/").rsplit("/", 1)[-1]
        kind = "list" if name == list_name else "dll" if name == "7z.dll" else "other"
        counts[kind][0] += 1
        counts[kind][1] += int(fields[9])
        if kind == "other" and name.endswith(".index"):
            index[0] += 1
            index[1] += int(fields[9])
        if kind == "other":
            statuses[fields[8]] = statuses.get(fields[8], 0) + 1
    print("list_requests=%d list_bytes=%d dll_requests=%d dll_bytes=%d requests=%d bytes=%d "
          "index_requests=%d index_bytes=%d statuses=%s"
          % (*counts["list"], *counts["dll"], *counts["other"], *index,
                           ",".join("%s:%d" % s for s in sorted(statuses.items())) or "none"))


def archives(repo, list_name):
    folder = os.path.join(repo, SERVED)
    total = count = 0
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if name in (list_name, "7z.dll") or not os.path.isfile(path):
            continue
        total += os.path.getsize(path)
        count += 1
    print("archives=%d archive_bytes=%d" % (count, total))


def digest(path, algorithm="sha256"):
    h = hashlib.new(algorithm)
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            h.update(piece)
    return h.hexdigest()


def files_of(root):
    out = {}
    for base, _, names in os.walk(root):
        for name in names:
            path = os.path.join(base, name)
            out[os.path.relpath(path, root)] = path
    return out


def baseline(old, new, repo, publish, cache_path):
    try:
        cache = json.load(open(cache_path, encoding="utf-8")) if cache_path != "-" else {}
    except (OSError, ValueError):
        cache = {}
    old_files, new_files = files_of(old), files_of(new)
    changed = added = today = patched = 0
    with tempfile.TemporaryDirectory() as work:
        for relative, new_path in sorted(new_files.items()):
            old_path = old_files.get(relative)
            new_digest = digest(new_path)
            old_digest = digest(old_path) if old_path else None
            if old_digest == new_digest:
                continue
            windows = relative.replace(os.sep, "\\")
            name = subprocess.run([publish, "--remote-name", windows], check=True,
                                  capture_output=True, text=True).stdout.strip()
            archive = os.path.getsize(os.path.join(repo, SERVED, name))
            today += archive
            if old_path is None:
                added += 1
                patched += archive
                continue
            changed += 1
            if cache_path == "-":
                patched = -1
                continue
            key = old_digest + "-" + new_digest
            if key not in cache:
                patch = os.path.join(work, "patch")
                subprocess.run(["bsdiff", old_path, new_path, patch], check=True)
                cache[key] = os.path.getsize(patch)
                os.remove(patch)
                json.dump(cache, open(cache_path, "w", encoding="utf-8"), indent=0)
            patched += cache[key]
    print("changed=%d added=%d today_bytes=%d bsdiff_bytes=%d" % (changed, added, today, patched))


def timed(args, cwd=None):
    done = subprocess.run(["/usr/bin/time", "-f", "%e %M", *args], cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (args[0], done.stderr))
    seconds, peak = done.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(peak)


def native(old, new, repo, publish):
    old_files, new_files = files_of(old), files_of(new)
    changed = [r for r in new_files if r in old_files and
               digest(old_files[r], "md5") != digest(new_files[r], "md5")]
    if not changed:
        sys.exit("no changed file")
    relative = max(changed, key=lambda r: os.path.getsize(new_files[r]))
    old_path, new_path = old_files[relative], new_files[relative]
    patch_archive = os.path.join(repo, ".varnelo-publish", "patches",
                                 "%s-%s.7z" % (digest(old_path, "md5"), digest(new_path, "md5")))
    if not os.path.exists(patch_archive):
        print("file=%s size=%d patch=none" % (relative.replace(" ", "_"), os.path.getsize(new_path)))
        return
    name = subprocess.run([publish, "--remote-name", relative.replace(os.sep, "\\")], check=True,
                          capture_output=True, text=True).stdout.strip()
    archive = os.path.join(repo, SERVED, name)
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["7zz", "x", "-y", "-bso0", "-bsp0", "-o" + work, patch_archive], check=True)
        raw = os.path.join(work, "patch")
        out = os.path.join(work, "out")
        apply_s, apply_kib = timed([publish, "--apply-patch", old_path, raw, out])
        if digest(out, "md5") != digest(new_path, "md5"):
            sys.exit("the applied patch differs from " + new_path)
        unpacked = os.path.join(work, "unpacked")
        unpack_s, unpack_kib = timed(["7zz", "x", "-y", "-bso0", "-bsp0", "-o" + unpacked, archive])
        print("file=%s size=%d patch_archive=%d archive=%d apply_s=%.2f apply_peak_kib=%d "
              "unpack_s=%.2f unpack_peak_kib=%d"
              % (os.path.basename(relative), os.path.getsize(new_path),
                 os.path.getsize(patch_archive), os.path.getsize(archive), apply_s, apply_kib,
                 unpack_s, unpack_kib))


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "wire" and len(sys.argv) == 4:
        wire(*sys.argv[2:])
    elif command == "archives" and len(sys.argv) == 4:
        archives(*sys.argv[2:])
    elif command == "baseline" and len(sys.argv) == 7:
        baseline(*sys.argv[2:])
    elif command == "native" and len(sys.argv) == 6:
        native(*sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
