"""Paths and texts crossing the module: a path with a zero byte is refused as open() refuses it
(the library would act on the file named by the bytes before the zero), and every text the module
hands back reads as str, bytes that are no UTF-8 becoming U+FFFD."""

import os
import pathlib
import struct

import pytest


def header_v2(name):
    data = bytearray(144)
    data[0] = 2
    struct.pack_into("<H", data, 1, 0x0203)
    data[3:3 + len(name)] = name
    return bytes(data)


@pytest.fixture
def folder(tmp_path):
    """A working folder holding hdr.bin (a readable version-2 header), routes.yaml and dump.bin:
    the files a path cut at its zero byte would name."""
    (tmp_path / "hdr.bin").write_bytes(header_v2(b"DRA-0821"))
    (tmp_path / "routes.yaml").write_text("routes: []\n")
    (tmp_path / "dump.bin").write_bytes(b"\0" * 64)
    cwd = os.getcwd()
    os.chdir(str(tmp_path))
    yield tmp_path
    os.chdir(cwd)


CALLS = [
    ("KvSetLogFile", lambda kv, p: kv.KvSetLogFile(p("logs"))),
    ("KvGetBootdataHeaderV2FromFile", lambda kv, p: kv.KvGetBootdataHeaderV2FromFile(p("hdr.bin"))),
    ("KvGetBootdataHeaderV3FromFile", lambda kv, p: kv.KvGetBootdataHeaderV3FromFile(p("hdr.bin"))),
    ("KvUpgradeFX3FW", lambda kv, p: kv.KvUpgradeFX3FW(kv.KV_FX3_FW_TARGET.FW_TARGET_RAM, p("fw.img"), None)),
    ("KvUpgradeSensorFW", lambda kv, p: kv.KvUpgradeSensorFW(None, p("fw.bin"), None)),
    ("KvFlashProductInfo", lambda kv, p: kv.KvFlashProductInfo(None, p("info.bin"))),
    ("KvExportSensorConfig", lambda kv, p: kv.KvExportSensorConfig(None, p("export.bin"))),
    ("KvDecodeSensorConfig dump", lambda kv, p: kv.KvDecodeSensorConfig(p("dump.bin"), "out.json")),
    ("KvDecodeSensorConfig json", lambda kv, p: kv.KvDecodeSensorConfig("dump.bin", p("out.json"))),
    ("KvLoadRouteYaml", lambda kv, p: kv.KvLoadRouteYaml(p("routes.yaml"))),
]

NUL_KINDS = {
    "str": lambda name: name + "\0.other",
    "bytes": lambda name: name.encode() + b"\0.other",
    "bytearray": lambda name: bytearray(name.encode() + b"\0.other"),
    "PathLike": lambda name: pathlib.PurePosixPath(name + "\0.other"),
}


@pytest.mark.parametrize("kind", list(NUL_KINDS))
@pytest.mark.parametrize("what,call", CALLS, ids=[c[0] for c in CALLS])
def test_a_path_with_a_zero_byte_is_refused_before_the_library_sees_it(kv, folder, what, call, kind):
    before = sorted(os.listdir(str(folder)))
    path = NUL_KINDS[kind]
    with pytest.raises(ValueError, match="embedded null byte"):
        call(kv, path)
    # Nothing was made or written under the name before the zero byte.
    assert sorted(os.listdir(str(folder))) == before
    assert (folder / "hdr.bin").read_bytes() == header_v2(b"DRA-0821")


def test_open_refuses_the_same_paths(folder):
    with pytest.raises(ValueError, match="embedded null byte"):
        open("hdr.bin\0.other", "rb")


PATH_KINDS = [
    ("str", lambda name: os.fsdecode(name)),
    ("bytes", lambda name: name),
    ("bytearray", lambda name: bytearray(name)),
    ("PathLike", lambda name: pathlib.Path(os.fsdecode(name))),
]


@pytest.mark.parametrize("kind,make", PATH_KINDS, ids=[k for k, _ in PATH_KINDS])
@pytest.mark.parametrize("name", [b"hdr.bin", b"caf\xe9.bin", b"hdr\xff\xfe.bin"], ids=["ascii", "latin1", "no-utf8"])
def test_a_path_reaches_the_library_as_open_would_name_the_file(kv, folder, kind, make, name):
    # The file-system encoding turns a str that came from undecodable bytes back into those bytes,
    # as open() does; the path comes back as it was given.
    os.rename("hdr.bin", name)
    path = make(name)
    with open(bytes(path) if isinstance(path, bytearray) else path, "rb") as f:  # open() takes no bytearray
        assert f.read(1) == b"\x02"
    status, given, header = kv.KvGetBootdataHeaderV2FromFile(path)
    assert (status, header.productName) == (0, "DRA-0821")
    assert given is path


@pytest.mark.parametrize("kind,make", PATH_KINDS, ids=[k for k, _ in PATH_KINDS])
def test_a_folder_is_made_under_the_bytes_of_its_name(kv, folder, kind, make):
    assert kv.KvSetLogFile(make(b"logs-caf\xe9")) == 0
    assert os.listdir(str(folder / "logs-caf\udce9")) == ["kalog.log"]


@pytest.mark.parametrize("given", [42, 1.5, None, ["a.bin"]])
def test_a_path_of_another_type_matches_no_function(kv, given):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        kv.KvGetBootdataHeaderV2FromFile(given)


@pytest.mark.parametrize("name,text", [
    (b"DRA-\xff\xfe0821", "DRA-\ufffd\ufffd0821"),   # bytes that are no UTF-8
    (b"Cam\xe9ra", "Cam\ufffdra"),                   # a Latin-1 name
    (b"N" * 62 + b"\xc3\xa9", "N" * 62 + "é"),        # a whole character fills the field
    (b"N" * 63 + b"\xc3", "N" * 63),                 # the field's end cut the character
])
def test_header_names_read_as_text(kv, tmp_path, name, text):
    path = tmp_path / "name.bin"
    path.write_bytes(header_v2(name))
    status, _, header = kv.KvGetBootdataHeaderV2FromFile(str(path))
    assert status == 0 and header.productName == text
