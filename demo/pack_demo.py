#!/usr/bin/env python3
"""Packs the demo game the way a user's files are laid out: an APK-shaped archive with the
three ARM64 libraries and an inner resource archive, a game data folder holding ".depot", the
libraries as the launcher's extraction leaves them, an empty user data folder, and a settings
file naming all four."""
import argparse
import io
import os
import shutil
import struct
import zipfile

LIBS = ["libc++_shared.so", "libfmodex.so", "libTorvane.so"]


def inner_resource_archive():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("res/asset_list_base.txt", "gui/title.png\nvehicles/demo_car.etc.dds\n")
        z.writestr("res/gui/title.png", tiny_png())
        z.writestr("res/strings/en.txt", "title=Torvane demo\n")
    return buf.getvalue()


def tiny_png():
    # A valid 1x1 opaque white PNG, written without an image library.
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\0\xff\xff\xff\xff"))
            + chunk(b"IEND", b""))


def write_apk(path, libs_dir):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as apk:
        apk.writestr("AndroidManifest.xml", b"\x03\x00\x08\x00demo manifest")
        apk.writestr("classes.dex", b"dex\n035\0")
        for name in LIBS:
            apk.write(os.path.join(libs_dir, name), "lib/arm64-v8a/" + name)
            apk.writestr("lib/armeabi-v7a/" + name, b"\x7fELF 32-bit decoy, never loaded")
        apk.writestr("res/xR.zip", inner_resource_archive(), compress_type=zipfile.ZIP_STORED)


def write_data(files_dir, font):
    depot = os.path.join(files_dir, ".depot")
    for sub in ["gui_assets/960x640", "vehicles", "Tracks", "ui", "fonts"]:
        os.makedirs(os.path.join(depot, sub), exist_ok=True)
    for i in range(6):
        with open(os.path.join(depot, "gui_assets/960x640", "panel%d.png" % i), "wb") as f:
            f.write(tiny_png())
    # The texture family is told by file names: this data is made for ETC1.
    for i in range(8):
        with open(os.path.join(depot, "vehicles", "car%d.etc.dds" % i), "wb") as f:
            f.write(b"DDS demo texture")
    with open(os.path.join(depot, "Tracks", "oval.etc.dds.z"), "wb") as f:
        f.write(b"demo track")
    # The asset-list cache names the build the data belongs to.
    with open(os.path.join(depot, "asset_list_base.txtCache.txt"), "wb") as f:
        f.write(b"\x9d\xf3\xf6\xa4\0\0\0\0demo-1.0\r\n")
    shutil.copyfile(font, os.path.join(depot, "fonts", "demo.ttf"))
    os.makedirs(os.path.join(files_dir, "doc"), exist_ok=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--libs", required=True)
    ap.add_argument("--font", required=True)
    args = ap.parse_args()
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    apk = os.path.join(out, "demo.apk")
    files_dir = os.path.join(out, "files")
    work_bins = os.path.join(out, "work_bins")
    userdata = os.path.join(out, "userdata")
    write_apk(apk + ".tmp", args.libs)
    os.replace(apk + ".tmp", apk)
    write_data(files_dir, args.font)
    os.makedirs(work_bins, exist_ok=True)
    for name in LIBS:
        shutil.copyfile(os.path.join(args.libs, name), os.path.join(work_bins, name))
    os.makedirs(userdata, exist_ok=True)
    with open(os.path.join(out, "tvn_pc.ini"), "w") as f:
        f.write("[display]\nwindow_mode=windowed\nwidth=1280\nheight=720\n\n[paths]\n")
        f.write("apk_path=%s\nreadonly_files_dir=%s\nuserdata_dir=%s\nwork_bins_dir=%s\n"
                % (apk, files_dir, userdata, work_bins))


if __name__ == "__main__":
    main()
