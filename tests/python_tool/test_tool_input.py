"""Typed indexes, control values, file paths and the existence check."""

import os

import pytest

INDEX_PROMPT = "\nEnter a property index: "
NOT_POSITIVE = "The input must be a positive integer.\n"
OUT_OF_RANGE = "The property index is out of range!\n"


class TestGetValidIndex:
    @pytest.mark.parametrize("text, result", [
        ("0", 0), ("22", 22), ("007", 7), ("0" * 40 + "5", 5),
    ])
    def test_accepted(self, rig, text, result):
        rig.typed.lines([text])
        assert rig.ctl().GetValidIndex(INDEX_PROMPT, 23) == result
        assert rig.out() == INDEX_PROMPT

    @pytest.mark.parametrize("text, message", [
        ("23", OUT_OF_RANGE),
        ("9" * 30, OUT_OF_RANGE),
        ("9" * 5000, OUT_OF_RANGE),
        ("-1", NOT_POSITIVE), ("+1", NOT_POSITIVE), (" 1", NOT_POSITIVE), ("1 ", NOT_POSITIVE),
        ("1.0", NOT_POSITIVE), ("", NOT_POSITIVE), ("abc", NOT_POSITIVE), ("1_0", NOT_POSITIVE),
        ("\u0661", NOT_POSITIVE), ("\uff11", NOT_POSITIVE), ("\u00b2", NOT_POSITIVE),
    ])
    def test_refused_then_asked_again(self, rig, text, message):
        rig.typed.lines([text, "1"])
        assert rig.ctl().GetValidIndex(INDEX_PROMPT, 23) == 1
        assert rig.out() == INDEX_PROMPT + message + INDEX_PROMPT

    def test_empty_list_refuses_every_index(self, rig):
        rig.typed.lines(["0", "1"])
        with pytest.raises(EOFError):
            rig.ctl().GetValidIndex("\nChoose a format index: ", 0)
        assert rig.out() == ("\nChoose a format index: " + OUT_OF_RANGE) * 2 + "\nChoose a format index: "


class TestValidProperty:
    @pytest.mark.parametrize("name, low, high, text, result", [
        ("Throughput", 10.0, 1000.0, "1000", 1000),
        ("Throughput", 10.0, 1000.0, "10", 10),
        ("Contrast", -64, 64, " -64 ", -64),
        ("Contrast", -64, 64, "\t+64", 64),
        ("Contrast", -64, 64, "-0", 0),
        ("Contrast", -64, 64, "0064", 64),
    ])
    def test_accepted(self, rig, name, low, high, text, result):
        rig.typed.lines([text])
        value = rig.ctl().ValidProperty(name, low, high)
        assert value == result and type(value) is int

    @pytest.mark.parametrize("text, message", [
        ("", "The input cannot be empty."),
        ("   ", "The input must be a number."),
        ("12.5", "The input must be a number."),
        ("1e3", "The input must be a number."),
        ("abc", "The input must be a number."),
        ("1_0", "The input must be a number."),
        ("--5", "The input must be a number."),
        ("+", "The input must be a number."),
        ("- 5", "The input must be a number."),
        ("\u0665", "The input must be a number."),
        ("\u00a05", "The input must be a number."),
        ("65", "The value is out of range. Contrast Range: -64-64"),
        ("-65", "The value is out of range. Contrast Range: -64-64"),
    ])
    def test_refused_then_asked_again(self, rig, text, message):
        rig.typed.lines([text, "3"])
        assert rig.ctl().ValidProperty("Contrast", -64, 64) == 3
        prompt = "\n(Range of Contrast: -64-64)\nEnter a value: "
        assert rig.out() == prompt + message + "\n" + prompt

    def test_float_bounds_in_prompt_and_refusal(self, rig):
        rig.typed.lines(["5", "1000.0", "999"])
        assert rig.ctl().ValidProperty("Throughput", 10.0, 1000.0) == 999
        prompt = "\n(Range of Throughput: 10.0-1000.0)\nEnter a value: "
        assert rig.out() == (prompt + "The value is out of range. Throughput Range: 10.0-1000.0\n"
                             + prompt + "The input must be a number.\n" + prompt)


FILE_MESSAGES = {
    "empty": "File Path must be a non-empty string.",
    "dot": "Filename must include a file extension.",
    "img": "Filename must include a file extension.(npy, raw)",
    "jpg": "Filename must include a file extension.(npy, raw, jpg, jpeg)",
    "bin": "Filename must include a file extension.(bin)",
    "json": "Filename must include a file extension.(json)",
    "yaml": "Filename must include a file extension.(yaml)",
}
KINDS = ["img", "jpg", "bin", "json", "yaml", "other"]


@pytest.mark.parametrize("path, accepted_by", [
    ("test.raw", {"img", "jpg", "other"}),
    ("test.npy", {"img", "jpg", "other"}),
    ("test.jpeg", {"jpg", "other"}),
    ("test.jpg", {"jpg", "other"}),
    ("test.RAW", {"other"}),
    ("test.", {"other"}),
    ("./capture", {"other"}),
    ("archive.tar.raw", {"img", "jpg", "other"}),
    (".raw", {"img", "jpg", "other"}),
    ("test.raw ", {"other"}),
    ("config.bin", {"bin", "other"}),
    ("config.BIN", {"other"}),
    ("out.json", {"json", "other"}),
    ("routes.yaml", {"yaml", "other"}),
    ("routes.yml", {"other"}),
    ("no/such/folder/x.raw", {"img", "jpg", "other"}),
])
def test_valid_file_path(rig, path, accepted_by):
    ctl = rig.ctl()
    for kind in KINDS:
        accepted = ctl.ValidFilePath(path, kind)
        out = rig.out()
        assert accepted == (kind in accepted_by), kind
        assert out == ("" if accepted else FILE_MESSAGES[kind] + "\n"), kind


@pytest.mark.parametrize("path, message", [("", "empty"), (None, "empty"), (b"a.raw", "empty"), ("capture", "dot")])
def test_valid_file_path_before_the_kind(rig, path, message):
    ctl = rig.ctl()
    for kind in KINDS:
        assert ctl.ValidFilePath(path, kind) is False
        assert rig.out() == FILE_MESSAGES[message] + "\n"


class TestCheckFileExist:
    def test_existing_entries(self, rig, tmp_path):
        (tmp_path / "dump.bin").write_bytes(b"x")
        ctl = rig.ctl()
        assert ctl.CheckFileExist(str(tmp_path)) is True
        assert ctl.CheckFileExist(str(tmp_path / "dump.bin")) is True
        assert rig.out() == ""

    @pytest.mark.parametrize("make", ["missing", "dangling link", "nul"])
    def test_absent(self, rig, tmp_path, make):
        path = str(tmp_path / "dump.bin")
        if make == "dangling link":
            os.symlink(str(tmp_path / "gone"), path)
        elif make == "nul":
            path = path + "\0"
        assert rig.ctl().CheckFileExist(path) is False
        assert rig.out() == "The binary file doesn't exist. Please ensure the binary path exists.\n"
