#!/usr/bin/env python3
"""Sets an MSI's summary information to what the sources decide, in place.

wixl stamps the package with the time it ran and a random package code, so
two builds of one commit would differ. This rewrites the creation, last save
and last printed times to SOURCE_DATE_EPOCH and the revision number (the
package code) to the one given. Only bytes of equal length change: the file
keeps its layout.

    msi_summary.py MSI PACKAGE_CODE
"""

import os
import struct
import sys

STREAM = "\x05SummaryInformation"
PID_REVISION, PID_LAST_PRINTED, PID_CREATED, PID_LAST_SAVED = 9, 11, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
FREE_SECT, END_OF_CHAIN = 0xFFFFFFFF, 0xFFFFFFFE


class Compound:
    """Just enough of the compound file format to find a stream's bytes."""

    def __init__(self, data):
        self.data = data
        if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
            raise ValueError("not a compound file")
        self.sector = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini = 1 << struct.unpack_from("<H", data, 0x20)[0]
        fat_count, dir_start = struct.unpack_from("<II", data, 0x2C)
        self.cutoff, mini_fat_start, _, difat_next, difat_count = struct.unpack_from("<IIIII", data, 0x38)
        fat_sectors = list(struct.unpack_from("<109I", data, 0x4C))
        per_sector = self.sector // 4
        for _ in range(difat_count):
            entries = struct.unpack_from(f"<{per_sector}I", data, self.offset(difat_next))
            fat_sectors += entries[:-1]
            difat_next = entries[-1]
        self.fat = []
        for s in fat_sectors[:fat_count]:
            self.fat += struct.unpack_from(f"<{per_sector}I", data, self.offset(s))
        self.entries = []
        for s in self.chain(dir_start):
            for i in range(self.sector // 128):
                self.entries.append(self.offset(s) + i * 128)
        root = self.entries[0]
        self.mini_stream = [self.offset(s) for s in self.chain(struct.unpack_from("<I", data, root + 0x74)[0])]
        self.mini_fat = []
        for s in self.chain(mini_fat_start):
            self.mini_fat += struct.unpack_from(f"<{per_sector}I", data, self.offset(s))

    def offset(self, sector):
        return (sector + 1) * self.sector

    def chain(self, start, fat=None):
        fat = self.fat if fat is None else fat
        seen = []
        while start not in (END_OF_CHAIN, FREE_SECT):
            if start in seen or start >= len(fat):
                raise ValueError("broken sector chain")
            seen.append(start)
            start = fat[start]
        return seen

    def stream_offsets(self, name):
        """The file offset of each byte of the named stream."""
        for entry in self.entries:
            length = struct.unpack_from("<H", self.data, entry + 0x40)[0]
            if length < 2 or self.data[entry:entry + length - 2].decode("utf-16-le") != name:
                continue
            start, size = struct.unpack_from("<IQ", self.data, entry + 0x74)
            if size < self.cutoff:
                per_sector = self.sector // self.mini
                places = []
                for m in self.chain(start, self.mini_fat):
                    base = self.mini_stream[m // per_sector] + (m % per_sector) * self.mini
                    places += range(base, base + self.mini)
            else:
                places = [b for s in self.chain(start) for b in range(self.offset(s), self.offset(s) + self.sector)]
            return places[:size]
        raise ValueError(f"no stream {name!r}")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: msi_summary.py MSI PACKAGE_CODE")
    path, code = sys.argv[1], "{" + sys.argv[2].strip("{}").upper() + "}"
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    with open(path, "rb") as f:
        data = bytearray(f.read())
    places = Compound(bytes(data)).stream_offsets(STREAM)
    stream = bytearray(data[p] for p in places)

    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    filetime = struct.pack("<Q", (epoch + 11644473600) * 10_000_000)
    changed = set()
    for i in range(count):
        pid, where = struct.unpack_from("<II", stream, section + 8 + i * 8)
        at = section + where
        kind = struct.unpack_from("<I", stream, at)[0]
        if pid in (PID_LAST_PRINTED, PID_CREATED, PID_LAST_SAVED) and kind == VT_FILETIME:
            stream[at + 4:at + 12] = filetime
            changed.add(pid)
        elif pid == PID_REVISION and kind == VT_LPSTR:
            length = struct.unpack_from("<I", stream, at + 4)[0]
            text = code.encode("ascii") + b"\0"
            if length != len(text):
                sys.exit(f"{path}: a revision number of {length} bytes, not a package code")
            stream[at + 8:at + 8 + length] = text
            changed.add(pid)
    if not {PID_REVISION, PID_CREATED, PID_LAST_SAVED} <= changed:
        sys.exit(f"{path}: the summary information lacks a time or the package code")
    for p, byte in zip(places, stream):
        data[p] = byte
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
