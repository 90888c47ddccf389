#!/usr/bin/env python3
"""End-to-end tests of varnelo-publish.

Publishes small product trees and reads the result back independently: the
file list with python3-msgpack, every archive with 7zz, the pack index with
struct by the layout of format/pack_index.h, raw patches by the layout of
format/binary_patch_format.h, signatures with the openssl command line. Run
by CTest:
    publish_test.py --tool PATH/varnelo-publish --work SCRATCH_DIR
"""

import argparse
import base64
import hashlib
import os
import random
import shutil
import subprocess
import stat
import struct
import sys
import tempfile
import time
import unittest

import msgpack

TOOL = None
WORK = None
SERVED = os.path.join("upload", "ZOLMAR")
SEVEN_ZIP_ENV = dict(os.environ, LC_ALL="C.UTF-8")


def remote_name(relative_path):
    """The repository's name for a relative path (backslash-separated)."""
    data = relative_path.encode("utf-8")
    encoded = base64.b64encode(data).decode("ascii")  # one line, however long
    return encoded.replace("/", "_").replace("+", ")").replace("=", "(")


LIST_NAME = remote_name("log\\files.msgpack")
SIGNATURE_HEADER = b"\xa9signature\xc4\x40"
PACKS = "packs"
PRIVATE = ".varnelo-publish"
# The pack index (format/pack_index.h), little-endian: magic, version, flags,
# the list's SHA-256, the archive pack's SHA-256 and size, the patch pack's,
# the two counts; then the records.
INDEX_HEADER = struct.Struct("<8sII32s32sQ32sQII")
ARCHIVE_RECORD = struct.Struct("<16sQQ32s")
PATCH_RECORD = struct.Struct("<16s16sQQ32s")
# The raw patch's header (format/binary_patch_format.h) up to both digests.
PATCH_HEADER = struct.Struct("<8sIQQ32s32s")
# The list's timestamp (format/list_timestamp.h), little-endian: magic,
# format, flags, the list's SHA-256, version, expiry; then, with flag 1, the
# key rotation (number, the key's DER, the backup key's signature); then the
# 64-byte signature over everything before it.
TIMESTAMP_NAME = remote_name("log\\files.timestamp")
TIMESTAMP_HEADER = struct.Struct("<8sII32sQQ")
KEY_ROTATION = struct.Struct("<Q91s64s")
DAY = 86400


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


def der_integer(value):
    """A DER INTEGER of the unsigned big-endian bytes `value`."""
    value = value.lstrip(b"\x00") or b"\x00"
    if value[0] & 0x80:
        value = b"\x00" + value
    return b"\x02" + bytes([len(value)]) + value


def der_signature(r_s):
    """The r then s of a list signature as the DER SEQUENCE OpenSSL takes."""
    body = der_integer(r_s[:32]) + der_integer(r_s[32:])
    return b"\x30" + bytes([len(body)]) + body


def public_key_base64(key_file):
    """The key's DER SubjectPublicKeyInfo in Base64, as openssl derives it."""
    return base64.b64encode(openssl("pkey", "-in", key_file, "-pubout", "-outform", "DER")).decode()


def path_key(relative_path):
    """Component by component, by UTF-8 bytes."""
    return [part.encode("utf-8") for part in relative_path.split("\\")]


