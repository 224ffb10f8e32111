"""The module keeps level with the C API: every function the public headers of the library and of
its base export (KAVELO_API, KAVELO_BASE_API) is bound under its own name, or named below with the
reason it is not."""

import re
from pathlib import Path

import pytest

INCLUDE = Path(__file__).resolve().parents[4] / "include"
README = INCLUDE.parent / "README.md"

# Exported functions deliberately left out of the module, each with its reason.
NOT_BOUND = {
    # The library's pause, public so that a C++ program paces its waits as the library does (and a
    # test shortens both alike); Python has time.sleep.
    "KvSleepMicroseconds": "the library's pause: time.sleep is Python's",
    # The base's reader under a bound the caller gives; the module binds it as
    # KvReadFirmwareImageFile(path), under the bound of the largest image (KvLargestFirmwareImage).
    "KvReadImageFile": "bound as KvReadFirmwareImageFile, under the largest image's bound",
    # The library's gate on a feature's least firmware version, for C++ callers; Python compares
    # tuples of numbers.
    "CompareVersions": "the library's gate on firmware versions: Python compares tuples",
    # The GStreamer plugin's default callback, set only where the application set none; a Python
    # program sets its own with KvSetLogCallback.
    "KvSetLogCallbackIfNone": "a plugin's default log callback: Python sets its own with KvSetLogCallback",
    # Every camera of one scan at once, each holding the node the scan opened; a Python program
    # lists with KvDiscoverCameraDevicesWithLocation and makes the camera it wants.
    "KvInitialCameraDevicesWithLocation": "not bound yet: KvInitialCameraDevice makes the camera Python wants",
}

DECLARATION = re.compile(r"^KAVELO(?:_BASE)?_API\b([^;{]*?)\b(\w+)\s*\(", re.MULTILINE)


def exported_functions(folder):
    """The functions the headers of `folder` and of its folder kavelo-base/ export."""
    names = set()
    for header in sorted(folder.glob("*.h")) + sorted(folder.glob("kavelo-base/*.h")):
        text = re.sub(r"//[^\n]*", "", header.read_text())
        names |= {match.group(2) for match in DECLARATION.finditer(text)}
    return names


def test_the_header_scan_finds_declarations_of_every_shape(tmp_path):
    (tmp_path / "a.h").write_text(
        "#define KAVELO_API __attribute__((visibility(\"default\")))\n"
        "KAVELO_API void KvPlain();\n"
        "// KAVELO_API int KvInAComment();\n"
        "KAVELO_API std::shared_ptr<void> KvTemplated(KvBridgeKind kind,\n"
        "                                             std::string& holder);\n"
        "KAVELO_API std::string KvReturnsText(const std::string& a);\n"
        "KAVELO_API int KvSpread(std::shared_ptr<KvCamera> camera, GMSLMarginResult& result, int n,\n"
        "                     std::function<void(int)> progress);\n"
        "KAVELO_API const char* KvPointer();\n"
        "int KvNotExported();\n")
    (tmp_path / "kavelo-base").mkdir()
    (tmp_path / "kavelo-base" / "KvBaseFiles.h").write_text(
        "KAVELO_BASE_API int KvBased(int fd);\n"
        "class KAVELO_BASE_API KvClass {};\n")
    assert exported_functions(tmp_path) == {"KvPlain", "KvTemplated", "KvReturnsText", "KvSpread", "KvPointer",
                                            "KvBased"}


def test_every_exported_function_is_bound_or_named_as_left_out(kv):
    exported = exported_functions(INCLUDE)
    assert len(exported) > 100, "the public headers were not found"
    unbound = {name for name in exported if not callable(getattr(kv, name, None))}
    assert unbound - set(NOT_BOUND) == set(), "exported but neither bound nor listed as left out"


@pytest.mark.parametrize("name", sorted(NOT_BOUND))
def test_what_is_listed_as_left_out_is_exported_and_unbound(kv, name):
    assert name in exported_functions(INCLUDE) and not hasattr(kv, name)


def test_the_readme_counts_the_functions_the_module_binds(kv):
    bound = {name for name in exported_functions(INCLUDE) if callable(getattr(kv, name, None))}
    said = re.search(r"the Python module \(all (\d+)\s+functions", README.read_text())
    assert said, "the README no longer counts the module's functions where this test looks"
    assert int(said.group(1)) == len(bound)
