#!/usr/bin/python3
"""Repositories for the update worker's tests, and a server for them.

  repo_fixture.py make  OUT   writes one repository per case below OUT/cases/
  repo_fixture.py serve OUT   serves each case on its own loopback port, in the
                              background; OUT/ports.txt lists "case port"
  repo_fixture.py stop  OUT   ends the server
  repo_fixture.py publish PRODUCT REPO [7Z_DLL]
                              writes PRODUCT (every file below it) into REPO
                              as the installer reads it, below upload/ZOLMAR/
  repo_fixture.py sign REPO KEY VERSION EXPIRES_IN_SECONDS
                              signs REPO's list with KEY (PEM) and writes its
                              timestamp: VERSION, expiring that many seconds
                              from now (negative: already expired)

Lists are written with python3-msgpack, archives with Debian's 7zz, and remote
names with a Base64 codec of this script's own, so the worker is checked
against writers other than ours. Every request is logged to OUT/cases/<case>.log
("GET <path>" lines) so tests can tell what was fetched.
"""
import base64
import hashlib
import http.server
import os
import random
import shutil
import signal
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time

import msgpack

REPO_PATH = "upload/ZOLMAR"
IDLE_LIMIT_SECONDS = 900  # the server ends by itself after this long unused


def remote_name(relative_path):
    """The repository's name of a relative path: Base64 of its UTF-8 bytes in
    one line, with "/", "+" and "=" written "_", ")" and "("."""
    data = relative_path.encode("utf-8")
    text = base64.b64encode(data).decode("ascii")
    return text.replace("/", "_").replace("+", ")").replace("=", "(")


def md5(data):
    return hashlib.md5(data).hexdigest()


def make_archive(repo, relative_path, content, archive_bytes=None, stored=False):
    """Stores `content` as a 7z archive holding one file named like the last
    component of `relative_path`, under the path's remote name; `stored`:
    without compression (-mx0)."""
    target = os.path.join(repo, remote_name(relative_path))
    if archive_bytes is not None:
        with open(target, "wb") as f:
            f.write(archive_bytes)
        return
    with tempfile.TemporaryDirectory() as staging:
        name = relative_path.split("\\")[-1]
        with open(os.path.join(staging, name), "wb") as f:
            f.write(content)
        level = ["-mx0"] if stored else []
        subprocess.run(["7zz", "a", "-bd", "-bso0", "-bsp0", *level, "out.7z", name],
                       cwd=staging, check=True)
        shutil.move(os.path.join(staging, "out.7z"), target)


def write_list(repo, document):
    data = msgpack.packb(document, use_bin_type=True)
    with open(os.path.join(repo, remote_name("log\\files.msgpack")), "wb") as f:
        f.write(data)
    return data


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def raw_patch(old, new):
    """A raw binary patch (VRNLDIFF, one block) that makes `new` from `old`:
    their common start and end taken from the old file, the middle as extra
    bytes. Made here, not by the maker, so the applier is checked against a
    writer of its own."""
    prefix = 0
    while prefix < min(len(old), len(new)) and old[prefix] == new[prefix]:
        prefix += 1
    suffix = 0
    while suffix < min(len(old), len(new)) - prefix and old[-1 - suffix] == new[-1 - suffix]:
        suffix += 1
    middle = new[prefix:len(new) - suffix]
    steps = []  # (seek, add, copy)
    if prefix or middle:
        steps.append((0, prefix, len(middle)))
    if suffix:
        steps.append((len(old) - suffix - prefix, suffix, 0))
    control = b""
    for seek, add, copy in steps:
        zigzag = 2 * seek if seek >= 0 else -2 * seek - 1
        control += varint(zigzag) + varint(add) + varint(copy)
    diff = bytes(prefix + suffix)  # old + 0: the same bytes
    header = b"VRNLDIFF" + struct.pack("<IQQ", 1, len(old), len(new)) + \
        hashlib.sha256(old).digest() + hashlib.sha256(new).digest() + \
        struct.pack("<QQQ", len(control), len(diff), len(middle))
    body = b""
    if steps:
        body = varint(len(control)) + varint(len(middle)) + control + middle + diff
    return header + body


def patch_archive(raw):
    """A patch archive: one item, "patch", holding the raw patch."""
    with tempfile.TemporaryDirectory() as staging:
        with open(os.path.join(staging, "patch"), "wb") as f:
            f.write(raw)
        subprocess.run(["7zz", "a", "-bd", "-bso0", "-bsp0", "out.7z", "patch"],
                       cwd=staging, check=True)
        with open(os.path.join(staging, "out.7z"), "rb") as f:
            return f.read()


