#!/usr/bin/env python3
"""End-to-end tests of varnelo-publish.

Publishes small product trees and reads the result back independently: the
file list with python3-msgpack, every archive with 7zz. Run by CTest:
    publish_test.py --tool PATH/varnelo-publish --work SCRATCH_DIR
"""

import argparse
import base64
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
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

    def read_list(self):
        with open(os.path.join(self.served, LIST_NAME), "rb") as f:
            raw = f.read()
        root = msgpack.unpackb(raw, raw=False, object_pairs_hook=list)
        self.assertEqual([key for key, _ in root], ["files"])
        return raw, root[0][1]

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
        expected = {remote_name(p) for p in files} | {LIST_NAME, "7z.dll"}
        self.assertEqual(set(os.listdir(self.served)), expected)
        return entries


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
        self.assertEqual({n for n in after if after[n] != before[n]},
                         {remote_name(changed), LIST_NAME})
        self.check_repository(files)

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
