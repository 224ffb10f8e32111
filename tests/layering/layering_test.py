"""The include order of the sources. The base (src/base/ with its public headers in
include/kavelo-base/) is a library of its own beneath the camera library: it uses the C++ standard
library and the system's interfaces only, never a header of the camera library (public or not) nor
another library. The camera library's folders of src/ are built in layers above it: the
foundation needs only the base, the camera interface and object model (api/, camera/) may reach every
later layer, and each later layer reaches only the layers it is built on. No file of src/ reaches
binding/, tools/, gst/ or tests/. The camera code the programs share (tools/common/) uses the
public headers of the library and of the base (include/) and its own files only, besides the standard library, the
system's interfaces and RapidJSON. The command-line program (tools/kavelo/) uses the public headers
and tools/common/, besides its own files, the standard library, the system's interfaces and the
libraries its CMakeLists.txt links. The GStreamer plugin (gst/) uses the public headers,
tools/common/ and its own files, besides the standard library, the system's interfaces, GStreamer
and GLib.

Each include is found as the compiler finds it (the including file's folder for "quoted" names,
then the target's include folders), so that "../models/X.h" is judged as models/X.h. The rules run
on the tree of this checkout and on a copy with one forbidden include added, case by case."""

import os
import re
import shutil
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

# The folders of src/ each folder of src/ may include from, besides itself and include/.
EVERY_LAYER = {"base", "foundation", "api", "camera", "io", "discovery", "firmware", "models", "gmsl"}
MAY_INCLUDE = {
    "base": set(),
    "foundation": {"base"},
    "api": EVERY_LAYER,
    "camera": EVERY_LAYER,
    "io": {"base", "foundation", "api", "camera"},
    # The probe telling one board family from another uses a camera class of models/.
    "discovery": {"base", "foundation", "api", "camera", "io", "models"},
    "firmware": {"base", "foundation", "api", "camera", "io"},
    "models": {"base", "foundation", "api", "camera", "io", "discovery", "firmware"},
    "gmsl": {"base", "foundation", "api", "camera", "io"},
}

# The public headers of the base, the only ones of include/ the base itself may use.
BASE_HEADERS = "include/kavelo-base/"

# Includes of today's tree that cross the layers: each is to be moved to the layer it belongs to,
# and leaves this list then. A crossing not listed fails, and so does one listed that is gone.
KNOWN_CROSSINGS = {
    ("src/discovery/KvMIPIProductInfo.cpp", "src/firmware/KvWriteLock.h"),
    ("src/firmware/KvMcuRecoveryProbe.cpp", "src/models/KvMcuRegisters.h"),
    ("src/firmware/KvFirmwareImageCheck.cpp", "src/models/KvMcuRegisters.h"),
    ("src/firmware/KvQAPUFirmwareUpgrade.cpp", "src/models/KvMcuRegisters.h"),
}

# The include folders of each part of the tree, as its CMakeLists.txt gives them.
SEARCH_PATHS = {
    "src": ["include", "src"],
    "include/kavelo-base": ["include"],
    "binding": ["binding", "src", "include"],
    "tools/common": ["tools", "include"],
    "tools/kavelo": ["tools/kavelo", "tools", "include"],
    "gst": ["tools", "include"],
}

# What tools/kavelo/ may include from outside the tree: the C++ standard library (names without a
# suffix or folder), the C library and the system's interfaces, and the libraries the program links
# (CLI11, RapidJSON, GStreamer with GLib and gst-rtsp-server with GIO, libturbojpeg, libpng with its
# zlib, libsystemd's sd-bus), and the compiler's SSE2 intrinsics.
TOOL_SYSTEM_HEADERS = set(
    "aio assert complex ctype dirent dlfcn errno fcntl fenv float fnmatch ftw glob grp iconv inttypes langinfo "
    "libgen limits locale malloc math mqueue netdb poll pthread pwd regex sched semaphore setjmp signal spawn "
    "stdarg stdbool stddef stdint stdio stdlib string strings syslog termios time unistd utime wchar wctype "
    "wordexp".split())
TOOL_SYSTEM_FOLDERS = ("sys/", "linux/", "asm/", "arpa/", "net/", "netinet/")
TOOL_LIBRARIES = ("CLI/", "rapidjson/", "gst/", "glib.h", "glib/", "glib-object.h", "gobject/", "gio/", "turbojpeg.h",
                  "png.h", "pngconf.h", "zlib.h", "systemd/sd-bus.h", "emmintrin.h")

