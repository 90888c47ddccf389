#!/usr/bin/python3
"""MessagePack documents with the node type, child count and value text that
the reader must give for each, written as a C++ include for the reader's tests.

  msgpack_cases.py SUITE_JSON OUTPUT_INC

Two sets of cases:
  kSuiteCases   every encoding of the public msgpack-test-suite (SUITE_JSON),
                minimal and non-minimal forms alike;
  kWriterCases  documents packed by python3-msgpack, so that the reader is
                checked against a writer other than our own idea of the format.

The expected texts are computed here from the values, independently of the
reader, by the reader's conversion rules: decimal integers (a uint 64 above
the signed range wraps), "true"/"false", %G with 7 (float 32 values) or 15
(float 64 values, every floating-point key) significant digits with the
exponent as E[-]digits, upper-case hex for binary, "{TypeId:t,Data:hex}" for
extensions, "[a,b]" and "{k:v}" for containers, empty for nil and for keys
that are containers or extensions.

Texts longer than LONG_TEXT code units are checked by length and FNV-1a hash
only, to keep the include small.
"""
import json
import math
import struct
import sys

import msgpack

LONG_TEXT = 2000
HEX_CHUNK = 60000  # below the longest string literal clang accepts quietly


class Single(float):
    """A float that is packed as float 32."""


def single(x):
    return Single(struct.unpack(">f", struct.pack(">f", x))[0])


def float_text(x, digits):
    if math.isnan(x):
        return "NAN"
    if math.isinf(x):
        return "-INF" if x < 0 else "INF"
    if x == 0:
        return "0"
    s = "%.*G" % (digits, x)
    if "E" in s:
        mantissa, exponent = s.split("E")
        s = "%sE%d" % (mantissa, int(exponent))
    return s


def wrap64(n):
    return n - (1 << 64) if n >= (1 << 63) else n


def text(v, as_key=False):
    if v is None:
        return ""
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(wrap64(v))
    if isinstance(v, Single):
        return float_text(v, 15 if as_key else 7)
    if isinstance(v, float):
        return float_text(v, 15)
    if isinstance(v, str):
        return v
    if isinstance(v, bytes):
        return v.hex().upper()
    if as_key and isinstance(v, (list, tuple, dict, msgpack.ExtType, msgpack.Timestamp)):
        return ""
    if isinstance(v, msgpack.ExtType):
        return "{TypeId:%d,Data:%s}" % (v.code, v.data.hex().upper())
    if isinstance(v, msgpack.Timestamp):
        return "{TypeId:-1,Data:%s}" % v.to_bytes().hex().upper()
    if isinstance(v, (list, tuple)):
        return "[" + ",".join(text(e) for e in v) + "]"
    if isinstance(v, dict):
        return "{" + ",".join(text(k, True) + ":" + text(e) for k, e in v.items()) + "}"
    raise TypeError(type(v))


def node_type(v):
    for kind, name in (
        (type(None), "kNull"),
        (bool, "kBoolean"),
        (int, "kInteger"),
        (Single, "kFloat32"),
        (float, "kFloat64"),
        (str, "kString"),
        (bytes, "kBinary"),
        (msgpack.ExtType, "kExtended"),
        (msgpack.Timestamp, "kExtended"),
        (tuple, "kArray"),
        (list, "kArray"),
        (dict, "kMap"),
    ):
        if isinstance(v, kind):
            return name
    raise TypeError(type(v))


def count(v):
    if isinstance(v, (msgpack.ExtType, msgpack.Timestamp)):
        return 0
    return len(v) if isinstance(v, (list, tuple, dict)) else 0


def default(v):
    if isinstance(v, Single):
        return float(v)
    raise TypeError(type(v))


def pack(v):
    """python3-msgpack's encoding; Single values as float 32."""
    if isinstance(v, Single):
        return msgpack.packb(float(v), use_single_float=True)
    if isinstance(v, (list, tuple)):
        return _container_header(len(v), 0x90, 0xDC) + b"".join(pack(e) for e in v) \
            if any(_has_single(e) for e in v) else msgpack.packb(v, use_bin_type=True)
    if isinstance(v, dict) and any(_has_single(k) or _has_single(e) for k, e in v.items()):
        return _container_header(len(v), 0x80, 0xDE) + b"".join(
            pack(k) + pack(e) for k, e in v.items())
    return msgpack.packb(v, use_bin_type=True)


