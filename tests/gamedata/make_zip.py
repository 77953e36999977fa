#!/usr/bin/env python3
"""Writes a ZIP archive with Python's zipfile from a JSON description on standard input.

{"entries": [{"name": "a.txt", "text": "hi"} | {"name": ..., "hex": "00ff"} |
             {"name": ..., "repeat": "A", "count": 1000} | {"name": ..., "random": 10, "stream": 1} |
             {"name": ..., "file": "/path/of/content"} | {"name": ..., "zeros": 1073741824} |
             {"folders": "d{}/", "count": 70000}  (that many folder entries d0/, d1/, ...),
             optional "method": "stored" | "deflated"],
 "comment": "optional archive comment"}

Hostile archives: the central directory is then rewritten after zipfile is done.
 "alias": [{"of": "a.dat", "name": "b.dat"}]  another directory entry for a's data (they overlap)
 "declare": [{"name": "a.dat", "size": 10}]    a's uncompressed size declared as 10; optional
                                               "compressed" and "crc" likewise; sizes beyond
                                               32 bits go into a ZIP64 extra field
 "drop_zip64": true                            no ZIP64 end records; the 16-bit count wraps
 "break_header": 1                             the second directory header's signature zeroed
 "directory_size_delta": -50                   the end record's directory size 50 bytes short
"""
import io
import json
import random
import struct
import sys
import warnings
import zipfile

# Two entries of one name are a case the tests make on purpose.
warnings.filterwarnings("ignore", "Duplicate name")


def content(entry):
    if "text" in entry:
        return entry["text"].encode()
    if "hex" in entry:
        return bytes.fromhex(entry["hex"])
    if "repeat" in entry:
        return entry["repeat"].encode() * entry["count"]
    if "random" in entry:
        return random.Random(entry.get("stream", 0)).randbytes(entry["random"])
    if "file" in entry:
        with open(entry["file"], "rb") as f:
            return f.read()
    return b""


def write_entry(archive, entry):
    if "folders" in entry:
        for i in range(entry["count"]):
            archive.writestr(zipfile.ZipInfo(entry["folders"].format(i), date_time=(2020, 1, 1, 0, 0, 0)), b"")
        return
    info = zipfile.ZipInfo(entry["name"], date_time=(2020, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_STORED if entry.get("method") == "stored" else zipfile.ZIP_DEFLATED
    if "zeros" in entry:  # streamed, at the fastest level: never held in memory
        piece = bytes(1 << 20)
        archive.compresslevel = 1
        with archive.open(info, "w") as out:
            left = entry["zeros"]
            while left > 0:
                out.write(piece[: min(left, len(piece))])
                left -= len(piece)
        archive.compresslevel = None
        return
    archive.writestr(info, content(entry))


def central_records(data):
    """The central directory's records and its offset."""
    end = data.rfind(b"PK\x05\x06")
    locator = end - 20
    if locator >= 0 and data[locator:locator + 4] == b"PK\x06\x07":
        record = struct.unpack_from("<Q", data, locator + 8)[0]
        count, _, offset = struct.unpack_from("<QQQ", data, record + 32)
    else:
        count, _, offset = struct.unpack_from("<HII", data, end + 10)
    records, pos = [], offset
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, pos + 28)
        size = 46 + name_len + extra_len + comment_len
        records.append(bytearray(data[pos:pos + size]))
        pos += size
    return records, offset


def record_named(records, name):
    for record in records:
        name_len = struct.unpack_from("<H", record, 28)[0]
        if record[46:46 + name_len].decode() == name:
            return record
    raise KeyError(name)


def declare(records, data, declared):
    """Rewrites an entry's sizes and CRC-32 in its directory record (the uncompressed size in
    its local header too); sizes beyond 32 bits go into a ZIP64 extra field."""
    index = records.index(record_named(records, declared["name"]))
    record = records[index]
    local = struct.unpack_from("<I", record, 42)[0]
    if "crc" in declared:
        struct.pack_into("<I", record, 16, declared["crc"])
    wide = []
    for field, key in ((24, "size"), (20, "compressed")):
        if key not in declared:
            continue
        value = declared[key]
        if value > 0xFFFFFFFF:
            wide.append(value)
            value = 0xFFFFFFFF
        struct.pack_into("<I", record, field, value)
        if key == "size":
            struct.pack_into("<I", data, local + 22, value)
    if wide:  # uncompressed size first, as the format orders them
        name_len, extra_len = struct.unpack_from("<HH", record, 28)
        extra = struct.pack("<HH", 1, 8 * len(wide)) + b"".join(struct.pack("<Q", v) for v in wide)
        at = 46 + name_len + extra_len
        records[index] = record[:at] + extra + record[at:]
        struct.pack_into("<H", records[index], 30, extra_len + len(extra))


def rewrite_directory(path, spec):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    records, offset = central_records(data)
    for alias in spec.get("alias", []):
        record = bytearray(record_named(records, alias["of"]))
        old_len = struct.unpack_from("<H", record, 28)[0]
        new_name = alias["name"].encode()
        record[46:46 + old_len] = new_name
        struct.pack_into("<H", record, 28, len(new_name))
        records.append(record)
    for declared in spec.get("declare", []):
        declare(records, data, declared)
    if "break_header" in spec:
        records[spec["break_header"]][0:4] = bytes(4)
    directory = b"".join(records)
    out = data[:offset] + directory
    count = len(records)
    if count > 0xFFFF and not spec.get("drop_zip64"):
        record_at = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(directory), offset)
        out += struct.pack("<IIQI", 0x07064B50, 0, record_at, 1)
        count16 = 0xFFFF
    else:
        count16 = count & 0xFFFF
    directory_size = len(directory) + spec.get("directory_size_delta", 0)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count16, count16, directory_size, offset, 0)
    with open(path, "wb") as f:
        f.write(out)


def main():
    out = sys.argv[1]
    spec = json.load(sys.stdin)
    buffer = io.BytesIO()  # one write at the end: much faster for many small entries
    with zipfile.ZipFile(buffer, "w") as archive:
        for entry in spec["entries"]:
            write_entry(archive, entry)
        if "comment" in spec:
            archive.comment = spec["comment"].encode()
    with open(out, "wb") as f:
        f.write(buffer.getbuffer())
    if any(key in spec for key in ("alias", "declare", "drop_zip64", "break_header", "directory_size_delta")):
        rewrite_directory(out, spec)


if __name__ == "__main__":
    main()