def sign_bytes(data, key_path):
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key_path],
                         input=data, check=True, capture_output=True).stdout
    return der_to_r_s(der)


def write_packs(repo, files, list_bytes, older=(), key_path=None, patch_bytes=None,
                damage_archive=None, alter_index=None):
    """The packs and index of a list (packs/ below `repo`): the archive pack
    of every listed file's own archive in list order, and a patch from each
    version in `older` (dicts path -> content) of every changed file. With
    `key_path` the index is signed. `patch_bytes` maps (old, new) content
    pairs to raw patch bytes of a caller's own; `damage_archive` names a path
    whose bytes in the archive pack are changed after its digest was taken;
    `alter_index` changes the index's bytes before they are signed and
    written."""
    packs = os.path.join(repo, "packs")
    os.makedirs(packs, exist_ok=True)
    archive_pack = b""
    archive_records = []
    for path, content in files.items():
        with open(os.path.join(repo, remote_name(path)), "rb") as f:
            archive = f.read()
        archive_records.append((bytes.fromhex(md5(content)), len(archive_pack), len(archive),
                                hashlib.sha256(archive).digest()))
        if path == damage_archive:
            archive = archive[:-1] + bytes([archive[-1] ^ 0xFF])
        archive_pack += archive
    patches = {}
    for version in older:
        for path, content in files.items():
            old = version.get(path)
            if old is None or old == content:
                continue
            key = (bytes.fromhex(md5(old)), bytes.fromhex(md5(content)))
            raw = (patch_bytes or {}).get((old, content)) or raw_patch(old, content)
            patches[key] = patch_archive(raw)
    patch_pack = b""
    patch_records = []
    for key in sorted(patches):
        data = patches[key]
        patch_records.append(key + (len(patch_pack), len(data), hashlib.sha256(data).digest()))
        patch_pack += data

    def pack_name(data):
        return hashlib.sha256(data).hexdigest() + ".pack"
    with open(os.path.join(packs, pack_name(archive_pack)), "wb") as f:
        f.write(archive_pack)
    if patch_pack:
        with open(os.path.join(packs, pack_name(patch_pack)), "wb") as f:
            f.write(patch_pack)
    index = b"VRNLPIDX" + struct.pack("<II", 1, 1 if key_path else 0)
    index += hashlib.sha256(list_bytes).digest()
    index += hashlib.sha256(archive_pack).digest() + struct.pack("<Q", len(archive_pack))
    index += (hashlib.sha256(patch_pack).digest() if patch_pack else bytes(32)) + \
        struct.pack("<Q", len(patch_pack))
    index += struct.pack("<II", len(archive_records), len(patch_records))
    for digest, offset, size, sha in archive_records:
        index += digest + struct.pack("<QQ", offset, size) + sha
    for old, new, offset, size, sha in patch_records:
        index += old + new + struct.pack("<QQ", offset, size) + sha
    if alter_index:
        index = alter_index(index)
    if key_path:
        index += sign_bytes(index, key_path)
    with open(os.path.join(packs, hashlib.sha256(list_bytes).hexdigest() + ".index"), "wb") as f:
        f.write(index)


# Product files by version: relative path -> content.
V1 = {
    "Zolmar.exe": b"MZ program v1" * 100,
    "zolmar64.dll": b"component 64 v1",
    "zolmar32.dll": b"component 32 v1",
    "图片\\标志.png": b"\x89PNG picture",
    "data\\深\\层\\readme.txt": b"nested text v1\r\n",
    "empty.dat": b"",
}
V2 = dict(V1)
V2["data\\深\\层\\readme.txt"] = b"nested text v2, changed\r\n"
# The release the packs' cases serve: the program and the text changed again,
# and one file added.
V3 = dict(V2)
V3["Zolmar.exe"] = b"MZ program v3" * 100 + b" and a tail"
V3["data\\深\\层\\readme.txt"] = b"nested text v3, changed again\r\n"
V3["新\\文件.txt"] = b"new in v3"
# An update of release 1 that changes every file, drops one and adds two, the
# last of them in a new folder: a switch of many steps. "v4missing" serves it
# without the last file's archive.
V4 = {p: c + b" v4" for p, c in V1.items() if p != "zolmar32.dll"}
V4["新\\加.txt"] = b"added in v4"
V4["新\\最后\\末.txt"] = b"last in v4"


