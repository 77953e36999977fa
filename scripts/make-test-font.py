#!/usr/bin/env python3
"""Writes the tiny TrueType font that the font-rasteriser tests measure and draw.

Every glyph is made of axis-aligned rectangles with known advances and bearings, so the
tests can state exact ink boxes and coverage. 1000 units per em: at an em size of 100
pixels one pixel is 10 design units. Only the standard library is used, and the output is
the same byte for byte on every run.

Usage: make-test-font.py [output.ttf]   (default: tests/platform/data/rect_glyphs.ttf)
       make-test-font.py --fallback [output.ttf]   (default: tests/platform/data/rect_fallback.ttf)

The --fallback variant has no space and one character the main font lacks (U+4E00): tests use
it as a fallback face and as a font whose white space must be synthesised.
"""

import os
import struct
import sys

UNITS_PER_EM = 1000
ASCENT = 800
DESCENT = 200
LINE_GAP = 90
CAP_HEIGHT = 700
X_HEIGHT = 500

# (name, code points, advance, contours); a contour is (x0, y0, x1, y1), drawn clockwise
# (filled) unless it ends with "hole", which draws it counter-clockwise.
GLYPHS = [
    (".notdef", [], 500, [(50, 0, 450, 700)]),
    ("space", [0x20], 250, []),
    ("A", [0x41], 500, [(100, 0, 400, 700)]),
    ("B", [0x42], 300, [(-100, -200, 200, 500)]),
    ("C", [0x43], 600, [(20, -150, 570, 730)]),
    ("H", [0x48], 600, [(50, 0, 550, 700)]),
    ("x", [0x78], 500, [(50, 0, 450, 500)]),
    ("O", [0x4F], 600, [(0, 0, 600, 600), (200, 200, 400, 400, "hole")]),
    ("I", [0x49], 200, [(50, 0, 150, 700)]),
    ("u1F600", [0x1F600], 1000, [(0, -200, 1000, 800)]),
]

FALLBACK_GLYPHS = [
    (".notdef", [], 500, [(50, 0, 450, 700)]),
    ("H", [0x48], 600, [(50, 0, 550, 700)]),
    ("uni4E00", [0x4E00], 800, [(100, 200, 700, 500)]),
]

FAMILY = "TVN Rect Test"


def rect_points(contour):
    x0, y0, x1, y1 = contour[:4]
    clockwise = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    return clockwise[::-1] if len(contour) > 4 else clockwise


def glyph_bbox(contours):
    return (min(c[0] for c in contours), min(c[1] for c in contours),
            max(c[2] for c in contours), max(c[3] for c in contours))


def build_glyf():
    glyf, loca = b"", []
    for _, _, _, contours in GLYPHS:
        loca.append(len(glyf))
        if not contours:
            continue
        points = [p for c in contours for p in rect_points(c)]
        data = struct.pack(">h4h", len(contours), *glyph_bbox(contours))
        data += struct.pack(">%dH" % len(contours), *[4 * (i + 1) - 1 for i in range(len(contours))])
        data += struct.pack(">H", 0)  # no instructions
        data += bytes([0x01] * len(points))  # on-curve, 16-bit coordinate deltas
        for axis in (0, 1):
            previous = 0
            for p in points:
                data += struct.pack(">h", p[axis] - previous)
                previous = p[axis]
        glyf += data + b"\0" * (-len(data) % 4)
    loca.append(len(glyf))
    return glyf, struct.pack(">%dI" % len(loca), *loca)


def build_hmtx():
    out = b""
    for _, _, advance, contours in GLYPHS:
        out += struct.pack(">Hh", advance, glyph_bbox(contours)[0] if contours else 0)
    return out


def char_map():
    return sorted((cp, gid) for gid, g in enumerate(GLYPHS) for cp in g[1])


def build_cmap():
    bmp = [(cp, gid) for cp, gid in char_map() if cp <= 0xFFFF]
    segments = [(cp, cp, (gid - cp) % 0x10000) for cp, gid in bmp] + [(0xFFFF, 0xFFFF, 1)]
    n = len(segments)
    search = 2 ** (n.bit_length() - 1)
    fmt4 = struct.pack(">HHHHHH", 4, 0, 0, 2 * n, 2 * search, (n.bit_length() - 1), )
    fmt4 += struct.pack(">H", 2 * n - 2 * search)
    fmt4 += struct.pack(">%dH" % n, *[s[1] for s in segments]) + struct.pack(">H", 0)
    fmt4 += struct.pack(">%dH" % n, *[s[0] for s in segments])
    fmt4 += struct.pack(">%dH" % n, *[s[2] for s in segments])
    fmt4 += struct.pack(">%dH" % n, *([0] * n))
    fmt4 = fmt4[:2] + struct.pack(">H", len(fmt4)) + fmt4[4:]
    groups = char_map()
    fmt12 = struct.pack(">HHIII", 12, 0, 16 + 12 * len(groups), 0, len(groups))
    for cp, gid in groups:
        fmt12 += struct.pack(">III", cp, cp, gid)
    header = struct.pack(">HH", 0, 2)
    first = 4 + 2 * 8
    header += struct.pack(">HHI", 3, 1, first) + struct.pack(">HHI", 3, 10, first + len(fmt4))
    return header + fmt4 + fmt12


