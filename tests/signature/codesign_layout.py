#!/usr/bin/env python3
"""Reads the code-signature layout of a Mach-O file on its own, from the
public Mach-O and code-signing layouts, so the test can hold lxcodesign's
figures against an independent parse. Prints one JSON object:
{"architectures": [{"cputype": N, "code_directories": [{...}], "slots": [...]}]}"""
import hashlib
import json
import struct
import sys

LC_CODE_SIGNATURE = 0x1D
SLOT_NAMES = {0: "code_directory", 2: "requirements", 5: "entitlements", 7: "der_entitlements", 0x10000: "cms"}


def code_directory(data, start):
    magic, length, version, flags, hash_offset = struct.unpack_from(">5I", data, start)
    assert magic == 0xFADE0C02, hex(magic)
    n_special, n_code, code_limit = struct.unpack_from(">3I", data, start + 24)
    hash_size, hash_type = data[start + 36], data[start + 37]
    blob = data[start:start + length]
    special = {}
    for slot in (1, 3):
        if slot <= n_special:
            at = start + hash_offset - slot * hash_size
            special[slot] = data[at:at + hash_size].hex()
    out = {
        "version": version, "flags": flags, "offset": start, "size": length,
        "cdhash": hashlib.new({1: "sha1", 2: "sha256", 3: "sha256", 4: "sha384"}[hash_type], blob).hexdigest()[:40],
        "cdhash_sha256": hashlib.sha256(blob).hexdigest(),
        "info_plist_bound": int(special.get(1, "0"), 16) != 0,
        "resources_sealed": int(special.get(3, "0"), 16) != 0,
    }
    if version >= 0x20500:
        runtime = struct.unpack_from(">I", data, start + 88)[0]
        if runtime:
            out["runtime_version"] = "%d.%d.%d" % (runtime >> 16, (runtime >> 8) & 0xFF, runtime & 0xFF)
    return out


def thin(data, base):
    magic, cputype, _, _, ncmds = struct.unpack_from("<5I", data, base)
    at = base + (32 if magic == 0xFEEDFACF else 28)
    arch = {"cputype": cputype, "code_directories": [], "slots": []}
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<2I", data, at)
        if cmd == LC_CODE_SIGNATURE:
            dataoff, _ = struct.unpack_from("<2I", data, at + 8)
            sig = base + dataoff
            sb_magic, _, count = struct.unpack_from(">3I", data, sig)
            assert sb_magic == 0xFADE0CC0
            for i in range(count):
                slot, offset = struct.unpack_from(">2I", data, sig + 12 + 8 * i)
                arch["slots"].append(SLOT_NAMES.get(slot, hex(slot)))
                if slot == 0 or 0x1000 <= slot < 0x1005:
                    arch["code_directories"].append(code_directory(data, sig + offset))
        at += size
    return arch


def main(path):
    data = open(path, "rb").read()
    magic = struct.unpack_from(">I", data, 0)[0]
    archs = []
    if magic in (0xCAFEBABE, 0xCAFEBABF):
        count = struct.unpack_from(">I", data, 4)[0]
        for i in range(count):
            if magic == 0xCAFEBABE:
                offset = struct.unpack_from(">I", data, 8 + 20 * i + 8)[0]
            else:
                offset = struct.unpack_from(">Q", data, 8 + 32 * i + 8)[0]
            archs.append(thin(data, offset))
    else:
        archs.append(thin(data, 0))
    json.dump({"architectures": archs}, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