def write(root, relative_path, data):
    full = os.path.join(root, *relative_path.split("\\"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def snapshot(folder):
    """Every file below `folder`: name -> (inode, mtime, bytes)."""
    result = {}
    for base, _, files in os.walk(folder):
        for name in files:
            full = os.path.join(base, name)
            info = os.stat(full)
            with open(full, "rb") as f:
                result[os.path.relpath(full, folder)] = (info.st_ino, info.st_mtime_ns, f.read())
    return result


def sample_product(root):
    """A product of nested folders, Chinese names, an empty and a large file,
    and names that a command line or a wildcard could misread."""
    rng = random.Random(20240601)
    files = {
        "Zolmar.exe": b"MZ" + rng.randbytes(5000),
        "readme.txt": b"",
        "bin\\zolmar64.dll": rng.randbytes(70000),
        "bin\\zolmar32.dll": rng.randbytes(60000),
        "图片\\标志.png": "中文内容".encode("utf-8"),
        "数据\\子目录\\深层\\大文件.bin": rng.randbytes(4 * 1024 * 1024 + 17),
        "数据\\子目录\\空.txt": b"",
        "docs\\a b (1)_x.txt": b"blanks and brackets",
        "docs\\.hidden": b"dot",
        "docs\\-dash": b"dash",
        "docs\\@list": b"at",
        "docs\\[x]{y}~$!'#%&;=,+^`.txt": b"punctuation",
        # 180 UTF-8 bytes: long paths are one-line remote names too.
        "x\\" + "长" * 59 + "a": b"long",
    }
    for path, data in files.items():
        write(root, path, data)
    return files


class PublishTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=WORK, prefix=self._testMethodName + "-")
        self.product = os.path.join(self.dir, "product")
        self.repo = os.path.join(self.dir, "repo")
        self.served = os.path.join(self.repo, SERVED)
        self.dll = os.path.join(self.dir, "7z.dll")
        with open(self.dll, "wb") as f:
            f.write(b"MZ" + bytes(range(256)) * 8)
        os.makedirs(self.product)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def publish(self, *extra, expect=0, env=None, product=None):
        args = [TOOL, "--product", product or self.product, "--repository", self.repo,
                "--seven-zip-dll", self.dll, *extra]
        run = subprocess.run(args, capture_output=True, env=env)
        stdout = run.stdout.decode("utf-8", "replace")
        stderr = run.stderr.decode("utf-8", "replace")
        self.assertEqual(run.returncode, expect, f"stdout:\n{stdout}\nstderr:\n{stderr}")
        return stdout, stderr

    def read_raw_list(self):
        with open(os.path.join(self.served, LIST_NAME), "rb") as f:
            return f.read()

    def read_list(self):
        raw = self.read_raw_list()
        root = msgpack.unpackb(raw, raw=False, object_pairs_hook=list)
        self.assertEqual([key for key, _ in root], ["files"])
        return raw, root[0][1]

    def verify_signature(self, message, r_s, public_key):
        """Checks with openssl that `r_s` (r then s) signs `message` by
        `public_key` (Base64 DER SPKI)."""
        folder = tempfile.mkdtemp(dir=self.dir, prefix="verify-")
        files = {"message": message, "signature.der": der_signature(r_s),
                 "public.pem": ("-----BEGIN PUBLIC KEY-----\n" + public_key +
                                "\n-----END PUBLIC KEY-----\n").encode()}
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        run = subprocess.run(["openssl", "dgst", "-sha256", "-verify",
                              os.path.join(folder, "public.pem"), "-signature",
                              os.path.join(folder, "signature.der"),
                              os.path.join(folder, "message")], capture_output=True)
        shutil.rmtree(folder)
        return run.returncode == 0 and b"Verified OK" in run.stdout

    def read_signed_list(self, public_key):
        """(published, entries) of a signed list, after checking its form and,
        with openssl, its signature by `public_key` (Base64 DER SPKI)."""
        raw = self.read_raw_list()
        root = msgpack.unpackb(raw, raw=False, object_pairs_hook=list)
        self.assertEqual([key for key, _ in root], ["files", "published", "signature"])
        published, signature = root[1][1], root[2][1]
        self.assertIsInstance(published, int)
        self.assertIsInstance(signature, bytes)
        self.assertEqual(len(signature), 64)
        # The signature is the very end, after its fixed key and header.
        self.assertEqual(raw[-76:], SIGNATURE_HEADER + signature)
        self.assertTrue(self.verify_signature(raw[:-76], signature, public_key))
        return published, root[0][1]

    def new_key(self, name="signing.pem"):
        """A key made by the tool: (path, public key as printed)."""
        path = os.path.join(self.dir, name)
        run = subprocess.run([TOOL, "--new-signing-key", path], capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return path, run.stdout.decode("ascii").strip()

    def unpack(self, archive):
        """The archive's items as {name: bytes}, after checking it holds only
        files at its top level."""
        listing = subprocess.run(["7zz", "l", "-slt", "-ba", archive], capture_output=True,
                                 env=SEVEN_ZIP_ENV, check=True).stdout.decode("utf-8")
        paths = [line[len("Path = "):] for line in listing.splitlines()
                 if line.startswith("Path = ")]
        for path in paths:
            self.assertNotIn("/", path)
            self.assertNotIn("\\", path)
        out = tempfile.mkdtemp(dir=self.dir, prefix="unpacked-")
        subprocess.run(["7zz", "x", "-y", "-bso0", "-bsp0", "-o" + out, archive],
                       env=SEVEN_ZIP_ENV, check=True)
        items = {}
        for name in os.listdir(out):
            full = os.path.join(out, name)
            self.assertTrue(os.path.isfile(full), name)
            with open(full, "rb") as f:
                items[name] = f.read()
        self.assertEqual(sorted(items), sorted(paths))
        shutil.rmtree(out)
        return items

    def check_repository(self, files):
        """The repository serves exactly what the installer reads for `files`."""
        raw, entries = self.read_list()
        self.assertEqual(sorted(path for path, _ in entries), sorted(files))
        for path, md5 in entries:
            self.assertEqual(md5, hashlib.md5(files[path]).hexdigest(), path)
            # A 32-byte string is a str 8, never a fixstr.
            self.assertIn(b"\xd9\x20" + md5.encode("ascii"), raw)
            items = self.unpack(os.path.join(self.served, remote_name(path)))
            self.assertEqual(items, {path.split("\\")[-1]: files[path]}, path)
        with open(os.path.join(self.served, "7z.dll"), "rb") as f, open(self.dll, "rb") as g:
            self.assertEqual(f.read(), g.read())
        expected = {remote_name(p) for p in files} | {LIST_NAME, "7z.dll", PACKS}
        self.assertEqual(set(os.listdir(self.served)), expected)
        self.read_index()
        return entries

    def read_pack(self, digest, size):
        """A pack's bytes, after checking its name is their SHA-256."""
        with open(os.path.join(self.served, PACKS, digest.hex() + ".pack"), "rb") as f:
            data = f.read()
        self.assertEqual((hashlib.sha256(data).digest(), len(data)), (digest, size))
        return data

    def read_items(self, pack, records):
        """The items of `records` (offset, size, SHA-256 last) in `pack`,
        checked to lie end to end, fill the pack, and match their digests."""
        items = []
        at = 0
        for *_, offset, size, digest in records:
            self.assertEqual(offset, at)
            item = pack[offset:offset + size]
            self.assertEqual((len(item), hashlib.sha256(item).digest()), (size, digest))
            self.assertGreater(size, 0)
            items.append(item)
            at += size
        self.assertEqual(at, len(pack))
        return items

    def read_index(self, public_key=None):
        """The index of the served list, read by its layout and checked
        against the list, the per-file archives and both packs: {"archives":
        [(md5 hex, item bytes)] in list order, "patches": {(old md5 hex, new
        md5 hex): item bytes}, "raw": the index's bytes}."""
        list_raw = self.read_raw_list()
        list_sha = hashlib.sha256(list_raw).digest()
        with open(os.path.join(self.served, PACKS, list_sha.hex() + ".index"), "rb") as f:
            raw = f.read()
        (magic, version, flags, index_list_sha, archive_sha, archive_size, patch_sha, patch_size,
         archive_count, patch_count) = INDEX_HEADER.unpack_from(raw)
        self.assertEqual((magic, version, index_list_sha), (b"VRNLPIDX", 1, list_sha))
        end = INDEX_HEADER.size + archive_count * ARCHIVE_RECORD.size + \
            patch_count * PATCH_RECORD.size
        if public_key is None:
            self.assertEqual((flags, len(raw)), (0, end))
        else:
            self.assertEqual((flags, len(raw)), (1, end + 64))
            self.assertTrue(self.verify_signature(raw[:end], raw[end:], public_key))
        archives = [ARCHIVE_RECORD.unpack_from(raw, INDEX_HEADER.size + i * ARCHIVE_RECORD.size)
                    for i in range(archive_count)]
        patches = [PATCH_RECORD.unpack_from(raw, INDEX_HEADER.size +
                                            archive_count * ARCHIVE_RECORD.size +
                                            i * PATCH_RECORD.size)
                   for i in range(patch_count)]

        entries = msgpack.unpackb(list_raw, raw=False, object_pairs_hook=list)[0][1]
        self.assertEqual([r[0].hex() for r in archives], [md5 for _, md5 in entries])
        archive_items = self.read_items(self.read_pack(archive_sha, archive_size), archives)
        for (path, _), item in zip(entries, archive_items):
            with open(os.path.join(self.served, remote_name(path)), "rb") as f:
                self.assertEqual(item, f.read(), path)

        pairs = [(r[0].hex(), r[1].hex()) for r in patches]
        self.assertEqual(pairs, sorted(set(pairs)))
        if patches:
            patch_items = self.read_items(self.read_pack(patch_sha, patch_size), patches)
        else:
            self.assertEqual((patch_sha, patch_size), (bytes(32), 0))
            patch_items = []
        return {"archives": [(r[0].hex(), item) for r, item in zip(archives, archive_items)],
                "patches": dict(zip(pairs, patch_items)), "raw": raw}

    def check_patch(self, item, old, new):
        """A patch pack's item is a 7z archive of one item "patch": a raw
        patch whose header names `old` and `new`, and which makes `new` from
        `old` through the tool's applier."""
        archive = os.path.join(self.dir, "patch-item.7z")
        with open(archive, "wb") as f:
            f.write(item)
        items = self.unpack(archive)
        self.assertEqual(list(items), ["patch"])
        raw = items["patch"]
        magic, version, old_size, new_size, old_sha, new_sha = PATCH_HEADER.unpack_from(raw)
        self.assertEqual((magic, version, old_size, new_size), (b"VRNLDIFF", 1, len(old), len(new)))
        self.assertEqual((old_sha, new_sha),
                         (hashlib.sha256(old).digest(), hashlib.sha256(new).digest()))
        paths = [os.path.join(self.dir, name) for name in ("patch-old", "patch-raw", "patch-out")]
        for path, data in zip(paths, (old, raw)):
            with open(path, "wb") as f:
                f.write(data)
        run = subprocess.run([TOOL, "--apply-patch", *paths], capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(paths[2], "rb") as f:
            self.assertEqual(f.read(), new)
        for path in paths + [archive]:
            os.remove(path)

    def packs_folder(self):
        return set(os.listdir(os.path.join(self.served, PACKS)))

    def private(self, folder):
        return set(os.listdir(os.path.join(self.repo, PRIVATE, folder)))


class Publication(PublishTestCase):
    def test_tree_is_published_as_the_installer_reads_it(self):
        files = sample_product(self.product)
        stdout, stderr = self.publish("--jobs", "3")
        entries = self.check_repository(files)
        paths = [path for path, _ in entries]
        self.assertEqual(paths, sorted(paths, key=path_key))
        self.assertIn(f"archives made: {len(files)}, kept unchanged: 0", stdout)
        self.assertIn(f"publishing: {len(files)}/{len(files)} files", stderr)
        self.assertEqual(remote_name("图片\\标志.png"), "5Zu)54mHXOagh)W_ly5wbmc(")

    def test_archives_keep_the_installers_memory_bound(self):
        # 24 MiB: 7-Zip's own default would take a 32 MiB dictionary, which
        # the installer's unpacking would hold in memory.
        write(self.product, "big.bin", bytes(24 << 20))
        self.publish()
        listing = subprocess.run(
            ["7zz", "l", "-slt", "-ba", os.path.join(self.served, remote_name("big.bin"))],
            capture_output=True, env=SEVEN_ZIP_ENV, check=True).stdout.decode("utf-8")
        self.assertIn("Method = LZMA2:24", listing.splitlines())

    def test_republication_remakes_only_changed_archives(self):
        files = sample_product(self.product)
        self.publish()
        before = snapshot(self.served)

        stdout, _ = self.publish()
        self.assertIn("archives made: 0,", stdout)
        self.assertEqual(snapshot(self.served).keys(), before.keys())
        for name, (inode, mtime, data) in snapshot(self.served).items():
            if name != LIST_NAME:
                self.assertEqual((inode, mtime, data), before[name], name)
        self.assertEqual(snapshot(self.served)[LIST_NAME][2], before[LIST_NAME][2])

        changed = "图片\\标志.png"
        files[changed] = b"new content"
        write(self.product, changed, files[changed])
        stdout, _ = self.publish()
        self.assertIn("archives made: 1,", stdout)
        after = snapshot(self.served)
        self.assertEqual({n for n in after if after.get(n) != before.get(n)},
                         {remote_name(changed), LIST_NAME} |
                         {os.path.join(PACKS, n) for n in self.packs_folder()} -
                         {n for n in before if n.startswith(PACKS + os.sep)})
        self.check_repository(files)
        # The earlier release's index and packs stay, beside the new ones.
        self.assertTrue({n for n in before if n.startswith(PACKS + os.sep)} <= after.keys())

    def test_missing_or_altered_archives_are_made_again(self):
        files = sample_product(self.product)
        self.publish()
        os.remove(os.path.join(self.served, remote_name("Zolmar.exe")))
        with open(os.path.join(self.served, remote_name("readme.txt")), "r+b") as f:
            f.truncate(3)
        stdout, _ = self.publish()
        self.assertIn("archives made: 2,", stdout)
        self.check_repository(files)

    def test_removed_files_leave_the_list(self):
        files = sample_product(self.product)
        self.publish()
        os.remove(os.path.join(self.product, "readme.txt"))
        del files["readme.txt"]
        self.publish()
        _, entries = self.read_list()
        self.assertEqual(sorted(p for p, _ in entries), sorted(files))

    def test_failed_compression_keeps_the_live_list(self):
        files = sample_product(self.product)
        self.publish()
        before = snapshot(self.served)
        write(self.product, "readme.txt", b"changed")
        fake = os.path.join(self.dir, "fake-bin")
        os.makedirs(fake)
        with open(os.path.join(fake, "7zz"), "w") as f:
            f.write("#!/bin/sh\necho 'disk full, say' >&2\nexit 2\n")
        os.chmod(os.path.join(fake, "7zz"), 0o755)
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ.get("PATH", ""))
        _, stderr = self.publish(expect=1, env=env)
        self.assertIn("the file list was not changed", stderr)
        self.assertIn("disk full, say", stderr)
        self.assertEqual(snapshot(self.served), before)

        files["readme.txt"] = b"changed"
        stdout, _ = self.publish()
        self.assertIn("archives made: 1,", stdout)
        self.check_repository(files)

    def test_order_file_puts_named_paths_first(self):
        files = sample_product(self.product)
        order = os.path.join(self.dir, "order.txt")
        with open(order, "w", encoding="utf-8") as f:
            f.write("# these first\n"
                    "图片/标志.png\r\nbin\\zolmar32.dll\n\n")
        self.publish("--order", order)
        _, entries = self.read_list()
        paths = [p for p, _ in entries]
        rest = sorted(set(files) - {"图片\\标志.png", "bin\\zolmar32.dll"}, key=path_key)
        self.assertEqual(paths, ["图片\\标志.png", "bin\\zolmar32.dll"] + rest)

        with open(order, "w", encoding="utf-8") as f:
            f.write("not\\there.txt\n")
        _, stderr = self.publish("--order", order, expect=1)
        self.assertIn("not\\there.txt: named in the order file but not a product file", stderr)


def make_file(relative):
    return lambda product: write(product, relative, b"x")


def make_raw(name):
    return lambda product: open(os.path.join(os.fsencode(product), name), "wb").close()


def make_symlink(target, name):
    return lambda product: os.symlink(target, os.path.join(product, name))


class Refusals(PublishTestCase):
    """Each refused product leaves an earlier publication exactly as it was."""

    CASES = [
        # (what, how to spoil the product, text expected in the message)
        ("remote name too long", make_file("图" * 64), "remote name of 256 characters"),
        ("long nested path", make_file("folder\\" + "b" * 190),
         "remote name of 264 characters"),
        ("colon", make_file("a:b.txt"), "':'"),
        ("backslash in a name", make_raw(b"a\\b.txt"), "'\\'"),
        ("star", make_file("a*.txt"), "'*'"),
        ("question mark", make_file("a?.txt"), "'?'"),
        ("angle bracket", make_file("sub\\a<b"), "'<'"),
        ("pipe", make_file("a|b"), "'|'"),
        ("double quote", make_file('a"b'), "'\"'"),
        ("control character", make_raw(b"a\x01b"), "control character"),
        ("line break", make_raw(b"a\nb"), "control character"),
        ("final dot", make_file("name."), "ending in a dot"),
        ("final blank", make_file("sub \\x"), "ending in a dot"),
        ("device name", make_file("docs\\con.txt"), "reserves for a device"),
        ("not UTF-8", make_raw(b"\xff\xfe.txt"), "not valid UTF-8"),
        ("case only", make_file("README.TXT"), "differs only in letter case"),
        ("case of a folder", make_file("BIN\\other.dll"), "differs only in letter case"),
        ("case beyond ASCII", lambda p: (write(p, "Ä.txt", b"1"), write(p, "ä.txt", b"2")),
         "differs only in letter case"),
        ("broken link", make_symlink("nowhere", "dangling"), "cannot be read"),
        ("folder loop", make_symlink("..", "bin/up"), "contains it"),
        ("named pipe", lambda p: os.mkfifo(os.path.join(p, "fifo")), "neither a regular file"),
        ("the list's own path", make_file("log\\files.msgpack"), "own file list"),
        ("the list's working name", make_file("docs\\files.msgpack.tmp"), "installer's file list"),
    ]

    def test_refused_products_change_nothing(self):
        files = sample_product(self.product)
        self.publish()
        before = snapshot(self.repo)
        for what, spoil, expected in self.CASES:
            with self.subTest(what):
                product = tempfile.mkdtemp(dir=self.dir, prefix="spoilt-")
                shutil.copytree(self.product, product, dirs_exist_ok=True)
                spoil(product)
                _, stderr = self.publish(product=product, expect=1)
                self.assertIn("refused; nothing was published", stderr)
                self.assertIn(expected, stderr)
                self.assertEqual(snapshot(self.repo), before)
                shutil.rmtree(product)
        self.check_repository(files)

    def test_problems_are_all_named_at_once(self):
        write(self.product, "good.txt", b"1")
        write(self.product, "a:b", b"1")
        write(self.product, "c*d", b"1")
        _, stderr = self.publish(expect=1)
        self.assertIn("a:b: ", stderr)
        self.assertIn("c*d: ", stderr)
        self.assertFalse(os.path.exists(self.served))

    def test_repository_inside_the_product(self):
        write(self.product, "a.txt", b"1")
        self.repo = os.path.join(self.product, "repo")
        _, stderr = self.publish(expect=1)
        self.assertIn("keep the repository outside the product", stderr)

    def test_empty_product(self):
        os.makedirs(os.path.join(self.product, "empty folder"))
        _, stderr = self.publish(expect=1)
        self.assertIn("holds no files", stderr)

    def test_missing_tools_and_inputs(self):
        write(self.product, "a.txt", b"1")
        no_7zz = tempfile.mkdtemp(dir=self.dir)
        _, stderr = self.publish(expect=1, env=dict(os.environ, PATH=no_7zz))
        self.assertIn("7zz was not found on PATH", stderr)

        with open(self.dll, "wb") as f:
            f.write(b"<html>not found</html>")
        _, stderr = self.publish(expect=1)
        self.assertIn("not a Windows DLL", stderr)
        os.remove(self.dll)
        _, stderr = self.publish(expect=1)
        self.assertIn("not a readable file", stderr)
        self.assertFalse(os.path.exists(self.served))

        run = subprocess.run([TOOL, "--product", self.product], capture_output=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"--repository is required", run.stderr)


class RemoteNames(PublishTestCase):
    def tool(self, *args):
        run = subprocess.run([TOOL, *args], capture_output=True)
        return run.returncode, run.stdout.decode("utf-8"), run.stderr.decode("utf-8")

    def test_every_served_name_reads_back_as_its_path(self):
        files = sample_product(self.product)
        self.publish()
        served = set(os.listdir(self.served))
        for path in list(files) + ["log\\files.msgpack"]:
            with self.subTest(path=path):
                code, name, _ = self.tool("--remote-name", path)
                self.assertEqual((code, name), (0, remote_name(path) + "\n"))
                self.assertIn(name.strip(), served)
                code, decoded, _ = self.tool("--decode-remote-name", name.strip())
                self.assertEqual((code, decoded), (0, path + "\n"))

    def test_names_that_are_no_paths_are_refused(self):
        for name in ("7z.dll", "YQ==", "YQ((\n", "Y Q(("):
            with self.subTest(name=name):
                code, out, err = self.tool("--decode-remote-name", name)
                self.assertEqual((code, out), (1, ""))
                self.assertIn("is not the remote name of a path", err)
        run = subprocess.run([TOOL, "--remote-name", b"\xff.txt"], capture_output=True)
        self.assertEqual((run.returncode, run.stdout), (1, b""))
        self.assertIn(b"not UTF-8", run.stderr)
        code, out, err = self.tool("--remote-name", "a", "--repository", self.repo)
        self.assertEqual((code, out), (2, ""))
        self.assertIn("--remote-name takes no other option", err)


def read_varint(data, at):
    value = shift = 0
    while True:
        value |= (data[at] & 0x7F) << shift
        at += 1
        shift += 7
        if data[at - 1] < 0x80:
            return value, at


class PatchCommands(PublishTestCase):
    """--make-patch and --apply-patch: the maker's raw patches, read here by
    their header's layout, and applied through the installer's applier."""

    def tool(self, *args):
        run = subprocess.run([TOOL, *args], capture_output=True)
        return run.returncode, run.stderr.decode("utf-8", "replace")

    def files(self):
        rng = random.Random(5)
        old = bytes(rng.randrange(256) for _ in range(60000))
        tail = bytearray(old[45000:])
        for i in range(0, len(tail), 97):
            tail[i] ^= 1
        new = old[:20000] + b"inserted" * 40 + old[20000:45000] + bytes(tail)
        paths = [os.path.join(self.dir, name) for name in ("old", "new", "patch", "out")]
        for path, data in zip(paths, (old, new)):
            with open(path, "wb") as f:
                f.write(data)
        return old, new, paths

    def test_patch_round_trip_and_header(self):
        old, new, (old_path, new_path, patch_path, out_path) = self.files()
        self.assertEqual(self.tool("--make-patch", old_path, new_path, patch_path)[0], 0)
        with open(patch_path, "rb") as f:
            patch = f.read()
        magic, version, old_size, new_size = struct.unpack_from("<8sIQQ", patch)
        control, diff, extra = struct.unpack_from("<QQQ", patch, 92)
        self.assertEqual((magic, version, old_size, new_size), (b"VRNLDIFF", 1, len(old), len(new)))
        self.assertEqual(patch[28:60], hashlib.sha256(old).digest())
        self.assertEqual(patch[60:92], hashlib.sha256(new).digest())
        # The blocks: two lengths, the steps' varints, extra bytes, diff bytes.
        at = 116
        seen = [0, 0, 0]
        while at < len(patch):
            control_length, at = read_varint(patch, at)
            extra_length, at = read_varint(patch, at)
            steps_end = at + control_length
            diff_length = 0
            while at < steps_end:
                _, at = read_varint(patch, at)
                add, at = read_varint(patch, at)
                _, at = read_varint(patch, at)
                diff_length += add
            at += extra_length + diff_length
            for i, length in enumerate((control_length, diff_length, extra_length)):
                seen[i] += length
        self.assertEqual(at, len(patch))
        self.assertEqual(seen, [control, diff, extra])
        self.assertEqual(diff + extra, len(new))
        self.assertLess(extra, 1000)
        self.assertEqual(self.tool("--apply-patch", old_path, patch_path, out_path), (0, ""))
        with open(out_path, "rb") as f:
            self.assertEqual(f.read(), new)

    def test_refused_patches_leave_no_file(self):
        old, _, (old_path, new_path, patch_path, out_path) = self.files()
        self.assertEqual(self.tool("--make-patch", old_path, new_path, patch_path)[0], 0)
        with open(patch_path, "rb") as f:
            patch = f.read()
        other_old = os.path.join(self.dir, "other-old")
        with open(other_old, "wb") as f:
            f.write(old[:-1] + bytes([old[-1] ^ 1]))
        damaged = os.path.join(self.dir, "damaged")
        truncated = os.path.join(self.dir, "truncated")
        with open(damaged, "wb") as f:
            f.write(patch[:-10] + bytes([patch[-10] ^ 1]) + patch[-9:])
        with open(truncated, "wb") as f:
            f.write(patch[:-1])
        for old_file, patch_file, message in (
                (other_old, patch_path, "is not the file the patch was made from"),
                (old_path, damaged, "SHA-256 is not the patch's new SHA-256"),
                (old_path, truncated, "is refused: truncated-patch"),
                (old_path, old_path, "is refused: wrong-magic")):
            with self.subTest(message=message):
                code, stderr = self.tool("--apply-patch", old_file, patch_file, out_path)
                self.assertEqual(code, 1)
                self.assertIn(message, stderr)
                self.assertFalse(os.path.exists(out_path))
        code, stderr = self.tool("--make-patch", old_path, new_path)
        self.assertEqual(code, 2)
        self.assertIn("--make-patch needs three paths", stderr)


def overwrite(path, data):
    with open(path, "wb") as f:
        f.write(data)


def edited(data, at, text):
    """`data` with `text` written over it at `at`."""
    return data[:at] + text + data[at + len(text):]


class Patches(PublishTestCase):
    """Patches from earlier releases' versions, the packs and their index."""

    def setUp(self):
        super().setUp()
        rng = random.Random(77)
        self.files = {
            "Zolmar.exe": b"MZ" + rng.randbytes(40000),
            "data\\table.bin": rng.randbytes(20000),
            "readme.txt": rng.randbytes(6000).hex().encode("ascii"),
        }
        self.put(self.files)

    def put(self, files):
        self.files.update(files)
        for path, data in files.items():
            write(self.product, path, data)

    def release(self, *extra):
        """Publishes with --patch-history 2; returns (report, index, files)."""
        stdout, _ = self.publish("--patch-history", "2", *extra)
        return stdout, self.read_index(), dict(self.files)

    def test_three_releases_with_history_two(self):
        _, first, files1 = self.release()
        self.assertEqual(first["patches"], {})
        exe1 = files1["Zolmar.exe"]
        exe2 = edited(exe1, 1000, b"second release")
        self.put({"Zolmar.exe": exe2})
        stdout, second, _ = self.release()
        self.assertIn("patches made: 1, reused: 0,", stdout)
        md5 = {data: hashlib.md5(data).hexdigest() for data in
               (exe1, exe2, edited(exe2, 30000, b"third"))}
        exe3 = edited(exe2, 30000, b"third")
        self.assertEqual(list(second["patches"]), [(md5[exe1], md5[exe2])])
        self.check_patch(second["patches"][(md5[exe1], md5[exe2])], exe1, exe2)

        self.put({"Zolmar.exe": exe3})
        stdout, third, _ = self.release()
        # From both older versions; each applies.
        self.assertIn("patches made: 2, reused: 0,", stdout)
        self.assertEqual(set(third["patches"]), {(md5[exe1], md5[exe3]), (md5[exe2], md5[exe3])})
        for old in (exe1, exe2):
            self.check_patch(third["patches"][(md5[old], md5[exe3])], old, exe3)
        # The first release's index and packs are gone; the second's and
        # third's are served.
        self.assertEqual(self.packs_folder(),
                         self.names_of(second) | self.names_of(third))
        self.assertIn("history: 2 releases", stdout)

        # A fourth release where Zolmar.exe did not change reuses its patch
        # from the third's older version, and no longer offers the one from
        # the first release's.
        kept = os.path.join(self.repo, PRIVATE, "patches", f"{md5[exe2]}-{md5[exe3]}.7z")
        before = os.stat(kept)
        readme = edited(files1["readme.txt"], 700, b"fourth release")
        self.put({"readme.txt": readme})
        stdout, fourth, _ = self.release()
        self.assertIn("patches made: 1, reused: 1,", stdout)
        after = os.stat(kept)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        readme_pair = (hashlib.md5(files1["readme.txt"]).hexdigest(), hashlib.md5(readme).hexdigest())
        self.assertEqual(set(fourth["patches"]), {(md5[exe2], md5[exe3]), readme_pair})
        self.assertEqual(fourth["patches"][(md5[exe2], md5[exe3])],
                         third["patches"][(md5[exe2], md5[exe3])])
        self.check_patch(fourth["patches"][readme_pair], files1["readme.txt"], readme)
        self.assertEqual(self.packs_folder(), self.names_of(third) | self.names_of(fourth))
        # The publisher keeps only what the next release can use.
        self.assertEqual(self.private("patches"),
                         {f"{old}-{new}.7z" for old, new in fourth["patches"]})
        self.assertEqual(self.private("versions"),
                         {hashlib.md5(data).hexdigest() + ".7z" for data in
                          (exe3, files1["data\\table.bin"], files1["readme.txt"], readme)})
        self.check_repository(self.files)

    def names_of(self, index):
        """The names in packs/ that an index of ours stands for."""
        raw = index["raw"]
        fields = INDEX_HEADER.unpack_from(raw)
        names = {fields[3].hex() + ".index", fields[4].hex() + ".pack"}
        if fields[7]:
            names.add(fields[6].hex() + ".pack")
        return names

    def test_a_repository_without_history_begins_one(self):
        cases = [
            # (what, how the publisher's records are left, words of the report)
            ("published by a tool without history",
             lambda history: os.remove(history), "(begun from the list served before)"),
            ("unreadable history",
             lambda history: overwrite(history, b"varnelo-publish history 1\nrelease\tx\n"),
             "unreadable: begun anew from the list served before"),
        ]
        for what, spoil, words in cases:
            with self.subTest(what):
                shutil.rmtree(self.repo, ignore_errors=True)
                self.put({"Zolmar.exe": b"MZ" + random.Random(what).randbytes(40000)})
                old = self.files["Zolmar.exe"]
                self.release()
                # What an older tool left: its state and lock, no packs.
                for folder in ("versions", "patches"):
                    shutil.rmtree(os.path.join(self.repo, PRIVATE, folder))
                shutil.rmtree(os.path.join(self.served, PACKS))
                spoil(os.path.join(self.repo, PRIVATE, "history"))
                new = edited(old, 500, b"changed")
                self.put({"Zolmar.exe": new})
                stdout, index, _ = self.release()
                self.assertIn(words, stdout)
                self.assertIn("patches made: 1,", stdout)
                pair = (hashlib.md5(old).hexdigest(), hashlib.md5(new).hexdigest())
                self.assertEqual(list(index["patches"]), [pair])
                self.check_patch(index["patches"][pair], old, new)

    def test_signed_index(self):
        key, public_key = self.new_key()
        self.publish("--patch-history", "2", "--signing-key", key)
        old = self.files["Zolmar.exe"]
        self.put({"Zolmar.exe": edited(old, 9, b"signed")})
        stdout, _ = self.publish("--patch-history", "2", "--signing-key", key)
        self.assertIn("signed, written", stdout)
        self.read_signed_list(public_key)
        index = self.read_index(public_key)
        self.assertEqual(len(index["patches"]), 1)
        # The signature covers every byte before it.
        raw = index["raw"]
        spoilt = raw[:200] + bytes([raw[200] ^ 1]) + raw[201:-64]
        self.assertFalse(self.verify_signature(spoilt, raw[-64:], public_key))

    def test_no_history(self):
        self.publish("--patch-history", "0")
        first = self.read_index()
        self.put({"Zolmar.exe": edited(self.files["Zolmar.exe"], 10, b"zero")})
        stdout, _ = self.publish("--patch-history", "0")
        self.assertIn("patches made: 0, reused: 0,", stdout)
        self.assertIn("patch pack: none", stdout)
        second = self.read_index()
        self.assertEqual(second["patches"], {})
        self.assertEqual(self.packs_folder(), self.names_of(second))
        self.assertNotEqual(self.names_of(first), self.names_of(second))
        self.assertEqual(self.private("versions"),
                         {hashlib.md5(d).hexdigest() + ".7z" for d in self.files.values()})
        self.check_repository(self.files)

    def test_skipped_patches(self):
        rng = random.Random(3)
        big = bytes(7 << 20)
        cases = [
            # (what, old, new, options, words of the report, whether it is
            # remembered in the publisher's folder)
            ("not smaller than the file's archive", rng.randbytes(3000), rng.randbytes(3000), [],
             "skipped: 1 not smaller than the file's archive, 0 above", True),
            # 7 MiB new: the maker would need more than 16 MiB.
            ("above --patch-memory", big, edited(big, 5000, b"x"), ["--patch-memory", "16"],
             "skipped: 0 not smaller than the file's archive, 1 above --patch-memory", False),
        ]
        for what, old, new, options, words, remembered in cases:
            with self.subTest(what):
                shutil.rmtree(self.repo, ignore_errors=True)
                self.put({"skip.bin": old})
                self.release(*options)
                self.put({"skip.bin": new})
                stdout, index, _ = self.release(*options)
                self.assertIn(words, stdout)
                self.assertEqual(index["patches"], {})
                self.assertIn("patch pack: none", stdout)
                pair = f"{hashlib.md5(old).hexdigest()}-{hashlib.md5(new).hexdigest()}"
                marker = os.path.join(self.repo, PRIVATE, "patches", pair + ".larger")
                self.assertEqual(os.path.exists(marker), remembered)
                before = os.stat(marker).st_mtime_ns if remembered else None
                # The next release does not try it again.
                stdout, _, _ = self.release(*options)
                self.assertIn(words, stdout)
                if remembered:
                    self.assertEqual(os.stat(marker).st_mtime_ns, before)
                self.assertEqual(self.private("patches"), {pair + ".larger"} if remembered else set())

    def test_a_patch_that_cannot_be_made_keeps_the_live_list(self):
        self.release()
        served = snapshot(self.served)
        # 7zz fails where it would pack a raw patch, and works otherwise.
        fake = os.path.join(self.dir, "fake-bin")
        os.makedirs(fake)
        with open(os.path.join(fake, "7zz"), "w") as f:
            f.write("#!/bin/sh\nif [ -e patch ]; then echo 'no room for the patch' >&2; exit 2; fi\n"
                    f"exec {shutil.which('7zz')} \"$@\"\n")
        os.chmod(os.path.join(fake, "7zz"), 0o755)
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ.get("PATH", ""))
        old = self.files["Zolmar.exe"]
        self.put({"Zolmar.exe": edited(old, 7, b"failing")})
        _, stderr = self.publish("--patch-history", "2", expect=1, env=env)
        self.assertIn("the file list was not changed", stderr)
        self.assertIn("no room for the patch", stderr)
        after = snapshot(self.served)
        # Only the changed file's archive was replaced; no pack or index came.
        self.assertEqual({n for n in after.keys() | served.keys() if after.get(n) != served.get(n)},
                         {remote_name("Zolmar.exe")})
        stdout, index, _ = self.release()
        self.assertIn("patches made: 1,", stdout)
        self.check_patch(next(iter(index["patches"].values())), old, self.files["Zolmar.exe"])

    def test_a_damaged_old_version_gives_no_patch(self):
        self.release()
        old = self.files["Zolmar.exe"]
        with open(os.path.join(self.repo, PRIVATE, "versions",
                               hashlib.md5(old).hexdigest() + ".7z"), "r+b") as f:
            f.truncate(100)
        self.put({"Zolmar.exe": edited(old, 50, b"damaged")})
        stdout, index, _ = self.release()
        self.assertIn("1 without a readable old version", stdout)
        self.assertIn("no patch: the kept archive of the old version", stdout)
        self.assertEqual(index["patches"], {})


def openssl_key(*args):
    """A key file written by the openssl command line into `path`."""
    def make(path):
        openssl(*args, "-out", path)
    return make


def p256_key_without_parameters(path):
    openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", path)


class Signing(PublishTestCase):
    def test_signed_lists_verify_and_their_time_only_grows(self):
        files = sample_product(self.product)
        tool_key, printed = self.new_key()
        self.assertEqual(printed, public_key_base64(tool_key))
        keys = [
            # (what, how the key is made)
            ("PKCS#8 by the tool", None),
            ("SEC1 after EC PARAMETERS",
             openssl_key("ecparam", "-name", "prime256v1", "-genkey")),
            ("SEC1 alone", p256_key_without_parameters),
            ("PKCS#8 by genpkey",
             openssl_key("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256")),
        ]
        before = int(time.time())
        times = []
        for what, make in keys:
            with self.subTest(what):
                key_path = tool_key
                if make:
                    key_path = os.path.join(self.dir, what.replace(" ", "_") + ".pem")
                    make(key_path)
                stdout, _ = self.publish("--signing-key", key_path)
                self.assertIn("signed, published", stdout)
                published, entries = self.read_signed_list(public_key_base64(key_path))
                self.assertEqual(sorted(p for p, _ in entries), sorted(files))
                times.append(published)
        # The clock's time, but each later than the one before, even within
        # one second.
        self.assertGreaterEqual(times[0], before)
        self.assertEqual(times, sorted(set(times)))
        self.assertLessEqual(times[-1], int(time.time()) + len(times))
        # The archives beside a signed list are those of an unsigned one.
        _, entries = self.read_signed_list(public_key_base64(key_path))
        for path, md5 in entries:
            self.assertEqual(md5, hashlib.md5(files[path]).hexdigest(), path)
            items = self.unpack(os.path.join(self.served, remote_name(path)))
            self.assertEqual(items, {path.split("\\")[-1]: files[path]}, path)

    def test_a_later_previous_time_is_passed(self):
        write(self.product, "a.txt", b"a")
        key, public_key = self.new_key()
        self.publish("--signing-key", key)
        # A previous list from a clock ahead (packed by python3-msgpack, with
        # the time as uint 64), which only the framing makes a signed one.
        future = 2 ** 33 + 12345
        _, entries = self.read_signed_list(public_key)
        raw = msgpack.packb({"files": dict(entries), "published": future, "signature": b""})
        self.assertIn(b"\xa9published\xcf" + struct.pack(">Q", future), raw)
        empty_signature = b"\xa9signature\xc4\x00"
        self.assertTrue(raw.endswith(empty_signature))
        raw = raw[:-len(empty_signature)] + SIGNATURE_HEADER + bytes(64)
        with open(os.path.join(self.served, LIST_NAME), "wb") as f:
            f.write(raw)
        self.publish("--signing-key", key)
        published, _ = self.read_signed_list(public_key)
        self.assertEqual(published, future + 1)

    def test_signed_repository_is_not_republished_unsigned_by_mistake(self):
        files = sample_product(self.product)
        key, public_key = self.new_key()
        self.publish("--signing-key", key)
        before = snapshot(self.repo)
        _, stderr = self.publish(expect=1)
        self.assertIn("refused; nothing was published", stderr)
        self.assertIn("current file list is signed", stderr)
        self.assertIn("--unsigned", stderr)
        self.assertEqual(snapshot(self.repo), before)

        # Said on purpose: the list goes back to the unsigned form, and the
        # repository is an unsigned one from then on.
        stdout, _ = self.publish("--unsigned")
        self.assertIn("unsigned", stdout)
        self.check_repository(files)
        self.publish()
        self.check_repository(files)

        # And signed again.
        self.publish("--signing-key", key)
        self.read_signed_list(public_key)

    def test_new_signing_key(self):
        cases = [
            # (umask of the tool's process)
            0o022, 0o000, 0o077, 0o277,
        ]
        for umask in cases:
            with self.subTest(umask=oct(umask)):
                path = os.path.join(self.dir, "key-%o.pem" % umask)
                run = subprocess.run([TOOL, "--new-signing-key", path], capture_output=True,
                                     umask=umask)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
                printed = run.stdout.decode("ascii")
                self.assertEqual(printed, public_key_base64(path) + "\n")
                self.assertEqual(len(printed.strip()), 124)
                with open(path, "rb") as f:
                    self.assertTrue(f.read().startswith(b"-----BEGIN PRIVATE KEY-----\n"))

        existing = os.path.join(self.dir, "existing.pem")
        with open(existing, "wb") as f:
            f.write(b"keep me")
        dangling = os.path.join(self.dir, "dangling.pem")
        os.symlink(os.path.join(self.dir, "link-target.pem"), dangling)
        for path in (existing, dangling):
            with self.subTest(path=path):
                run = subprocess.run([TOOL, "--new-signing-key", path], capture_output=True)
                self.assertEqual(run.returncode, 1)
                self.assertIn(b"File exists", run.stderr)
                self.assertEqual(run.stdout, b"")
        with open(existing, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "link-target.pem")))

        run = subprocess.run([TOOL, "--new-signing-key", os.path.join(self.dir, "k.pem"),
                              "--repository", self.repo], capture_output=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"--new-signing-key takes no other option", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "k.pem")))

    def test_unusable_keys_are_refused(self):
        write(self.product, "a.txt", b"a")
        p256 = os.path.join(self.dir, "p256.pem")
        p256_key_without_parameters(p256)
        cases = [
            # (what, how the key file is made, text expected in the message)
            ("P-384", openssl_key("ecparam", "-name", "secp384r1", "-genkey", "-noout"),
             "an EC key of the curve secp384r1; lists are signed with ECDSA P-256"),
            ("secp256k1", openssl_key("ecparam", "-name", "secp256k1", "-genkey", "-noout"),
             "an EC key of the curve secp256k1; lists are signed with ECDSA P-256"),
            ("RSA", openssl_key("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"),
             "a key of type RSA"),
            ("Ed25519", openssl_key("genpkey", "-algorithm", "ed25519"), "a key of type ED25519"),
            ("public key only", openssl_key("pkey", "-in", p256, "-pubout"), "no PEM private key"),
            ("encrypted", openssl_key("pkey", "-in", p256, "-aes-256-cbc", "-passout", "pass:x"),
             "is encrypted"),
            ("not PEM", lambda path: shutil.copy(self.dll, path), "no PEM private key"),
            ("missing", lambda path: None, "No such file or directory"),
        ]
        for what, make, expected in cases:
            with self.subTest(what):
                path = os.path.join(self.dir, "bad-" + what.replace(" ", "_") + ".pem")
                make(path)
                _, stderr = self.publish("--signing-key", path, expect=1)
                self.assertIn(expected, stderr)
                self.assertFalse(os.path.exists(self.repo))

        # A key inside the product would be published, one inside the
        # repository served.
        inside = os.path.join(self.product, "keys", "signing.pem")
        os.makedirs(os.path.dirname(inside))
        shutil.copy(p256, inside)
        _, stderr = self.publish("--signing-key", inside, expect=1)
        self.assertIn("lies inside the product folder", stderr)
        os.remove(inside)
        self.publish("--signing-key", p256)
        before = snapshot(self.repo)
        inside = os.path.join(self.repo, "signing.pem")
        shutil.copy(p256, inside)
        _, stderr = self.publish("--signing-key", inside, expect=1)
        self.assertIn("lies inside the repository folder", stderr)
        os.remove(inside)
        self.assertEqual(snapshot(self.repo), before)


