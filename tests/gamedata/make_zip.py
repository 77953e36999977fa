#!/usr/bin/env python3
"""Writes a ZIP archive with Python's zipfile from a JSON description on standard input.

{"entries": [{"name": "a.txt", "text": "hi"} | {"name": ..., "hex": "00ff"} |
             {"name": ..., "repeat": "A", "count": 1000} | {"name": ..., "random": 10, "stream": 1} |
             {"name": ..., "file": "/path/of/content"}, optional "method": "stored" | "deflated"],
 "comment": "optional archive comment"}
"""
import json
import random
import sys
import zipfile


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


def main():
    out = sys.argv[1]
    spec = json.load(sys.stdin)
    with zipfile.ZipFile(out, "w") as archive:
        for entry in spec["entries"]:
            info = zipfile.ZipInfo(entry["name"], date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if entry.get("method") == "stored" else zipfile.ZIP_DEFLATED
            archive.writestr(info, content(entry))
        if "comment" in spec:
            archive.comment = spec["comment"].encode()


if __name__ == "__main__":
    main()