def _has_single(v):
    if isinstance(v, Single):
        return True
    if isinstance(v, (list, tuple)):
        return any(_has_single(e) for e in v)
    if isinstance(v, dict):
        return any(_has_single(k) or _has_single(e) for k, e in v.items())
    return False


def _container_header(n, fix, wide16):
    # Only for containers that mix in float 32 values; each part is still
    # packed by python3-msgpack.
    if n < 16:
        return bytes([fix | n])
    if n < 0x10000:
        return bytes([wide16]) + struct.pack(">H", n)
    return bytes([wide16 + 1]) + struct.pack(">I", n)


def fnv1a(units):
    h = 0xCBF29CE484222325
    for u in units:
        h ^= u
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def utf16_units(s):
    b = s.encode("utf-16-le", "surrogatepass")
    return [b[i] | (b[i + 1] << 8) for i in range(0, len(b), 2)]


def cpp_u16(s):
    out = []
    prev_escape = False
    for u in utf16_units(s):
        c = chr(u) if u < 0x80 else None
        if c is not None and 0x20 <= u < 0x7F and c not in '\\"?':
            if prev_escape and c in "0123456789abcdefABCDEF":
                out.append('" u"')
            out.append(c)
            prev_escape = False
        else:
            out.append("\\x%X" % u)
            prev_escape = True
    return 'u"' + "".join(out) + '"'