def make_key(path):
    """A new P-256 private key in PEM, and its DER SubjectPublicKeyInfo."""
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout",
                    "-out", path], check=True, capture_output=True)
    return subprocess.run(["openssl", "ec", "-in", path, "-pubout", "-outform", "DER"],
                          check=True, capture_output=True).stdout


def der_to_r_s(der):
    """OpenSSL's DER ECDSA signature (SEQUENCE of two INTEGERs) as r||s."""
    assert der[0] == 0x30
    pos = 2
    parts = []
    for _ in range(2):
        assert der[pos] == 0x02
        length = der[pos + 1]
        value = der[pos + 2:pos + 2 + length].lstrip(b"\0")
        parts.append(value.rjust(32, b"\0"))
        pos += 2 + length
    return b"".join(parts)


def signed_list(files, published, key_path):
    """The bytes of a signed list: files, published, then the signature of
    every byte before the key "signature"."""
    head = b"\x83" + msgpack.packb("files") + msgpack.packb(files) + \
        msgpack.packb("published") + msgpack.packb(published)
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key_path],
                         input=head, check=True, capture_output=True).stdout
    return head + b"\xa9signature\xc4\x40" + der_to_r_s(der)


def timestamp_bytes(list_bytes, version, key_path, expires=None, rotation=None):
    """The list's timestamp, written here by its layout: the list's SHA-256,
    the version, the expiry (30 days from now unless given), optionally a key
    rotation (number, new key's DER, backup key's path) signed by the backup
    key, then the signature of every byte before it."""
    if expires is None:
        expires = int(time.time()) + 30 * 86400
    head = b"VRNLTIME" + struct.pack("<II", 1, 1 if rotation else 0) + \
        hashlib.sha256(list_bytes).digest() + struct.pack("<QQ", version, expires)
    if rotation:
        number, key_der, backup_path = rotation
        message = b"VRNLROTN" + struct.pack("<Q", number) + key_der
        head += struct.pack("<Q", number) + key_der + sign_bytes(message, backup_path)
    return head + sign_bytes(head, key_path)


def write_timestamp(repo, list_bytes, version, key_path, **kwargs):
    with open(os.path.join(repo, remote_name("log\\files.timestamp")), "wb") as f:
        f.write(timestamp_bytes(list_bytes, version, key_path, **kwargs))


def write_list_bytes(repo, data):
    with open(os.path.join(repo, remote_name("log\\files.msgpack")), "wb") as f:
        f.write(data)


def files_map(files, upper=False):
    return {p: (md5(c).upper() if upper else md5(c)) for p, c in files.items()}