def build_name():
    names = [(1, FAMILY), (2, "Regular"), (3, FAMILY + " Regular 1.0"),
             (4, FAMILY + " Regular"), (5, "Version 1.0"), (6, FAMILY.replace(" ", "") + "-Regular")]
    strings, records = b"", b""
    for name_id, text in names:
        encoded = text.encode("utf-16-be")
        records += struct.pack(">6H", 3, 1, 0x409, name_id, len(encoded), len(strings))
        strings += encoded
    return struct.pack(">HHH", 0, len(names), 6 + len(records)) + records + strings


def build_os2():
    cps = [cp for cp, _ in char_map()]
    return struct.pack(
        ">HhHHH10h h10s4I4sHHHhhhHHIIhhHHH",
        4, 500, 400, 5, 0,
        650, 700, 0, 140, 650, 700, 0, 480, 50, 250,
        0, b"\0" * 10, 1, 0x02000000, 0, 0, b"TVN ", 0x40,
        min(cps), min(max(cps), 0xFFFF), ASCENT, -DESCENT, LINE_GAP, ASCENT, DESCENT,
        1, 0, X_HEIGHT, CAP_HEIGHT, 0, 0x20, 0)


def build_tables():
    glyf, loca = build_glyf()
    boxes = [glyph_bbox(g[3]) for g in GLYPHS if g[3]]
    font_box = (min(b[0] for b in boxes), min(b[1] for b in boxes),
                max(b[2] for b in boxes), max(b[3] for b in boxes))
    max_points = max(4 * len(g[3]) for g in GLYPHS)
    max_contours = max(len(g[3]) for g in GLYPHS)
    advances = [g[2] for g in GLYPHS]
    lsbs = [glyph_bbox(g[3])[0] for g in GLYPHS if g[3]]
    rsbs = [g[2] - glyph_bbox(g[3])[2] for g in GLYPHS if g[3]]
    extents = [glyph_bbox(g[3])[2] for g in GLYPHS if g[3]]
    head = struct.pack(">IIIIHHqq4hHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B,
                       UNITS_PER_EM, 0, 0, *font_box, 0, 8, 2, 1, 0)
    hhea = struct.pack(">I3hH3h3h4hhH", 0x00010000, ASCENT, -DESCENT, LINE_GAP, max(advances),
                       min(lsbs), min(rsbs), max(extents), 1, 0, 0, 0, 0, 0, 0, 0, len(GLYPHS))
    maxp = struct.pack(">IH13H", 0x00010000, len(GLYPHS), max_points, max_contours,
                       0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    post = struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0)
    return {"OS/2": build_os2(), "cmap": build_cmap(), "glyf": glyf, "head": head,
            "hhea": hhea, "hmtx": build_hmtx(), "loca": loca, "maxp": maxp,
            "name": build_name(), "post": post}


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def build_font():
    tables = build_tables()
    tags = sorted(tables)
    n = len(tags)
    search = 2 ** (n.bit_length() - 1)
    out = struct.pack(">IHHHH", 0x00010000, n, 16 * search, n.bit_length() - 1, 16 * (n - search))
    offset = 12 + 16 * n
    body = b""
    for tag in tags:
        data = tables[tag]
        out += struct.pack(">4sIII", tag.encode(), checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    font = bytearray(out + body)
    head_offset = offset + sum(len(tables[t]) + (-len(tables[t]) % 4) for t in tags[:tags.index("head")])
    adjustment = (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF
    font[head_offset + 8:head_offset + 12] = struct.pack(">I", adjustment)
    return bytes(font)


def main():
    global FAMILY
    args = sys.argv[1:]
    name = "rect_glyphs.ttf"
    if args and args[0] == "--fallback":
        args = args[1:]
        GLYPHS[:] = FALLBACK_GLYPHS
        FAMILY = "TVN Rect Fallback"
        name = "rect_fallback.ttf"
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "tests", "platform", "data", name)
    path = args[0] if args else default
    with open(path, "wb") as f:
        f.write(build_font())


if __name__ == "__main__":
    main()