def cpp_narrow(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Writer:
    def __init__(self):
        self.blocks = []
        self.rows = {}

    def add(self, table, name, data, type_name, n, expected):
        index = sum(len(r) for r in self.rows.values())
        hexed = data.hex()
        parts = [hexed[i:i + HEX_CHUNK] for i in range(0, len(hexed), HEX_CHUNK)] or [""]
        self.blocks.append("constexpr std::string_view kHex%d[] = {\n%s};\n" % (
            index, "".join("    std::string_view(%s, %d),\n" % (cpp_narrow(p), len(p))
                           for p in parts)))
        units = utf16_units(expected)
        literal = cpp_u16(expected) if len(units) <= LONG_TEXT else "nullptr"
        self.rows.setdefault(table, []).append(
            "    {%s, kHex%d, %d, MsgPackType::%s, %d, %s, %d, 0x%016XULL},\n" % (
                cpp_narrow(name), index, len(parts), type_name, n, literal, len(units),
                fnv1a(units)))

    def text(self):
        out = ["// Generated by tests/core/msgpack_cases.py; do not edit.\n"]
        out += self.blocks
        for table, rows in self.rows.items():
            out.append("constexpr PackedCase %s[] = {\n%s};\n" % (table, "".join(rows)))
        return "".join(out)


def suite_cases(writer, suite_path):
    with open(suite_path, encoding="utf-8") as f:
        suite = json.load(f)
    for group, cases in suite.items():
        for i, case in enumerate(cases):
            encodings = case.pop("msgpack")
            for encoding in encodings:
                data = bytes.fromhex(encoding.replace("-", ""))
                name = "%s #%d %s" % (group, i, encoding)
                if "bignum" in case:
                    kind, value = "number", int(case["bignum"])
                else:
                    (kind, value), = case.items()
                if kind == "nil":
                    v = None
                elif kind == "bool":
                    v = value
                elif kind == "binary":
                    v = bytes.fromhex(value.replace("-", ""))
                elif kind == "number":
                    if data[0] == 0xCA:
                        v = Single(value)
                    elif data[0] == 0xCB:
                        v = float(value)
                    else:
                        v = int(value)
                elif kind in ("string", "array", "map"):
                    v = value
                elif kind == "timestamp":
                    v = msgpack.Timestamp(value[0], value[1])
                elif kind == "ext":
                    v = msgpack.ExtType(value[0], bytes.fromhex(value[1].replace("-", "")))
                else:
                    raise ValueError("unknown kind " + kind)
                writer.add("kSuiteCases", name, data, node_type(v), count(v), text(v))


def writer_values():
    md5_empty = "d41d8cd98f00b204e9800998ecf8427e"
    md5_abc = "900150983cd24fb0d6963f7d28e17f72"
    ints = [0, 1, 127, 128, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**63 - 1, 2**63,
            2**64 - 1, -1, -32, -33, -128, -129, -32768, -32769, -2**31, -2**31 - 1, -2**63]
    floats = [0.0, -0.0, 0.5, -2.5, 0.1, 1 / 3, 100.0, 1e15, 1e16, 1e20, 1e-4, 1e-5, 1.5e-7,
              123456789012345678.0, 2.0**53, 5e-324, 1.7976931348623157e308, -1e-300,
              math.inf, -math.inf, math.nan]
    values = []
    values += [("int %d" % n, n) for n in ints]
    values += [("float64 %r" % x, x) for x in floats]
    singles = [x for x in floats if not abs(x) > 3.4028234663852886e38 or math.isinf(x)]
    singles += [123456789.0, 3.4028234663852886e38, 1.17549435e-38, 1e-45, 16777217.0]
    values += [("float32 %r" % x, single(x)) for x in singles]
    values += [("nil", None), ("false", False), ("true", True)]
    strings = ["", "a", "x" * 31, md5_empty, "y" * 255, "z" * 256, "w" * 65535, "v" * 65536,
               "doc\\abc.txt", "图片\\说明.txt", "Кириллица", "\U0001F37A beer", "a\x00b",
               "  Trailing Blanks  ", "\u20ac\u00e9\u0800\uffff"]
    values += [("str %d bytes" % len(s.encode()), s) for s in strings]
    blobs = [b"", b"\x00\xff", bytes.fromhex(md5_abc), bytes(range(256)) * 1, b"\x5a" * 255,
             b"\x5b" * 65535, b"\x5c" * 65536]
    values += [("bin %d bytes" % len(b), b) for b in blobs]
    exts = [msgpack.ExtType(1, b"x"), msgpack.ExtType(2, b"xy"), msgpack.ExtType(3, b"abcd"),
            msgpack.ExtType(4, b"12345678"), msgpack.ExtType(5, bytes(range(16))),
            msgpack.ExtType(0, b""), msgpack.ExtType(127, b"abc"),
            msgpack.ExtType(6, b"\x11" * 255), msgpack.ExtType(7, b"\x22" * 256),
            msgpack.ExtType(8, b"\x33" * 65536),
            msgpack.Timestamp(1514862245, 678901234), msgpack.Timestamp(-1, 0),
            msgpack.Timestamp(2**34, 5)]
    values += [("ext %r" % (e.code if isinstance(e, msgpack.ExtType) else "timestamp"), e)
               for e in exts]
    values += [
        ("array empty", []),
        ("array of one", [1]),
        ("array 15", list(range(15))),
        ("array 16", list(range(16))),
        ("array 65536", [i % 128 for i in range(65536)]),
        ("array mixed", [None, True, -7, 0.25, single(0.1), "s", b"\x01", msgpack.ExtType(9, b"!"),
                         [1, [2]], {"k": "v"}]),
        ("array nested 100", _nested(100)),
        ("map empty", {}),
        ("map 15", {"k%d" % i: i for i in range(15)}),
        ("map 16", {"k%d" % i: i for i in range(16)}),
        ("map 65536", {i: None for i in range(65536)}),
        ("map keys of every scalar type",
         {7: "seven", -1: "minus", True: "t", None: "nil", 1.5: "f64", single(0.1): "f32",
          b"\x01\xab": "bin", "": "empty", "名": "name"}),
        ("map keys that give no key",
         {(1, 2): "array key", msgpack.ExtType(3, b"k"): "ext key", "s": "string key"}),
        ("file list", {"files": {"readme.txt": md5_empty, "doc\\abc.txt": md5_abc,
                                 "图片\\说明.txt": md5_abc, "\U0001F600.dat": md5_empty},
                       "version": 3}),
        ("file list 300 entries", {"files": {"dir%d\\file%d.bin" % (i % 7, i):
                                             "%032x" % (i * 0x9E3779B97F4A7C15 % 2**128)
                                             for i in range(300)}}),
    ]
    return values


def _nested(depth):
    v = []
    for _ in range(depth):
        v = [v]
    return v


def main():
    suite_path, out_path = sys.argv[1], sys.argv[2]
    writer = Writer()
    suite_cases(writer, suite_path)
    for name, v in writer_values():
        writer.add("kWriterCases", "python3-msgpack " + name, pack(v), node_type(v), count(v),
                   text(v))
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(writer.text())


if __name__ == "__main__":
    main()