def make_cases(out):
    cases = os.path.join(out, "cases")
    shutil.rmtree(cases, ignore_errors=True)

    def repo(case):
        path = os.path.join(cases, case, REPO_PATH)
        os.makedirs(path)
        return path

    for case, files in (("v1", V1), ("v2", V2)):
        r = repo(case)
        for p, c in files.items():
            make_archive(r, p, c)
        write_list(r, {"product": "Zolmar", "files": files_map(files)})

    # Release 3 with packs: its archives in one pack, and patches to it from
    # releases 1 and 2 in the other. Variants: signed (by the installer's key,
    # the index too, or the index by another key), a patch that does not
    # make its file, an archive damaged inside the pack, a server that
    # ignores ranges.
    key = os.path.join(out, "list_key.pem")
    other_key = os.path.join(out, "other_key.pem")

    def release3(case, signer, **packs):
        """Release 3 in `case`: its archives, its list (signed by `signer`,
        with a timestamp, when given) and its packs as `packs` says."""
        r = repo(case)
        for p, c in V3.items():
            make_archive(r, p, c)
        if signer:
            list_bytes = signed_list(files_map(V3), 4000, signer)
            write_list_bytes(r, list_bytes)
            write_timestamp(r, list_bytes, 5, key)
        else:
            list_bytes = write_list(r, {"files": files_map(V3)})
        write_packs(r, V3, list_bytes, older=(V1, V2), **packs)

    with open(os.path.join(out, "list_key.der"), "wb") as f:
        f.write(make_key(key))
    make_key(other_key)
    readme = "data\\深\\层\\readme.txt"
    for case, signer, index_signer, patches, damaged in (
            ("packs3", None, None, None, None),
            ("packs3-norange", None, None, None, None),
            ("packs3signed", key, key, None, None),
            ("packs3otherkey", key, other_key, None, None),
            ("packs3badpatch", None, None, {(V2[readme], V3[readme]): b"not a patch"}, None),
            ("packs3badrange", None, None, None, "新\\文件.txt"),
            ("packs3-bogus206", None, None, None, None)):
        release3(case, signer, key_path=index_signer, patch_bytes=patches,
                 damage_archive=damaged)

    # Release 3 with an index that a run refuses, for what it says of why:
    # cut short, made for another list, one archive record not the list's
    # digest (its third entry's), and in keyed builds, one without a
    # signature.
    def another_list(index):
        return index[:16] + hashlib.sha256(b"another list").digest() + index[48:]

    def third_digest(index):
        at = 136 + 2 * 64
        return index[:at] + bytes(16) + index[at + 16:]
    for case, signer, alter in (
            ("packs3cutindex", None, lambda index: index[:100]),
            ("packs3anotherlist", None, another_list),
            ("packs3otherdigest", None, third_digest),
            ("packs3unsignedindex", key, None)):
        release3(case, signer, alter_index=alter)

    # Signed lists: by the installer's key (key.der is what a keyed build
    # carries) and by another one, made above; each with a timestamp that
    # names it, signed by the installer's key.
    signed = {}
    for case, files, published, version in (("signed1", V1, 1000, 1), ("signed2", V2, 2000, 2)):
        r = repo(case)
        for p, c in files.items():
            make_archive(r, p, c)
        signed[case] = signed_list(files_map(files), published, key)
        write_list_bytes(r, signed[case])
        write_timestamp(r, signed[case], version, key)
    good = signed_list(files_map(V1), 3000, key)
    tampered = good.replace(md5(V1["Zolmar.exe"]).encode(), md5(b"evil").encode())
    for case, data in (("otherkey", signed_list(files_map(V1), 3000, other_key)),
                       ("tampered", tampered),
                       ("appended", good + b"\x00"),
                       ("cutshort", good[:-1]),
                       ("unsignedts", msgpack.packb({"files": files_map(V1)})),
                       # Older than signed2, with a newer timestamp.
                       ("oldlist", signed["signed1"])):
        r = repo(case)
        for p, c in V1.items():
            make_archive(r, p, c)
        write_list_bytes(r, data)
        write_timestamp(r, data, 5, key)

    # Signed by the installer's key, but not in the signed shape: a negative
    # time, a time as text, the entries in another order.
    def signed_bytes(head):
        der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key],
                             input=head, check=True, capture_output=True).stdout
        return head + b"\xa9signature\xc4\x40" + der_to_r_s(der)
    files_bytes = msgpack.packb(files_map(V1))
    for case, head in (
            ("signedneg", b"\x83" + msgpack.packb("files") + files_bytes +
             msgpack.packb("published") + msgpack.packb(-1)),
            ("signedtext", b"\x83" + msgpack.packb("files") + files_bytes +
             msgpack.packb("published") + msgpack.packb("3000")),
            ("signedorder", b"\x83" + msgpack.packb("published") + msgpack.packb(3000) +
             msgpack.packb("files") + files_bytes)):
        r = repo(case)
        for p, c in V1.items():
            make_archive(r, p, c)
        data = signed_bytes(head)
        write_list_bytes(r, data)
        write_timestamp(r, data, 5, key)

    # The timestamp's cases, after signed1 (version 1) and signed2 (2):
    # signed2's very list refreshed (3); a newer list whose timestamp has
    # expired (4); a list that is not the one its timestamp names; a
    # timestamp by another key; ones that are no timestamp (too large, too);
    # none at all.
    later = signed_list(files_map(V1), 2500, key)
    for case, data, stamp in (
            ("refreshed", signed["signed2"], timestamp_bytes(signed["signed2"], 3, key)),
            ("expired", later,
             timestamp_bytes(later, 4, key, expires=int(time.time()) - 86400)),
            ("mismatch", later, timestamp_bytes(signed["signed2"], 4, key)),
            ("tsotherkey", later, timestamp_bytes(later, 4, other_key)),
            ("tsgarbage", later, b"VRNLTIME" + bytes(120)),
            ("tsrandom", later, random.Random(10).randbytes(10)),
            ("tslarge", later, bytes(1 << 20)),
            # Its timestamp is a 503 whose body drips (Handler.drip_refusal).
            ("tsdrip", later, None),
            ("notimestamp", later, None)):
        r = repo(case)
        for p, c in V1.items():
            make_archive(r, p, c)
        write_list_bytes(r, data)
        if stamp is not None:
            with open(os.path.join(r, remote_name("log\\files.timestamp")), "wb") as f:
                f.write(stamp)

    # A mirror that stopped syncing (its timestamp expired) and one that did
    # not, serving the same list.
    for case, expires in (("stalemirror", int(time.time()) - 3600), ("freshmirror", None)):
        r = repo(case)
        for p, c in V1.items():
            make_archive(r, p, c)
        write_list_bytes(r, signed["signed1"])
        write_timestamp(r, signed["signed1"], 1, key, expires=expires)

    # A change of the maker's daily key. The installer carries the daily key
    # (list_key) and the backup key. rot1: the backup key signs the list and
    # a timestamp naming the new daily key; rot2: the new key signs, its
    # timestamp carries the rotation on; rotold: the old daily key signs
    # alone; rotoldlist: a timestamp of the new key with a list of the old.
    backup_key = os.path.join(out, "backup_key.pem")
    new_key = os.path.join(out, "new_key.pem")
    with open(os.path.join(out, "backup_key.der"), "wb") as f:
        f.write(make_key(backup_key))
    new_der = make_key(new_key)
    rotation = (1, new_der, backup_key)
    for case, files, published, list_signer, version, stamp_signer, carried in (
            ("rot1", V2, 2000, backup_key, 2, backup_key, rotation),
            ("rot2", V1, 3000, new_key, 3, new_key, rotation),
            ("rotold", V2, 4000, key, 4, key, None),
            ("rotoldlist", V2, 4000, key, 4, new_key, rotation)):
        r = repo(case)
        for p, c in files.items():
            make_archive(r, p, c)
        data = signed_list(files_map(files), published, list_signer)
        write_list_bytes(r, data)
        write_timestamp(r, data, version, stamp_signer, rotation=carried)

    # The first entry's file is not the listed one: the run stops there, with
    # the few archives fetched ahead dropped, never the last ones.
    r = repo("badfirst")
    names = ["a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"]
    for name in names:
        make_archive(r, name, name.encode("ascii"))
    listed = {name: md5(name.encode("ascii")) for name in names}
    listed["a.txt"] = md5(b"not a")
    write_list(r, {"files": listed})

    # A file deep in folders is not the listed one, with others unpacked
    # beside it: the run stops there and leaves no temporary file.
    r = repo("deepbad")
    deep = {"a\\first.txt": b"first", "a\\b\\bad.txt": b"bad", "a\\b\\c.txt": b"c",
            "a\\d.txt": b"d"}
    for p, c in deep.items():
        make_archive(r, p, c)
    listed = files_map(deep)
    listed["a\\b\\bad.txt"] = md5(b"not bad")
    write_list(r, {"files": listed})

    # An archive larger than the run keeps in memory (2 MiB): random bytes,
    # which 7-Zip stores as they are.
    r = repo("spilled")
    spilled = {"small.txt": b"small", "data\\big.bin": random.Random(5).randbytes(5 << 20)}
    for p, c in spilled.items():
        make_archive(r, p, c)
    assert os.path.getsize(os.path.join(r, remote_name("data\\big.bin"))) > 4 << 20
    write_list(r, {"files": files_map(spilled)})

    # A short file name at the end of a long path (181 bytes): in an install
    # folder of 77 characters its target has 258, one under what Windows
    # takes without the long-path prefix, while a temporary name beside it
    # would not fit.
    r = repo("nearmax")
    near = {"p" * 100 + "\\" + "q" * 78 + "\\a": b"a at the end of a long path"}
    assert [len(p) for p in near] == [181]
    for p, c in near.items():
        make_archive(r, p, c)
    write_list(r, {"files": files_map(near)})

    write_list(repo("empty"), {"files": {}})
    write_list(repo("nofiles"), {"Files": {"a.txt": md5(b"a")}})
    repo("nolist")

    for case, files in (("v4", V4), ("v4missing", V4)):
        r = repo(case)
        for p, c in files.items():
            if case != "v4missing" or p != "新\\最后\\末.txt":
                make_archive(r, p, c)
        write_list(r, {"product": "Zolmar", "files": files_map(files)})

    r = repo("archive404")
    make_archive(r, "first.txt", b"first")
    write_list(r, {"files": {"first.txt": md5(b"first"), "missing.txt": md5(b"m")}})

    r = repo("uppercase")
    make_archive(r, "Zolmar.exe", V1["Zolmar.exe"])
    write_list(r, {"files": files_map({"Zolmar.exe": V1["Zolmar.exe"]}, upper=True)})

    r = repo("samename")
    make_archive(r, "a\\x.dll", b"x in a")
    make_archive(r, "b\\x.dll", b"x in b")
    write_list(r, {"files": {"a\\x.dll": md5(b"x in a"), "b\\x.dll": md5(b"x in b")}})

    r = repo("notarchive")
    make_archive(r, "page.dll", b"", archive_bytes=b"<html>not found</html>")
    write_list(r, {"files": {"page.dll": md5(b"page")}})

    # Listed with the digest of no bytes, served as no archive at all: the
    # unpacking fails and the installed file stays as it is.
    r = repo("emptygarbage")
    make_archive(r, "keep.txt", b"", archive_bytes=b"<html>not an archive</html>")
    write_list(r, {"files": {"keep.txt": md5(b"")}})

    # Lists the installer cannot place faithfully: each is refused before
    # any archive is fetched (every archive is there, so a fetch would pass).
    refused = {
        "casepair": {"Readme.txt": b"upper", "readme.txt": b"lower"},
        "libname": {"a.txt": b"a", "7z.dll": b"not the library"},
        "device": {"a.txt": b"a", "aux.txt": b"device"},
        "workfile": {"a.txt": b"a", "log\\files.msgpack": b"not a list"},
        "trailingdot": {"a.txt": b"a", "name.": b"dot"},
    }
    for case, files in refused.items():
        r = repo(case)
        for p, c in files.items():
            make_archive(r, p, c)
        write_list(r, {"files": files_map(files)})
    # A product may ship its own installer.
    r = repo("ownsetup")
    make_archive(r, "VarneloSetup.exe", b"MZ setup")
    write_list(r, {"files": {"VarneloSetup.exe": md5(b"MZ setup")}})

    # An archive served slowly (Handler.SLOW_CASES), for a run stopped while
    # its transfer goes.
    r = repo("slow")
    content = random.Random(7).randbytes(2 << 20)
    make_archive(r, "slow.bin", content)
    write_list(r, {"files": {"slow.bin": md5(content)}})

    r = repo("badpath")
    make_archive(r, "ok.txt", b"ok")
    make_archive(r, "..\\evil.dll", b"evil")
    write_list(r, {"files": {"ok.txt": md5(b"ok"), "..\\evil.dll": md5(b"evil")}})

    # 57, 120 and 180 UTF-8 bytes: names that once needed line breaks.
    long_paths = ["长" * 19, "长" * 38 + "\\a.txt", "长" * 60]
    assert [len(p.encode("utf-8")) for p in long_paths] == [57, 120, 180], long_paths
    r = repo("longname")
    files = {p: b"long " + p.encode("utf-8") for p in long_paths}
    for p, c in files.items():
        make_archive(r, p, c)
    write_list(r, {"files": {p: md5(c) for p, c in files.items()}})

    # Keys that are no paths: each stops the run before anything is fetched.
    for case, key in (("emptykey", ""), ("nilkey", None), ("intkey", 7)):
        r = repo(case)
        write_list(r, {"files": {key: md5(b"x")}})

    r = repo("filesint")
    write_list(r, {"files": 5})

    # A digest that is no text (an integer, or the digest's bytes) after one
    # that is: the whole list is refused, naming the entry.
    for case, value in (("intvalue", 5), ("binvalue", bytes.fromhex(md5(b"x")))):
        r = repo(case)
        write_list(r, {"files": {"a.txt": md5(b"a"), "图\\b.txt": value}})

    # An archive that holds the listed file among many others: only the
    # listed one is unpacked.
    r = repo("manyitems")
    with tempfile.TemporaryDirectory() as staging:
        names = ["wanted.txt"] + ["extra%03d.bin" % i for i in range(200)]
        for n in names:
            with open(os.path.join(staging, n), "wb") as f:
                f.write(n.encode("ascii") * 10)
        subprocess.run(["7zz", "a", "-bd", "-bso0", "-bsp0", "out.7z"] + names,
                       cwd=staging, check=True)
        shutil.move(os.path.join(staging, "out.7z"), os.path.join(r, remote_name("wanted.txt")))
    write_list(r, {"files": {"wanted.txt": md5(b"wanted.txt" * 10)}})

    r = repo("garbled")
    with open(os.path.join(r, remote_name("log\\files.msgpack")), "wb") as f:
        f.write(b"\x81\xa5files\x81\xa1a\xc1")

    # 7z.dll served for a program whose own copy is damaged: the package's
    # DLL of the tested bitness (VARNELO_TEST_7Z_DLL), and the same with one
    # byte changed. Their lists are empty, so a run ends right after the
    # library is in place.
    dll = os.environ.get("VARNELO_TEST_7Z_DLL")
    if dll:
        with open(dll, "rb") as f:
            good = f.read()
        bad = bytearray(good)
        bad[len(bad) // 2] ^= 0xFF
        for case, data in (("library", good), ("badlibrary", bytes(bad))):
            r = repo(case)
            with open(os.path.join(r, "7z.dll"), "wb") as f:
                f.write(data)
            write_list(r, {"files": {}})

    # A repository for a flaky link (served by tests/http_test_server.py with
    # fault rules, as a main host and as its mirror): the product of version
    # 1, one archive of 3 MiB of random bytes stored as they are, so that a
    # cut transfer leaves a part worth continuing, and 7z.dll when known.
    r = repo("flaky")
    for p, c in V1.items():
        make_archive(r, p, c)
    flaky_big = random.Random(33).randbytes(3 << 20)
    make_archive(r, "big.bin", flaky_big, stored=True)
    flaky_files = dict(V1, **{"big.bin": flaky_big})
    write_list(r, {"product": "Zolmar", "files": files_map(flaky_files)})
    if dll:
        shutil.copyfile(dll, os.path.join(r, "7z.dll"))

    # One file of 40 MiB, more than a volume of 96 MiB keeps free above the
    # installer's reserve of 64 MiB: zeros, whose small archive is fetched and
    # whose unpacking must stop; random bytes stored as they are, whose
    # archive's fetch must stop.
    big = 40 << 20
    r = repo("bigzeros")
    make_archive(r, "big.bin", bytes(big))
    write_list(r, {"files": {"big.bin": md5(bytes(big))}})
    r = repo("bigrandom")
    content = random.Random(96).randbytes(big)
    make_archive(r, "big.bin", content, stored=True)
    write_list(r, {"files": {"big.bin": md5(content)}})


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Cases whose archives trickle: 4 KiB every 0.1 s.
    SLOW_CASES = ("slow",)

    def do_GET(self):
        self.server.touch()
        with open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write("GET " + self.path + "\n")
        case = os.path.basename(self.server.root)
        if case == "tsdrip" and self.path.endswith(remote_name("log\\files.timestamp")):
            self.drip_refusal()
            return
        path = os.path.join(self.server.root, self.path.lstrip("/"))
        if not os.path.isfile(path):
            body = b"<html>404</html>"
            self.send_response(404, "Not Found")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(path, "rb") as f:
            body = f.read()
        if self.answer_range(body):
            return
        self.send_response(200, "OK")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        slow = os.path.basename(self.server.root) in self.SLOW_CASES and \
            not self.path.endswith(remote_name("log\\files.msgpack"))
        if not slow:
            self.wfile.write(body)
            return
        for at in range(0, len(body), 4096):
            try:
                self.wfile.write(body[at:at + 4096])
                self.wfile.flush()
            except OSError:
                return  # the client went away
            time.sleep(0.1)

    def drip_refusal(self):
        """A 503 whose body of 1,000,000 bytes comes a byte every 0.5 s: each
        byte within any read time-out, the whole never."""
        self.send_response(503, "Service Unavailable")
        self.send_header("Content-Length", "1000000")
        self.end_headers()
        for _ in range(1000000):
            try:
                self.wfile.write(b"x")
                self.wfile.flush()
            except OSError:
                return  # the client went away
            time.sleep(0.5)

    def endless_partial_answer(self, body):
        """A 206 for bytes nobody asked for (past the resource's end as
        served), without end, as fast as the client takes it."""
        self.send_response(206, "Partial Content")
        self.send_header("Content-Range", "bytes %d-%d/%d" % (len(body), len(body) + (1 << 40),
                                                             len(body) + (1 << 40) + 1))
        self.send_header("Connection", "close")
        self.end_headers()
        chunk = bytes(64 * 1024)
        for _ in range((1 << 30) // len(chunk)):  # 1 GiB: a test that hangs still ends
            try:
                self.wfile.write(chunk)
            except OSError:
                return  # the client went away
        self.close_connection = True

    def answer_range(self, body):
        """Range requests as a static server answers them: one range with 206
        and its Content-Range, several with 206 multipart/byteranges. Cases
        named "...-norange" ignore ranges (200, the whole body); "...-bogus206"
        answer bytes that were not asked, without end. True when answered."""
        value = self.headers.get("Range")
        case = os.path.basename(self.server.root)
        if not value or not value.startswith("bytes=") or case.endswith("-norange"):
            return False
        if case.endswith("-bogus206"):
            self.endless_partial_answer(body)
            return True
        ranges = []
        for spec in value[len("bytes="):].split(","):
            first, _, last = spec.strip().partition("-")
            if not first.isdigit() or not last.isdigit():
                return False
            first, last = int(first), min(int(last), len(body) - 1)
            if first > last:
                return False
            ranges.append((first, last))
        if len(ranges) == 1:
            first, last = ranges[0]
            self.send_response(206, "Partial Content")
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(body)))
            self.send_header("Content-Length", str(last - first + 1))
            self.end_headers()
            self.wfile.write(body[first:last + 1])
            return True
        boundary = "varnelo_test_boundary"
        parts = b""
        for first, last in ranges:
            parts += ("\r\n--%s\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Range: bytes %d-%d/%d\r\n\r\n" %
                      (boundary, first, last, len(body))).encode("ascii")
            parts += body[first:last + 1]
        parts += ("\r\n--%s--\r\n" % boundary).encode("ascii")
        self.send_response(206, "Partial Content")
        self.send_header("Content-Type", "multipart/byteranges; boundary=" + boundary)
        self.send_header("Content-Length", str(len(parts)))
        self.end_headers()
        self.wfile.write(parts)
        return True

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def touch(self):
        self.owner.last_use = time.time()