# What tools/common/ may include from outside the tree besides the standard and system headers.
COMMON_LIBRARIES = ("rapidjson/",)
# What gst/ may include from outside the tree besides the standard and system headers.
PLUGIN_LIBRARIES = ("gst/", "glib.h", "glib/", "glib-object.h", "gobject/")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")


def part_of(relative):
    """The part of the tree a file belongs to ("src", "binding", "tools/common", "tools/kavelo",
    "gst", "include/kavelo-base"), or None."""
    for part in ("tools/common", "tools/kavelo", "gst", "binding", "src", "include/kavelo-base"):
        if relative.startswith(part + "/"):
            return part
    return None


def sources(root):
    for part in SEARCH_PATHS:
        for parent, _, names in os.walk(str(root / part)):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(parent, name), str(root))


def includes(root, relative):
    """(line number, "quoted" or "angle", name) of each include of a file."""
    with open(str(root / relative), encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            found = INCLUDE.match(line)
            if found:
                yield number, "quoted" if found.group(1) == '"' else "angle", found.group(2)


def resolve(root, relative, kind, name):
    """The file of the tree an include names, relative to the top, or None when it lies outside."""
    folders = [os.path.dirname(relative)] if kind == "quoted" else []
    folders += SEARCH_PATHS[part_of(relative)]
    for folder in folders:
        candidate = os.path.normpath(os.path.join(folder, name))
        if not candidate.startswith("../") and (root / candidate).is_file():
            return candidate
    return None


def tool_may_use_outside(name, libraries=TOOL_LIBRARIES):
    if "/" not in name and "." not in name:
        return True  # the C++ standard library
    if name.endswith(".h") and name[:-2] in TOOL_SYSTEM_HEADERS:
        return True
    return name.startswith(TOOL_SYSTEM_FOLDERS) or name.startswith(libraries)


def layer_of(path):
    parts = path.split("/")
    return parts[1] if parts[0] == "src" and len(parts) > 2 else None


def allowed(relative, target, name):
    """Whether <relative> may include <name>, which resolves to <target> (None: outside the tree)."""
    part = part_of(relative)
    if part == "tools/common":
        if target is None:
            return tool_may_use_outside(name, COMMON_LIBRARIES)
        return target.startswith(("tools/common/", "include/"))
    if part == "tools/kavelo":
        if target is None:
            return tool_may_use_outside(name)
        return target.startswith(("tools/kavelo/", "tools/common/", "include/"))
    if part == "gst":
        if target is None:
            return tool_may_use_outside(name, PLUGIN_LIBRARIES)
        return target.startswith(("gst/", "tools/common/", "include/"))
    if part == "include/kavelo-base" or layer_of(relative) == "base":
        if target is None:
            return tool_may_use_outside(name, ())
        # The public headers are installed alone: they reach no source of the base.
        return target.startswith(BASE_HEADERS if part == "include/kavelo-base" else (BASE_HEADERS, "src/base/"))
    if target is None or target.startswith("include/"):
        return True
    if part == "binding":
        return target.startswith(("binding/", "src/"))
    layer, reached = layer_of(relative), layer_of(target)
    return reached is not None and (reached == layer or reached in MAY_INCLUDE[layer])


def crossings(root, files=None):
    """{(including file, included file or name): line} of every include the rules forbid, in the
    files given (all sources when none are)."""
    found = {}
    for relative in files or sources(root):
        for number, kind, name in includes(root, relative):
            target = resolve(root, relative, kind, name)
            if not allowed(relative, target, name):
                found[(relative, target or name)] = number
    return found


def test_every_folder_of_src_has_its_layer():
    folders = {entry.name for entry in (ROOT / "src").iterdir() if entry.is_dir()}
    assert folders == set(MAY_INCLUDE), "place each folder of src/ in the layer table"


def test_the_tree_keeps_the_layer_order():
    found = crossings(ROOT)
    new = {"{}:{} includes {}".format(where, line, what) for (where, what), line in found.items()
           if (where, what) not in KNOWN_CROSSINGS}
    gone = KNOWN_CROSSINGS - set(found)
    assert not new, "includes across the layers:\n" + "\n".join(sorted(new))
    assert not gone, "crossings mended, to be taken off KNOWN_CROSSINGS: {}".format(sorted(gone))


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """A copy of the sources the rules judge."""
    copy = tmp_path_factory.mktemp("tree")
    for part in ("src", "include", "binding", "tools/common", "tools/kavelo", "gst", "tests/harness"):
        if (ROOT / part).is_dir():
            shutil.copytree(str(ROOT / part), str(copy / part))
    yield copy
    shutil.rmtree(str(copy), ignore_errors=True)


# (file, include line added to it, what the rule reports: the file or name included, or None when
# the include is allowed)
CASES = [
    ("src/foundation/KvReadConfig.cpp", '#include "io/FixedText.h"', "src/io/FixedText.h"),
    ("src/foundation/KvReadConfig.cpp", '#include "models/KvQAPORegister.h"', "src/models/KvQAPORegister.h"),
    ("src/foundation/KvReadConfig.cpp", '#include "../api/KvCameraChecks.h"', "src/api/KvCameraChecks.h"),
    ("src/foundation/KvReadConfig.cpp", '#include <camera/KvCamera.h>', "src/camera/KvCamera.h"),
    ("src/foundation/KvReadConfig.cpp", '#include "../../binding/FramePool.h"', "binding/FramePool.h"),
    ("src/foundation/KvReadConfig.cpp", '#include "../../tools/kavelo/camera/CameraInfo.h"', "tools/kavelo/camera/CameraInfo.h"),
    ("src/foundation/KvReadConfig.cpp", '#include "../../tools/common/Names.h"', "tools/common/Names.h"),
    ("src/foundation/KvReadConfig.cpp", '#  include "base/UniqueFd.h"', None),
    ("src/foundation/KvReadConfig.cpp", '#include "kavelo-base/KvBaseVersion.h"', None),
    ("src/foundation/KvReadConfig.cpp", '#include "KvTypes.h"', None),
    # src/base/ and include/kavelo-base/: the C++ library, the system and the base itself.
    ("src/base/KvOutputFile.cpp", '#include "foundation/KvLogger.h"', "src/foundation/KvLogger.h"),
    ("src/base/KvOutputFile.cpp", '#include "../io/FixedText.h"', "src/io/FixedText.h"),
    ("src/base/KvOutputFile.cpp", '#include "KvTypes.h"', "include/KvTypes.h"),
    ("src/base/KvOutputFile.cpp", '#include "KvFileApi.h"', "include/KvFileApi.h"),
    ("src/base/KvOutputFile.cpp", '#include <fmt/format.h>', "fmt/format.h"),
    ("src/base/KvOutputFile.cpp", '#include <spdlog/spdlog.h>', "spdlog/spdlog.h"),
    ("src/base/KvOutputFile.cpp", '#include "../../tools/common/Names.h"', "tools/common/Names.h"),
    ("src/base/KvOutputFile.cpp", '#include "base/KvPathWalk.h"', None),
    ("src/base/KvOutputFile.cpp", '#include "UniqueFd.h"', None),
    ("src/base/KvOutputFile.cpp", '#include "kavelo-base/KvBaseFiles.h"', None),
    ("src/base/KvOutputFile.cpp", '#include <sys/stat.h>', None),
    ("src/base/KvOutputFile.cpp", '#include <string>', None),
    ("include/kavelo-base/KvBaseFiles.h", '#include "KvTypes.h"', "include/KvTypes.h"),
    ("include/kavelo-base/KvBaseFiles.h", '#include "../../src/base/UniqueFd.h"', "src/base/UniqueFd.h"),
    ("include/kavelo-base/KvBaseFiles.h", '#include <fmt/format.h>', "fmt/format.h"),
    ("include/kavelo-base/KvBaseFiles.h", '#include "KvBaseExport.h"', None),
    ("include/kavelo-base/KvBaseFiles.h", '#include "kavelo-base/KvBaseVersion.h"', None),
    ("include/kavelo-base/KvBaseFiles.h", '#include <vector>', None),
    ("src/io/RetryIoctl.cpp", '#include "firmware/KvWriteLock.h"', "src/firmware/KvWriteLock.h"),
    ("src/io/RetryIoctl.cpp", '#include "camera/KvCamera.h"', None),
    ("src/gmsl/GMSLDevice.cpp", '#include "models/KvQAPORegister.h"', "src/models/KvQAPORegister.h"),
    ("src/models/SensorApi.cpp", '#include "gmsl/GMSLDevice.h"', "src/gmsl/GMSLDevice.h"),
    ("src/models/SensorApi.cpp", '#include "firmware/KvWriteLock.h"', None),
    ("src/api/RegisterApi.cpp", '#include "../../tests/harness/SleepLog.h"', "tests/harness/SleepLog.h"),
    ("binding/PyKaveloSDK.cpp", '#include "../tools/common/Names.h"', "tools/common/Names.h"),
    ("binding/PyKaveloSDK.cpp", '#include "models/KvQAPORegister.h"', None),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "foundation/KvLogger.h"', "foundation/KvLogger.h"),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "../../../src/foundation/KvLogger.h"', "src/foundation/KvLogger.h"),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include <spdlog/spdlog.h>', "spdlog/spdlog.h"),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include <yaml-cpp/yaml.h>', "yaml-cpp/yaml.h"),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include <pugixml.hpp>', "pugixml.hpp"),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "../../../binding/FramePool.h"', "binding/FramePool.h"),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include <gst/app/gstappsrc.h>', None),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include <sys/signalfd.h>', None),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include <unistd.h>', None),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include <string_view>', None),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "KvSensorApi.h"', None),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "kavelo-base/KvBaseFiles.h"', None),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "base/KvOutputFile.h"', "base/KvOutputFile.h"),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "../../../src/base/KvOutputFile.h"', "src/base/KvOutputFile.h"),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "output/Output.h"', None),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "CameraInfo.h"', None),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "common/CameraSelector.h"', None),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "../../common/Names.h"', None),
    # tools/common/: the public headers and itself.
    ("tools/common/Names.cpp", '#include "kavelo/camera/CameraInfo.h"', "tools/kavelo/camera/CameraInfo.h"),
    ("tools/common/Names.cpp", '#include "../kavelo/output/Output.h"', "tools/kavelo/output/Output.h"),
    ("tools/common/Names.cpp", '#include "foundation/KvLogger.h"', "foundation/KvLogger.h"),
    ("tools/common/Names.cpp", '#include "../../src/foundation/KvLogger.h"', "src/foundation/KvLogger.h"),
    ("tools/common/Names.cpp", '#include <gst/gst.h>', "gst/gst.h"),
    ("tools/common/Names.cpp", '#include <png.h>', "png.h"),
    ("tools/common/Names.cpp", '#include "common/CameraCatalog.h"', None),
    ("tools/common/Names.cpp", '#include "CameraControls.h"', None),
    ("tools/common/Names.cpp", '#include "KvTypes.h"', None),
    ("tools/common/Names.cpp", '#include <rapidjson/document.h>', None),
    ("tools/common/Names.cpp", '#include <sys/stat.h>', None),
    ("tools/common/Names.cpp", '#include <optional>', None),
    # gst/ (a file of its own, made for the case): the public headers, tools/common/, GStreamer and GLib.
    ("gst/LayeringCase.cpp", '#include "kavelo/camera/CameraInfo.h"', "tools/kavelo/camera/CameraInfo.h"),
    ("gst/LayeringCase.cpp", '#include "../tools/kavelo/output/Output.h"', "tools/kavelo/output/Output.h"),
    ("gst/LayeringCase.cpp", '#include "foundation/KvLogger.h"', "foundation/KvLogger.h"),
    ("gst/LayeringCase.cpp", '#include "../src/foundation/KvLogger.h"', "src/foundation/KvLogger.h"),
    ("gst/LayeringCase.cpp", '#include "../tests/harness/SleepLog.h"', "tests/harness/SleepLog.h"),
    ("gst/LayeringCase.cpp", '#include <rapidjson/document.h>', "rapidjson/document.h"),
    ("gst/LayeringCase.cpp", '#include <CLI/CLI.hpp>', "CLI/CLI.hpp"),
    ("gst/LayeringCase.cpp", '#include "common/CameraSelector.h"', None),
    ("gst/LayeringCase.cpp", '#include "../tools/common/Names.h"', None),
    ("gst/LayeringCase.cpp", '#include "KaveloSDK.h"', None),
    ("gst/LayeringCase.cpp", '#include "kavelo-base/KvBaseThreadHandOff.h"', None),
    ("gst/LayeringCase.cpp", '#include "../src/base/KvInputFile.h"', "src/base/KvInputFile.h"),
    ("gst/LayeringCase.cpp", '#include <gst/base/gstpushsrc.h>', None),
    ("gst/LayeringCase.cpp", '#include <gst/video/video.h>', None),
    ("gst/LayeringCase.cpp", '#include <glib-object.h>', None),
    ("gst/LayeringCase.cpp", '#include <unistd.h>', None),
    ("gst/LayeringCase.cpp", '#include <string>', None),
]


@pytest.mark.parametrize("where,line,reported", CASES, ids=["{} {}".format(c[0], c[1]) for c in CASES])
def test_an_added_include_is_judged_by_its_layer(tree, where, line, reported):
    path = tree / where
    existed = path.is_file()
    if not existed:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("")
    before = crossings(tree, [where])
    original = path.read_text()
    number = len(original.splitlines()) + 1
    try:
        path.write_text(original + line + "\n")
        added = {key: at for key, at in crossings(tree, [where]).items() if key not in before}
    finally:
        if existed:
            path.write_text(original)
        else:
            path.unlink()
    assert added == ({} if reported is None else {(where, reported): number})
