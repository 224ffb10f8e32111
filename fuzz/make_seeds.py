#!/usr/bin/env python3
"""Writes small valid inputs for the fuzz targets under <folder>/seeds/<target>/."""
import os
import struct
import sys


def fx3_image(sections, entry=0x40000100):
    image = b"CY\x00\xb0"
    total = 0
    for address, data in sections:
        image += struct.pack("<II", len(data) // 4, address) + data
        total += sum(struct.unpack("<%dI" % (len(data) // 4), data))
    return image + struct.pack("<III", 0, entry, total & 0xFFFFFFFF)


def hex_record(kind, address, data):
    body = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, kind]) + data
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper() + "\n"


def combined(fpga, fx20):
    # Checksums are left for the target to seal.
    def section(tag, data, start, transfer, name):
        head = struct.pack("<IIIIHH12s", tag, len(data), 0, start, transfer, 1, name)
        body = head + data
        return body + b"\xff" * ((-len(body)) % 4096)
    fpga_section = section(0x46504741, fpga, 0, 2048, b"FPGA")
    fx20_section = section(0x46573230, fx20, 0x8000, 512, b"FX20 FW")
    total = 64 + len(fpga_section) + len(fx20_section) + 4
    head = struct.pack("<IHHIIIIII16s16s", 0x46583230, 0x100, 3, total, 64, 32 + len(fpga),
                       64 + len(fpga_section), 32 + len(fx20), 0, b"FX3G2", b"2026-01-01")
    return head + fpga_section + fx20_section + b"\0\0\0\0"


def header_v3():
    # Version 3, then the rest of the 125-byte header.
    return b"\x03" + bytes(range(1, 125))


def qapu_image(product_address, calibration=None):
    control = bytes(range(64))
    boot_data = header_v3() + bytes(32)
    image = struct.pack("<4BIIII", 24, 7, 1, 0, 0, len(control), 0x10000, len(boot_data)) + control + boot_data
    image += struct.pack("<II", product_address, 16) + bytes(16)
    if calibration is not None:
        image += struct.pack("<II", calibration, len(b"\xca" * 40)) + b"\xca" * 40
    return image


def main():
    root = os.path.join(sys.argv[1], "seeds")
    seeds = {
        "fuzz_fx3_image": [fx3_image([(0x40000000, bytes(range(64)))]),
                           fx3_image([(0x100, b"\1\2\3\4"), (0x200, bytes(16))])],
        "fuzz_fx20_image": [combined(bytes(range(32)), bytes(512))],
        "fuzz_qapu_image": [qapu_image(0x1FC00, 0x1F800), qapu_image(0x3FC00), qapu_image(0x1FC00)[:100]],
        "fuzz_boot_header": [b"\x02" + bytes(143), header_v3(), qapu_image(0x3FC00, 0x3F800)],
        "fuzz_intel_hex": [(hex_record(4, 0, b"\x00\x10") + hex_record(0, 0x8000, bytes(range(16))) +
                            hex_record(2, 0, b"\x10\x00") + hex_record(0, 0x10, b"\xaa") + hex_record(1, 0, b"")
                            ).encode()],
    }
    for target, inputs in seeds.items():
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for number, data in enumerate(inputs):
            with open(os.path.join(folder, "seed%d" % number), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