def serve(out):
    cases = sorted(os.listdir(os.path.join(out, "cases")))
    cases = [c for c in cases if os.path.isdir(os.path.join(out, "cases", c))]
    if os.fork() > 0:
        # Parent: wait until the ports are written.
        for _ in range(200):
            if os.path.exists(os.path.join(out, "ports.txt")):
                return
            time.sleep(0.05)
        sys.exit("server did not start")
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)

    class Owner:
        last_use = time.time()

    lines = []
    for case in cases:
        server = Server(("127.0.0.1", 0), Handler)
        server.owner = Owner
        server.root = os.path.join(out, "cases", case)
        server.log_path = os.path.join(out, "cases", case + ".log")
        open(server.log_path, "w").close()
        threading.Thread(target=server.serve_forever, daemon=True).start()
        lines.append(f"{case} {server.server_address[1]}\n")
    with open(os.path.join(out, "server.pid"), "w") as f:
        f.write(str(os.getpid()))
    tmp = os.path.join(out, "ports.txt.tmp")
    with open(tmp, "w") as f:
        f.writelines(lines)
    os.rename(tmp, os.path.join(out, "ports.txt"))
    while time.time() - Owner.last_use < IDLE_LIMIT_SECONDS:
        time.sleep(1)
    os._exit(0)


