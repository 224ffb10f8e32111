"""The include order of the sources. The base (src/base/ with its public headers in
include/kavelo-base/) is a library of its own beneath the camera library: it uses the C++ standard
library and the system's interfaces only, never a header of the camera library (public or not) nor
another library. The camera library's folders of src/ are built in layers above it: the
foundation needs only the base, the public calls (api/) may reach every later layer, the camera
interface and object model (camera/) every later layer but the camera families (models/), which
build on it: the manager makes its camera objects through a function models/ gives it. Each later
layer reaches only the layers it is built on. No file of src/ reaches
binding/, tools/, gst/ or tests/, nor the camera code the programs share (src/select/), which
stands above the library: it uses the public headers of the library and of the base (include/) and
its own files only, besides the standard library, the system's interfaces and RapidJSON, and knows
nothing of a program's exit statuses (no CommandError, no kExit... constant, no exit()). kavelo's
own shared code (tools/common/) uses the public headers, src/select/ and its own files. The
command-line program (tools/kavelo/) uses the public headers, src/select/ and tools/common/, besides
its own files, the standard library, the system's interfaces and the libraries its CMakeLists.txt
links. The GStreamer plugin (gst/) uses the public headers, src/select/ and its own files, besides
the standard library, the system's interfaces, GStreamer and GLib: no header of tools/, and its
CMakeLists.txt links no library tools/ builds.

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
    # The camera families build on the camera classes, never the other way round.
    "camera": EVERY_LAYER - {"models"},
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
    "src/select": ["src/select", "include"],
    "tools/common": ["tools", "src/select", "include"],
    "tools/kavelo": ["tools/kavelo", "tools", "src/select", "include"],
    "gst": ["src/select", "include"],
}

# The camera code the programs share: not a layer of the library, but a library above it.
SHARED = "src/select"

# What tools/kavelo/ may include from outside the tree: the C++ standard library (names without a
# suffix or folder), the C library and the system's interfaces, and the libraries the program links
# (CLI11, RapidJSON, GStreamer with GLib and gst-rtsp-server with GIO, libturbojpeg, libpng with its
# zlib, libsystemd's sd-bus, cpp-httplib), and the compiler's SSE2 intrinsics.
TOOL_SYSTEM_HEADERS = set(
    "aio assert complex ctype dirent dlfcn errno fcntl fenv float fnmatch ftw glob grp iconv inttypes langinfo "
    "libgen limits locale malloc math mqueue netdb poll pthread pwd regex sched semaphore setjmp signal spawn "
    "stdarg stdbool stddef stdint stdio stdlib string strings syslog termios time unistd utime wchar wctype "
    "wordexp".split())
TOOL_SYSTEM_FOLDERS = ("sys/", "linux/", "asm/", "arpa/", "net/", "netinet/")
TOOL_LIBRARIES = ("CLI/", "rapidjson/", "gst/", "glib.h", "glib/", "glib-object.h", "gobject/", "gio/", "turbojpeg.h",
                  "png.h", "pngconf.h", "zlib.h", "systemd/sd-bus.h", "httplib.h", "emmintrin.h")

# What src/select/ and tools/common/ may include from outside the tree besides the standard and system headers.
COMMON_LIBRARIES = ("rapidjson/",)
# What gst/ may include from outside the tree besides the standard and system headers.
PLUGIN_LIBRARIES = ("gst/", "glib.h", "glib/", "glib-object.h", "gobject/")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")


def part_of(relative):
    """The part of the tree a file belongs to ("src", "binding", "tools/common", "tools/kavelo",
    "gst", "include/kavelo-base"), or None."""
    for part in ("tools/common", "tools/kavelo", "gst", "binding", SHARED, "src", "include/kavelo-base"):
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
    if part == SHARED:
        if target is None:
            return tool_may_use_outside(name, COMMON_LIBRARIES)
        return target.startswith((SHARED + "/", "include/"))
    if part == "tools/common":
        if target is None:
            return tool_may_use_outside(name, COMMON_LIBRARIES)
        return target.startswith(("tools/common/", SHARED + "/", "include/"))
    if part == "tools/kavelo":
        if target is None:
            return tool_may_use_outside(name)
        return target.startswith(("tools/kavelo/", "tools/common/", SHARED + "/", "include/"))
    if part == "gst":
        if target is None:
            return tool_may_use_outside(name, PLUGIN_LIBRARIES)
        return target.startswith(("gst/", SHARED + "/", "include/"))
    if part == "include/kavelo-base" or layer_of(relative) == "base":
        if target is None:
            return tool_may_use_outside(name, ())
        # The public headers are installed alone: they reach no source of the base.
        return target.startswith(BASE_HEADERS if part == "include/kavelo-base" else (BASE_HEADERS, "src/base/"))
    if target is None or target.startswith("include/"):
        return True
    if part == "binding":
        return target.startswith(("binding/", "src/")) and not target.startswith(SHARED + "/")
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
    assert folders - {os.path.basename(SHARED)} == set(MAY_INCLUDE), "place each folder of src/ in the layer table"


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
    ("src/foundation/KvReadConfig.cpp", '#include "../../tools/common/CommandError.h"', "tools/common/CommandError.h"),
    ("src/foundation/KvReadConfig.cpp", '#include "../select/Names.h"', "src/select/Names.h"),
    ("src/foundation/KvReadConfig.cpp", '#include "select/CameraCatalog.h"', "src/select/CameraCatalog.h"),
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
    ("src/base/KvOutputFile.cpp", '#include "../../tools/common/CommandError.h"', "tools/common/CommandError.h"),
    ("src/base/KvOutputFile.cpp", '#include "../select/Names.h"', "src/select/Names.h"),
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
    ("src/camera/KvCameraManagerLinux.cpp", '#include "models/KvDROCamera.h"', "src/models/KvDROCamera.h"),
    ("src/camera/KvKaveloCamera.h", '#include "../models/CameraClassChoice.h"', "src/models/CameraClassChoice.h"),
    ("src/camera/KvCameraManagerLinux.cpp", '#include "discovery/KvRouteConfig.h"', None),
    ("src/models/CameraClassChoice.cpp", '#include "camera/KvGenericCamera.h"', None),
    ("src/gmsl/GmslDevice.cpp", '#include "models/KvQAPORegister.h"', "src/models/KvQAPORegister.h"),
    ("src/models/SensorApi.cpp", '#include "gmsl/GmslDevice.h"', "src/gmsl/GmslDevice.h"),
    ("src/models/SensorApi.cpp", '#include "firmware/KvWriteLock.h"', None),
    ("src/api/RegisterApi.cpp", '#include "../../tests/harness/SleepLog.h"', "tests/harness/SleepLog.h"),
    ("binding/PyKaveloSDK.cpp", '#include "../tools/common/CommandError.h"', "tools/common/CommandError.h"),
    ("binding/PyKaveloSDK.cpp", '#include "select/Names.h"', "src/select/Names.h"),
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
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "CameraSelector.h"', None),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "../../../src/select/Names.h"', None),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "common/CommandError.h"', None),
    ("tools/kavelo/camera/FormatChoice.cpp", '#include "../../common/ControlLoad.h"', None),
    # src/select/ (the camera code both programs share): the public headers and itself, no program's.
    ("src/select/Names.cpp", '#include "common/CommandError.h"', "common/CommandError.h"),
    ("src/select/Names.cpp", '#include "../../tools/common/CommandError.h"', "tools/common/CommandError.h"),
    ("src/select/Names.cpp", '#include "../../tools/kavelo/camera/CameraInfo.h"', "tools/kavelo/camera/CameraInfo.h"),
    ("src/select/Names.cpp", '#include "../../gst/SrcError.h"', "gst/SrcError.h"),
    ("src/select/Names.cpp", '#include "foundation/KvLogger.h"', "foundation/KvLogger.h"),
    ("src/select/Names.cpp", '#include "../foundation/KvLogger.h"', "src/foundation/KvLogger.h"),
    ("src/select/Names.cpp", '#include "../base/KvInputFile.h"', "src/base/KvInputFile.h"),
    ("src/select/Names.cpp", '#include <gst/gst.h>', "gst/gst.h"),
    ("src/select/Names.cpp", '#include <CLI/CLI.hpp>', "CLI/CLI.hpp"),
    ("src/select/Names.cpp", '#include "CameraCatalog.h"', None),
    ("src/select/Names.cpp", '#include "KvTypes.h"', None),
    ("src/select/Names.cpp", '#include "kavelo-base/KvBaseFiles.h"', None),
    ("src/select/Names.cpp", '#include <rapidjson/document.h>', None),
    ("src/select/Names.cpp", '#include <sys/stat.h>', None),
    ("src/select/Names.cpp", '#include <optional>', None),
    # tools/common/: the public headers, src/select/ and itself.
    ("tools/common/ControlLoad.cpp", '#include "kavelo/camera/CameraInfo.h"', "tools/kavelo/camera/CameraInfo.h"),
    ("tools/common/ControlLoad.cpp", '#include "../kavelo/output/Output.h"', "tools/kavelo/output/Output.h"),
    ("tools/common/ControlLoad.cpp", '#include "foundation/KvLogger.h"', "foundation/KvLogger.h"),
    ("tools/common/ControlLoad.cpp", '#include "../../src/foundation/KvLogger.h"', "src/foundation/KvLogger.h"),
    ("tools/common/ControlLoad.cpp", '#include <gst/gst.h>', "gst/gst.h"),
    ("tools/common/ControlLoad.cpp", '#include <png.h>', "png.h"),
    ("tools/common/ControlLoad.cpp", '#include "CameraCatalog.h"', None),
    ("tools/common/ControlLoad.cpp", '#include "common/CommandError.h"', None),
    ("tools/common/ControlLoad.cpp", '#include "CameraControls.h"', None),
    ("tools/common/ControlLoad.cpp", '#include "KvTypes.h"', None),
    ("tools/common/ControlLoad.cpp", '#include <rapidjson/document.h>', None),
    ("tools/common/ControlLoad.cpp", '#include <sys/stat.h>', None),
    ("tools/common/ControlLoad.cpp", '#include <optional>', None),
    # gst/ (a file of its own, made for the case): the public headers, src/select/, GStreamer and GLib;
    # nothing of tools/.
    ("gst/LayeringCase.cpp", '#include "kavelo/camera/CameraInfo.h"', "kavelo/camera/CameraInfo.h"),
    ("gst/LayeringCase.cpp", '#include "../tools/kavelo/output/Output.h"', "tools/kavelo/output/Output.h"),
    ("gst/LayeringCase.cpp", '#include "foundation/KvLogger.h"', "foundation/KvLogger.h"),
    ("gst/LayeringCase.cpp", '#include "../src/foundation/KvLogger.h"', "src/foundation/KvLogger.h"),
    ("gst/LayeringCase.cpp", '#include "../tests/harness/SleepLog.h"', "tests/harness/SleepLog.h"),
    ("gst/LayeringCase.cpp", '#include <rapidjson/document.h>', "rapidjson/document.h"),
    ("gst/LayeringCase.cpp", '#include <CLI/CLI.hpp>', "CLI/CLI.hpp"),
    ("gst/LayeringCase.cpp", '#include "CameraSelector.h"', None),
    ("gst/LayeringCase.cpp", '#include "../src/select/Names.h"', None),
    ("gst/LayeringCase.cpp", '#include "SelectError.h"', None),
    ("gst/LayeringCase.cpp", '#include "common/CommandError.h"', "common/CommandError.h"),
    ("gst/LayeringCase.cpp", '#include "../tools/common/CommandError.h"', "tools/common/CommandError.h"),
    ("gst/LayeringCase.cpp", '#include "../tools/common/ControlLoad.h"', "tools/common/ControlLoad.h"),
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


# A program's exit statuses in code (comments aside): kavelo's error and constants, and ending the
# process.
EXIT_STATUS = re.compile(r"\bCommandError\b|\bkExit\w*|\bexitStatus\b|(?<![\w.>])(?:std::)?_?[Ee]xit\s*\(")


def exit_statuses(root):
    """{(file of src/select/, line number): line} of every line that speaks of a program's exit status."""
    found = {}
    for parent, _, names in os.walk(str(root / SHARED)):
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            relative = os.path.relpath(os.path.join(parent, name), str(root))
            with open(os.path.join(parent, name), encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    if EXIT_STATUS.search(line.split("//", 1)[0]):
                        found[(relative, number)] = line.strip()
    return found


LINK = re.compile(r"target_link_libraries\s*\(\s*(\S+)([^)]*)\)", re.S)
LIBRARY = re.compile(r"add_library\s*\(\s*(\S+)")


def tool_libraries(root):
    """The libraries the CMakeLists.txt files below tools/ make."""
    made = set()
    for lists in (root / "tools").rglob("CMakeLists.txt"):
        made.update(LIBRARY.findall(lists.read_text()))
    return made


def plugin_links_of_tools(root):
    """The libraries of tools/ that gst/ and src/select/ link ({(CMakeLists.txt, library)})."""
    made = tool_libraries(root)
    found = set()
    for part in ("gst", SHARED):
        lists = root / part / "CMakeLists.txt"
        for _, items in LINK.findall(lists.read_text()):
            found.update(("{}/CMakeLists.txt".format(part), item) for item in items.split() if item in made)
    return found


def test_the_shared_camera_code_knows_no_exit_status():
    assert exit_statuses(ROOT) == {}


def test_the_plugin_links_no_library_of_tools():
    assert tool_libraries(ROOT), "tools/ makes libraries: the rule has something to judge"
    assert plugin_links_of_tools(ROOT) == set()


# (file, line added to it, whether the rule reports it)
EXIT_CASES = [
    ("src/select/CameraSelector.cpp", '    throw CommandError(kExitUsage, "two");', True),
    ("src/select/ControlFile.cpp", "    return kExitRefused;", True),
    ("src/select/CameraCatalog.h", "    int exitStatus() const;", True),
    ("src/select/Names.cpp", "    std::exit(3);", True),
    ("src/select/Names.cpp", "    _exit(1);", True),
    ("src/select/Names.cpp", "    exit(2);", True),
    ("src/select/Names.cpp", "// kavelo maps a CommandError to kExitUsage", False),
    ("src/select/Names.cpp", '    SelectError::Raise(SelectError::Kind::Unclear, "two");', False),
    ("src/select/Names.cpp", "    const bool exited = process.exited();", False),
    ("src/select/Names.cpp", "    onExit(1);", False),
]


@pytest.mark.parametrize("where,line,reported", EXIT_CASES, ids=["{} {}".format(c[0], c[1]) for c in EXIT_CASES])
def test_an_added_exit_status_is_found(tree, where, line, reported):
    path = tree / where
    original = path.read_text()
    try:
        path.write_text(original + line + "\n")
        found = exit_statuses(tree)
    finally:
        path.write_text(original)
    number = len(original.splitlines()) + 1
    assert found == ({(where, number): line.strip()} if reported else {})


# (CMakeLists.txt, text added to it, the library reported or None)
LINK_CASES = [
    ("gst/CMakeLists.txt", "target_link_libraries(kavelo_gst_plugin PRIVATE kavelo_common)", "kavelo_common"),
    ("gst/CMakeLists.txt", "target_link_libraries(kavelo_gst_plugin\n  PRIVATE KaveloSDK\n  kavelo_common)", "kavelo_common"),
    ("src/select/CMakeLists.txt", "target_link_libraries(kavelo_select PUBLIC kavelo_common)", "kavelo_common"),
    ("gst/CMakeLists.txt", "target_link_libraries(kavelo_gst_plugin PRIVATE kavelo_select KaveloSDK)", None),
]


@pytest.mark.parametrize("where,text,reported", LINK_CASES, ids=["{} {}".format(c[0], c[1]) for c in LINK_CASES])
def test_an_added_link_of_a_tools_library_is_found(tree, where, text, reported):
    path = tree / where
    original = path.read_text()
    try:
        path.write_text(original + text + "\n")
        found = plugin_links_of_tools(tree)
    finally:
        path.write_text(original)
    assert found == (set() if reported is None else {(where, reported)})