def public_key_der(key_file):
    return openssl("pkey", "-in", key_file, "-pubout", "-outform", "DER")


def rotation_message(number, key_der):
    """What the backup key signs for a key rotation."""
    return b"VRNLROTN" + struct.pack("<Q", number) + key_der


def utc_text(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(seconds))


class Freshness(PublishTestCase):
    """The list's timestamp: written with every signed list, re-signed by
    --refresh, and carrying the newest key rotation."""

    def setUp(self):
        super().setUp()
        self.files = {"Zolmar.exe": b"MZ" + bytes(3000), "readme.txt": b"first"}
        for path, data in self.files.items():
            write(self.product, path, data)
        self.keys = {}
        for name in ("daily", "backup", "new", "newer"):
            path, public_key = self.new_key(name + ".pem")
            self.keys[name] = (path, public_key)

    def key(self, name):
        return self.keys[name][0]

    def signed_publish(self, key, *extra, expect=0):
        return self.publish("--signing-key", self.key(key), *extra, expect=expect)

    def refresh(self, *args, expect=0):
        run = subprocess.run([TOOL, "--refresh", *args], capture_output=True)
        stdout = run.stdout.decode("utf-8", "replace")
        stderr = run.stderr.decode("utf-8", "replace")
        self.assertEqual(run.returncode, expect, f"stdout:\n{stdout}\nstderr:\n{stderr}")
        return stdout, stderr

    def refresh_with(self, key, *extra, expect=0):
        return self.refresh("--repository", self.repo, "--signing-key", self.key(key), *extra,
                            expect=expect)

    def timestamp_path(self):
        return os.path.join(self.served, TIMESTAMP_NAME)

    def read_timestamp(self, signer):
        """The served timestamp read by its layout, after checking its form,
        that it names the served list, and that `signer` signed it."""
        with open(self.timestamp_path(), "rb") as f:
            raw = f.read()
        magic, form, flags, digest, version, expires = TIMESTAMP_HEADER.unpack_from(raw)
        self.assertEqual((magic, form), (b"VRNLTIME", 1))
        self.assertIn(flags, (0, 1))
        rotation = None
        if flags:
            rotation = KEY_ROTATION.unpack_from(raw, TIMESTAMP_HEADER.size)
        self.assertEqual(len(raw), TIMESTAMP_HEADER.size + (KEY_ROTATION.size if flags else 0) + 64)
        self.assertEqual(digest, hashlib.sha256(self.read_raw_list()).digest())
        self.assertTrue(self.verify_signature(raw[:-64], raw[-64:], self.keys[signer][1]),
                        f"the timestamp is not signed by the {signer} key")
        return {"version": version, "expires": expires, "rotation": rotation, "raw": raw}

    def check_rotation(self, rotation, number, to):
        """`rotation` names the key `to` and the backup key signed it."""
        self.assertEqual(rotation[:2], (number, public_key_der(self.key(to))))
        self.assertTrue(self.verify_signature(rotation_message(number, rotation[1]), rotation[2],
                                              self.keys["backup"][1]))

    def check_expiry(self, timestamp, days, before, after):
        self.assertGreaterEqual(timestamp["expires"], before + days * DAY)
        self.assertLessEqual(timestamp["expires"], after + days * DAY)

    def test_signed_publications_and_refreshes_carry_a_growing_timestamp(self):
        before = int(time.time())
        stdout, _ = self.signed_publish("daily")
        after = int(time.time()) + 1
        first = self.read_timestamp("daily")
        self.assertEqual((first["version"], first["rotation"]), (1, None))
        self.check_expiry(first, 7, before, after)
        self.assertIn(f"timestamp: {TIMESTAMP_NAME} (timestamp version 1, expires "
                      f"{utc_text(first['expires'])})", stdout)

        cases = [
            # (--expires-in, or None for the default of 7 days)
            (None, 7), ("30", 30), ("0", 0), ("3650", 3650),
        ]
        version = 1
        for given, days in cases:
            with self.subTest(expires_in=given):
                served = snapshot(self.repo)
                before = int(time.time())
                stdout, _ = self.refresh_with("daily", *(["--expires-in", given] if given else []))
                after = int(time.time()) + 1
                version += 1
                timestamp = self.read_timestamp("daily")
                self.assertEqual(timestamp["version"], version)
                self.check_expiry(timestamp, days, before, after)
                self.assertEqual(stdout, f"timestamp version {version}, expires "
                                         f"{utc_text(timestamp['expires'])}\n")
                # Only the timestamp and its record changed.
                now = snapshot(self.repo)
                self.assertEqual(now.keys(), served.keys())
                changed = {name for name in now if now[name] != served[name]}
                self.assertEqual(changed, {os.path.join(SERVED, TIMESTAMP_NAME),
                                           os.path.join(PRIVATE, "timestamp")})

        # A new release: a new list, named by the next version.
        write(self.product, "readme.txt", b"second")
        self.files["readme.txt"] = b"second"
        self.signed_publish("daily", "--expires-in", "1")
        self.assertEqual(self.read_timestamp("daily")["version"], version + 1)
        self.read_signed_list(self.keys["daily"][1])

    def test_the_version_passes_the_served_and_the_recorded_one(self):
        self.signed_publish("daily")
        record = os.path.join(self.repo, PRIVATE, "timestamp")

        def served_version(version):
            with open(self.timestamp_path(), "r+b") as f:
                f.seek(48)
                f.write(struct.pack("<Q", version))

        cases = [
            # (what, how the served timestamp or the record is left, the
            # version the next refresh writes)
            ("a served one ahead of the record", lambda: served_version(41), 42),
            ("no served one", lambda: os.remove(self.timestamp_path()), 43),
            ("no record", lambda: os.remove(record), 44),
            ("a served one that is no timestamp",
             lambda: overwrite(self.timestamp_path(), b"<html>gone</html>"), 45),
        ]
        for what, change, version in cases:
            with self.subTest(what):
                change()
                self.refresh_with("daily")
                self.assertEqual(self.read_timestamp("daily")["version"], version)

        # The record may hold the only copy of a key rotation: a damaged one
        # is refused, not begun anew.
        overwrite(record, b"varnelo-publish timestamp 1\nversion\tmany\n")
        before = snapshot(self.repo)
        _, stderr = self.refresh_with("daily", expect=1)
        self.assertIn("refused; the timestamp was not changed", stderr)
        self.assertIn("is damaged", stderr)
        _, stderr = self.signed_publish("daily", expect=1)
        self.assertIn("refused; nothing was published", stderr)
        self.assertEqual(snapshot(self.repo), before)

    def test_an_unsigned_publication_removes_the_timestamp(self):
        self.signed_publish("daily")
        self.assertTrue(os.path.exists(self.timestamp_path()))
        stdout, _ = self.publish("--unsigned")
        self.assertIn("timestamp: none (the served one was removed)", stdout)
        self.check_repository(self.files)
        # Signed again, the versions go on from the record.
        self.signed_publish("daily")
        self.assertEqual(self.read_timestamp("daily")["version"], 2)

    def test_refusals(self):
        key = self.key("daily")
        inside = os.path.join(self.repo, "daily.pem")
        cases = [
            # (what, arguments after --refresh, exit status, text of the
            # message, how the repository is prepared)
            ("no repository", ["--repository", self.repo, "--signing-key", key], 1,
             "serves no file list", None),
            ("unsigned list", ["--repository", self.repo, "--signing-key", key], 1,
             "the served file list is unsigned", lambda: self.publish()),
            ("key inside the repository", ["--repository", self.repo, "--signing-key", inside], 1,
             "lies inside the repository folder",
             lambda: (self.signed_publish("daily"), shutil.copy(key, inside))),
            ("a product", ["--repository", self.repo, "--signing-key", key, "--product",
                           self.product], 2, "--refresh takes no other option", None),
            ("--unsigned", ["--repository", self.repo, "--signing-key", key, "--unsigned"], 2,
             "--refresh takes no other option than --repository, --signing-key, --expires-in "
             "and --rotate-to, not --unsigned", None),
            ("--seven-zip-dll", ["--repository", self.repo, "--signing-key", key,
                                 "--seven-zip-dll", self.dll], 2, "not --seven-zip-dll", None),
            ("no key", ["--repository", self.repo], 2, "--refresh needs --signing-key", None),
            ("no repository given", ["--signing-key", key], 2, "--refresh needs --repository",
             None),
            ("expiry too far", ["--repository", self.repo, "--signing-key", key,
                                "--expires-in", "3651"], 2,
             "--expires-in needs a number from 0 to 3650", None),
            ("negative expiry", ["--repository", self.repo, "--signing-key", key,
                                 "--expires-in", "-1"], 2, "--expires-in needs a number", None),
        ]
        for what, args, status, expected, prepare in cases:
            with self.subTest(what):
                shutil.rmtree(self.repo, ignore_errors=True)
                if prepare:
                    prepare()
                before = snapshot(self.repo) if os.path.exists(self.repo) else None
                _, stderr = self.refresh(*args, expect=status)
                self.assertIn(expected, stderr)
                if before is None:
                    self.assertFalse(os.path.exists(self.repo))
                else:
                    self.assertEqual(snapshot(self.repo), before)

        # A publication's timestamp options need the key that signs it.
        for args, expected in ((["--expires-in", "3"], "--expires-in needs --signing-key"),
                               (["--rotate-to", key], "--rotate-to needs --signing-key")):
            with self.subTest(args=args):
                _, stderr = self.publish(*args, expect=2)
                self.assertIn(expected, stderr)

    def test_key_rotations(self):
        self.signed_publish("daily")
        # A refresh cannot rotate while the served list is signed by the
        # daily key: installers that took the rotation would refuse the list.
        before = snapshot(self.repo)
        _, stderr = self.refresh_with("backup", "--rotate-to", self.key("new"), expect=1)
        self.assertIn("publish a release instead", stderr)
        self.assertEqual(snapshot(self.repo), before)

        # Rotated with a release: the backup key signs the list, the index
        # and the timestamp, which carries the rotation.
        self.signed_publish("backup", "--rotate-to", self.key("new"))
        self.read_signed_list(self.keys["backup"][1])
        self.read_index(self.keys["backup"][1])
        timestamp = self.read_timestamp("backup")
        self.check_rotation(timestamp["rotation"], 1, "new")
        rotation = timestamp["rotation"]

        # From now on the old daily key is refused, the new one and the
        # backup key sign; every later timestamp carries the rotation.
        before = snapshot(self.repo)
        for run in (lambda: self.refresh_with("daily", expect=1),
                    lambda: self.signed_publish("daily", expect=1)):
            _, stderr = run()
            self.assertIn("since key rotation 1, installers accept only", stderr)
            self.assertIn(self.keys["new"][1], stderr)
            self.assertIn(self.keys["backup"][1], stderr)
        self.assertEqual(snapshot(self.repo), before)
        for signer, run in (("new", lambda: self.refresh_with("new")),
                            ("new", lambda: self.signed_publish("new")),
                            ("backup", lambda: self.refresh_with("backup"))):
            run()
            self.assertEqual(self.read_timestamp(signer)["rotation"], rotation)
        self.read_signed_list(self.keys["new"][1])

        same_key = os.path.join(self.dir, "backup-copy.pem")
        shutil.copy(self.key("backup"), same_key)
        cases = [
            # (what, signing key, --rotate-to, text of the message)
            ("the signing key itself", "backup", same_key, "--rotate-to names the key of "
                                                           "--signing-key"),
            ("the key already rotated to", "backup", self.key("new"), "there is nothing to rotate"),
            ("signed by the daily key", "new", self.key("newer"),
             "installers take a key rotation only when the backup key signed it"),
        ]
        before = snapshot(self.repo)
        for what, signer, rotate_to, expected in cases:
            with self.subTest(what):
                for run in (lambda: self.refresh_with(signer, "--rotate-to", rotate_to, expect=1),
                            lambda: self.signed_publish(signer, "--rotate-to", rotate_to,
                                                        expect=1)):
                    _, stderr = run()
                    self.assertIn(expected, stderr)
                    self.assertEqual(snapshot(self.repo), before)

        # A second rotation, with a release; then one by refresh, which the
        # list signed by the backup key allows.
        self.signed_publish("backup", "--rotate-to", self.key("newer"))
        self.check_rotation(self.read_timestamp("backup")["rotation"], 2, "newer")
        _, stderr = self.refresh_with("new", expect=1)
        self.assertIn("since key rotation 2", stderr)
        stdout, _ = self.refresh_with("backup", "--rotate-to", self.key("new"))
        self.assertIn("with key rotation 3", stdout)
        self.check_rotation(self.read_timestamp("backup")["rotation"], 3, "new")
        self.refresh_with("new")
        self.check_rotation(self.read_timestamp("new")["rotation"], 3, "new")

    def test_a_lost_record_keeps_the_served_rotation(self):
        self.signed_publish("daily")
        self.signed_publish("backup", "--rotate-to", self.key("new"))
        record = os.path.join(self.repo, PRIVATE, "timestamp")
        for signer in ("new", "backup"):
            with self.subTest(signer=signer):
                os.remove(record)
                _, stderr = self.refresh_with("daily", expect=1)
                self.assertIn("since key rotation 1", stderr)
                self.refresh_with(signer)
                self.check_rotation(self.read_timestamp(signer)["rotation"], 1, "new")
                self.refresh_with("daily", expect=1)


def main():
    global TOOL, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    args, rest = parser.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    WORK = os.path.abspath(args.work)
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