def stop(out):
    try:
        with open(os.path.join(out, "server.pid")) as f:
            os.kill(int(f.read()), signal.SIGTERM)
    except (OSError, ValueError):
        pass
    for name in ("server.pid", "ports.txt"):
        try:
            os.remove(os.path.join(out, name))
        except OSError:
            pass


def publish(product, repo, seven_zip_dll=None):
    target = os.path.join(repo, REPO_PATH)
    os.makedirs(target, exist_ok=True)
    files = {}
    for folder, _, names in os.walk(product):
        for name in names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, product).replace(os.sep, "\\")
            with open(path, "rb") as f:
                files[relative] = f.read()
    for relative in sorted(files):
        make_archive(target, relative, files[relative])
    if seven_zip_dll:
        shutil.copyfile(seven_zip_dll, os.path.join(target, "7z.dll"))
    write_list(target, {"files": {p: md5(files[p]) for p in sorted(files)}})


def sign(repo, key_path, version, expires_in):
    """Signs the list of the repository REPO as a keyed installer takes it,
    published now, and writes its timestamp."""
    target = os.path.join(repo, REPO_PATH)
    with open(os.path.join(target, remote_name("log\\files.msgpack")), "rb") as f:
        files = msgpack.unpackb(f.read())["files"]
    data = signed_list(files, int(time.time()), key_path)
    write_list_bytes(target, data)
    write_timestamp(target, data, version, key_path, expires=int(time.time()) + expires_in)


if __name__ == "__main__":
    mode, out = sys.argv[1], sys.argv[2]
    if mode == "publish":
        publish(out, sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    elif mode == "sign":
        sign(out, sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif mode == "make":
        stop(out)
        make_cases(out)
    elif mode == "serve":
        stop(out)
        serve(out)
    elif mode == "stop":
        stop(out)
    else:
        sys.exit("usage: repo_fixture.py make|serve|stop OUT, publish PRODUCT REPO [7Z_DLL], "
                 "sign REPO KEY VERSION EXPIRES_IN_SECONDS")
