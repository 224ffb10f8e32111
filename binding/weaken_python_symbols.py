"""Makes the module's references to the interpreter's symbols (names that begin with Py or _Py)
weak, in place:
    weaken_python_symbols.py <module.so>

The interpreter loads an extension with every symbol bound at once (RTLD_NOW), so a module built
for one release, loaded by another that lacks a symbol it names (3.13 has no
_PyObject_NextNotImplemented, which 3.9's headers reach), would fail with the loader's "undefined
symbol" before its entry point could run the version check that refuses that release by name. A
weak reference that finds nothing is bound to 0 instead; the entry point's check uses only what
every release has, and refuses the others before anything else runs. In the release the module was
built for, every reference finds its symbol as before."""

import re
import struct
import sys

SHT_DYNSYM = 11
SHN_UNDEF = 0
STB_GLOBAL = 1
STB_WEAK = 2
PYTHON_NAME = re.compile(rb"^_?Py")


def weaken(data):
    """The number of references made weak in the ELF image `data` (a bytearray, changed in place)."""
    if data[:4] != b"\x7fELF" or data[4] not in (1, 2) or data[5] not in (1, 2):
        raise ValueError("not an ELF file of a known class and byte order")
    wide = data[4] == 2
    order = "<" if data[5] == 1 else ">"
    if wide:
        shoff, = struct.unpack_from(order + "Q", data, 0x28)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 0x3A)
        section = order + "IIQQQQIIQQ"
    else:
        shoff, = struct.unpack_from(order + "I", data, 0x20)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 0x2E)
        section = order + "IIIIIIIIII"
    sections = [struct.unpack_from(section, data, shoff + i * shentsize) for i in range(shnum)]
    weakened = 0
    for _, kind, _, _, offset, size, link, _, _, entsize in sections:
        if kind != SHT_DYNSYM or not entsize:
            continue
        strings = sections[link][4]
        for at in range(offset, offset + size, entsize):
            if wide:
                name, info, _, shndx = struct.unpack_from(order + "IBBH", data, at)
                info_at = at + 4
            else:
                name, _, _, info, _, shndx = struct.unpack_from(order + "IIIBBH", data, at)
                info_at = at + 12
            end = data.index(b"\0", strings + name)
            if shndx == SHN_UNDEF and info >> 4 == STB_GLOBAL and PYTHON_NAME.match(bytes(data[strings + name:end])):
                data[info_at] = (STB_WEAK << 4) | (info & 0xF)
                weakened += 1
    return weakened


def main(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    count = weaken(data)
    with open(path, "r+b") as f:
        f.write(data)
    print("{}: {} references to the interpreter's symbols made weak".format(path, count))


if __name__ == "__main__":
    main(sys.argv[1])
