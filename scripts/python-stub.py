"""Writes the type stub of the Python package (pykavelosdk/__init__.pyi) from the installed module:
its classes, enumerations, records and functions with the types and keyword names the module
gives, read-only fields as properties without setter, classes without a constructor as classes
a type checker refuses to call, and the package's __all__. Run it with the interpreter of an
environment the package is installed in, from the top of the checkout, after changing a binding:
    .venv/bin/python scripts/python-stub.py > pykavelosdk/__init__.pyi
The test python.bare (test_signatures_and_stub.py) fails while a bound callable is missing from
the stub or its parameters differ, and while stubtest finds the stub and the module apart."""

import re
import sys

# The tuples whose parts have known types; the others take their parts from the docstring's
# "Returns (status, ...)" with the status an int.
NDARRAY = "numpy.typing.NDArray[numpy.uint8]"
FLOATS = "numpy.typing.NDArray[numpy.float32]"
ANSWERS = {
    "KvGetImage": "Tuple[KV_CAPTURE_RESULT, %s]" % NDARRAY,
    "KvGetImageWithInfo": "Tuple[KV_CAPTURE_RESULT, %s, KvFrameInfo]" % NDARRAY,
    "KvGetImageFd": "Tuple[KV_CAPTURE_RESULT, Optional[KvImageFd]]",
    "KvGetImageFdWithInfo": "Tuple[KV_CAPTURE_RESULT, Optional[KvImageFd], Optional[KvFrameInfo]]",
    "KvLendImage": "Tuple[KV_CAPTURE_RESULT, Optional[KvLentFrame]]",
    "KvDiscoverCameraDevices": "Tuple[int, KvStringList]",
    "KvDiscoverCameraDevicesWithLocation": "Tuple[int, List[Tuple[str, str]]]",
    "KvDiscoverFX3Devices": "Tuple[int, List[Tuple[str, str]]]",
    "KvEnumerateCypressDevices": "Tuple[int, List[cameraInfo]]",
    "KvListDevices": "Tuple[int, List[KvDeviceRecord]]",
    "KvClassifyCypressDevice": "Tuple[bool, KvCypressDeviceType]",
    "KvOpenOutputFile": "Tuple[int, Optional[BinaryIO]]",
    "KvOpenAppendFile": "Tuple[int, Optional[BinaryIO]]",
    "KvGetFormatList": "Tuple[int, List[KvFormat]]",
    "KvGetFrameIntervals": "Tuple[int, KvFrameIntervals]",
    "KvGetFormatEntries": "Tuple[int, List[KvFormatEntry]]",
    "KvGetSerialNumber": "Tuple[int, str]",
    "KvGetLastError": "Tuple[int, str]",
    "KvGetDeviceName": "Tuple[int, str]",
    "KvGetDevicePath": "Tuple[int, str]",
    "KvGetHardwareID": "Tuple[int, str]",
    "KvGetUSBFirmwareVersion": "Tuple[int, str]",
    "KvGetQAPUFirmwareVersion": "Tuple[int, str]",
    "KvGetSensorFirmwareVersion": "Tuple[int, str]",
    "KvGetDeviceInterfaceType": "Tuple[int, KV_CAMERA_INTERFACE_TYPE]",
    "KvGetDeviceProductType": "Tuple[int, KV_CAMERA_PRODUCT_TYPE]",
    "KvGetUSBDeviceSpeed": "Tuple[int, KV_USB_DEVICE_SPEED]",
    "KvGetMCUType": "Tuple[int, KV_MCU_TYPE]",
    "KvGetMCUState": "Tuple[int, KvMcuState, KV_MCU_TYPE]",
    "KvGetMCUStateByI2C": "Tuple[int, KvMcuState, KV_MCU_TYPE]",
    "KvGetQAPUFirmwareVersionByI2C": "Tuple[int, str]",
    "KvGetBootdataHeaderV2": "Tuple[int, KvHeaderV2]",
    "KvGetBootdataHeaderV3": "Tuple[int, KvHeaderV3]",
    "KvGetBootdataHeaderV2FromFile": "Tuple[int, _PathLike, KvHeaderV2]",
    "KvGetBootdataHeaderV3FromFile": "Tuple[int, _PathLike, KvHeaderV3]",
    "KvGetIntrinsics": "Tuple[int, KvIntrinsics]",
    "KvGetIMUAccData": "Tuple[int, %s]" % FLOATS,
    "KvGetIMUGyrData": "Tuple[int, %s]" % FLOATS,
    "KvGetIMUSelfTestData": "Tuple[int, IMUSelfTest]",
    "KvGMSLMarginAlgo": "Tuple[int, GMSLMarginResult]",
    "KvCheckFirmwareImage": "Tuple[int, KvFirmwareImageInfo]",
    "KvCheckFirmwareImageForCamera": "Tuple[int, KvFirmwareImageInfo]",
    "KvCheckFirmwareImageData": "Tuple[int, KvFirmwareImageInfo]",
    "KvCheckFirmwareImageDataForCamera": "Tuple[int, KvFirmwareImageInfo]",
    "KvCheckFirmwareImageForI2CBoard": "Tuple[int, KvFirmwareImageInfo]",
    "KvCheckFirmwareImageDataForI2CBoard": "Tuple[int, KvFirmwareImageInfo]",
    "KvReadFirmwareImageFile": "Tuple[int, bytes, str]",
    "KvCheckProduct": "Tuple[int, str, str]",
    "KvGetSensorFormat": "Tuple[int, int, int, KV_IMAGE_FORMAT]",
    "KvVerifySensorFWFromData": "Tuple[KV_UPGRADE_RESULT, bool]",
    "KvVerifySensorFWByI2CFromData": "Tuple[KV_UPGRADE_RESULT, bool]",
}

# Results and parameters whose pybind11 type says less than the module gives or takes.
RESULTS = {"KvInitialCameraDevice": "Optional[KvCamera]", "KvLoadRouteYaml": "Optional[KvRoute]"}
PARAMETERS = {("KvSetLogCallback", "callback"): "Optional[Callable[[KV_LOG_LEVEL, str], None]]",
              ("KvAddDeviceEventListener", "callback"): "Callable[[KvDeviceEvent], None]"}

# The Python types of the C++ types of the library's reference results.
CPP_TYPES = [(r"u?int(8|16|32|64)_t|int|unsigned( int)?|long|size_t", "int"), (r"float|double", "float"),
             (r"std::string", "str"), (r"bool", "bool")]


def header_types(folder="include"):
    """{function: {parameter: C++ type}} of the public headers."""
    import glob

    types = {}
    for header in glob.glob(folder + "/*.h"):
        with open(header, encoding="utf-8") as source:
            text = source.read()
        for found in re.finditer(r"KAVELO_API\s+[^;]*?\b(\w+)\s*\(([^;]*?)\)\s*;", text, re.S):
            parameters = {}
            for part in split_top(found.group(2).replace("<", "[").replace(">", "]")):
                match = re.match(r"(?:const\s+)?([\w:\[\], ]+?)\s*[&*]?\s*(\w+)$", part.split("=")[0].strip())
                if match:
                    parameters[match.group(2)] = match.group(1).strip()
            types.setdefault(found.group(1), parameters)
    return types


def part_type(cpp, names):
    """The Python type of a reference result of C++ type `cpp`; Any when it is not certain."""
    for pattern, python in CPP_TYPES:
        if re.fullmatch(pattern, cpp):
            return python
    return cpp if cpp in names else "Any"


HEADER = '''"""Types of the Kavelo camera SDK's Python package: written by scripts/python-stub.py from the
module pyKaveloSDK, whose every public name the package offers under the same name."""

import os
from typing import (Any, BinaryIO, Callable, ClassVar, Dict, Iterable, Iterator, List, NoReturn, Optional, Tuple,
                    Union, overload)

import numpy
import numpy.typing

# Names of the stub only (the module has none of them): the types of path, image and progress
# arguments, and the metaclass pybind11 gives every class of the module (pybind11_type).
_PathLike = Union[str, bytes, bytearray, "os.PathLike[str]", "os.PathLike[bytes]"]
_ImageBytes = Union[bytes, bytearray, memoryview, numpy.typing.NDArray[numpy.uint8]]
_Progress = Optional[Callable[[int], None]]


class _BoundClass(type):
    ...
'''


def python_type(text):
    """A type as pybind11 writes it, as the stub writes it."""
    text = text.strip()
    text = re.sub(r"\b(pykavelosdk\.)?pyKaveloSDK\.", "", text)
    text = text.replace("Union[str, bytes, os.PathLike]", "_PathLike")
    text = text.replace("Union[bytes, bytearray, memoryview, numpy.ndarray]", "_ImageBytes")
    text = text.replace("Callable[[int], None]", "_Progress")
    text = text.replace("numpy.ndarray[numpy.uint8]", NDARRAY)
    text = text.replace("numpy.ndarray[numpy.float32]", FLOATS)
    text = re.sub(r"\blist\[", "List[", text)
    text = re.sub(r"\btuple\[", "Tuple[", text)
    text = re.sub(r"\bIterable\b(?!\[)", "Iterable[Any]", text)
    text = {"tuple": "Tuple[Any, ...]", "object": "Any", "handle": "Any", "list": "List[Any]",
            "numpy.ndarray": "numpy.typing.NDArray[Any]", "*args": "Any", "capsule": "Any"}.get(text, text)
    return text


def split_top(text, separator=","):
    parts, depth, current = [], 0, ""
    for char in text:
        depth += char in "[("
        depth -= char in "])"
        if char == separator and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += char
    if current.strip():
        parts.append(current)
    return [part.strip() for part in parts]


def signatures(doc, name):
    """The (parameters, result) of each overload a pybind11 docstring shows."""
    found = []
    for line in (doc or "").split("\n"):
        line = re.sub(r"^\d+\. ", "", line.strip())
        match = re.match(re.escape(name) + r"\((.*)\) -> (.+)$", line)
        if match:
            found.append((match.group(1), match.group(2)))
    return found


def parameters_text(parameters, method, function=""):
    out = []
    for part in split_top(parameters):
        if part.startswith("*"):
            out.append(part.split(":")[0] + ": Any")
            continue
        name, _, rest = part.partition(":")
        kind, _, default = rest.partition("=")
        if method and name == "self":
            out.append("self")
            continue
        kind = PARAMETERS.get((function, name.strip()), python_type(kind))
        if method and function in ("__eq__", "__ne__"):
            kind = "object"
        text = "%s: %s" % (name.strip(), kind)
        if default:
            text += " = ..."
        out.append(text)
    return ", ".join(out)


def tuple_answer(name, doc, context):
    if name in ANSWERS:
        return ANSWERS[name]
    match = re.search(r"Returns \(([^)]*)\)", doc or "")
    if not match:
        return "Tuple[Any, ...]"
    parts = split_top(match.group(1))
    cpp = context["headers"].get(name, {})
    return "Tuple[%s]" % ", ".join(["int"] + [part_type(cpp.get(part, ""), context["names"]) for part in parts[1:]])


CONTEXT = {"headers": {}, "names": set()}


def function_lines(name, function, indent="", method=False):
    found = signatures(function.__doc__, name)
    lines = []
    for parameters, result in found:
        result = RESULTS.get(name, python_type(result)) if not method else python_type(result)
        if result == "Tuple[Any, ...]" and not method:
            result = tuple_answer(name, function.__doc__, CONTEXT)
        if result == "_Progress":
            result = "Optional[Callable[[int], None]]"
        if len(found) > 1:
            lines.append(indent + "@overload")
        lines.append("%sdef %s(%s) -> %s: ..." % (indent, name, parameters_text(parameters, method, name), result))
    return lines


def property_type(prop):
    found = re.search(r"\) -> (.+)$", (prop.fget.__doc__ or "").split("\n")[0])
    return python_type(found.group(1)) if found else "Any"


# What a program may not do with a class that has no constructor: call it. A required argument
# no value can have makes a type checker refuse `KvFormat()` as the module does (TypeError
# "No constructor defined!").
NO_CONSTRUCTOR = "    def __init__(self, no_constructor: NoReturn, /) -> None: ..."

# The special methods of the classes that the stub shows (the others are every object's).
SPECIAL_METHODS = ("__init__", "__enter__", "__exit__", "__bool__", "__len__", "__getitem__", "__setitem__",
                   "__delitem__", "__iter__", "__contains__", "__eq__", "__repr__")


def enumeration_lines(name, members):
    lines = ["    %s: ClassVar[%s]" % (member, name) for member in members]
    return lines + ["    __members__: ClassVar[Dict[str, %s]]" % name,
                    "    def __init__(self, value: int) -> None: ...",
                    "    def __int__(self) -> int: ...",
                    "    def __index__(self) -> int: ...",
                    "    def __eq__(self, other: object) -> bool: ...",
                    "    def __ne__(self, other: object) -> bool: ...",
                    "    def __hash__(self) -> int: ...",
                    "    @property",
                    "    def name(self) -> str: ...",
                    "    @property",
                    "    def value(self) -> int: ..."]


def property_lines(attribute, prop):
    """A read-write property as an attribute; a read-only one (no setter: assigning raises
    AttributeError) as a property without setter, which a type checker refuses to assign."""
    if prop.fset is None:
        return ["    @property", "    def %s(self) -> %s: ..." % (attribute, property_type(prop))]
    return ["    %s: %s" % (attribute, property_type(prop))]


def member_lines(cls):
    lines = []
    for attribute, value in sorted(vars(cls).items()):
        if attribute.startswith("__") and attribute not in SPECIAL_METHODS:
            continue
        if attribute.startswith("_") and not attribute.startswith("__"):
            continue
        if isinstance(value, property):
            lines += property_lines(attribute, value)
        elif callable(value):
            lines += function_lines(attribute, value, "    ", method=True)
    if not any(line.startswith("    def __init__(") for line in lines):
        lines.insert(0, NO_CONSTRUCTOR)
    return lines


def class_lines(name, cls):
    members = getattr(cls, "__members__", None)
    body = enumeration_lines(name, members) if members is not None else member_lines(cls)
    return ["class %s(metaclass=_BoundClass):" % name] + body


def main():
    import pykavelosdk.pyKaveloSDK as module

    CONTEXT["headers"] = header_types()
    CONTEXT["names"] = {name for name, value in vars(module).items() if isinstance(value, type)}
    out = [HEADER]
    aliases = []
    for name, value in vars(module).items():
        if name.startswith("_"):
            continue
        if isinstance(value, type):
            out += [""] + class_lines(name, value)
        elif callable(value):
            out += function_lines(name, value)
        elif type(value).__module__ == module.__name__ or type(value).__name__ in dir(module):
            aliases.append("%s: %s" % (name, type(value).__name__))
        else:
            aliases.append("%s: %s" % (name, type(value).__name__))
    out += [""] + aliases
    exported = sorted(name for name in vars(module) if not name.startswith("_"))
    out += ["", "__all__ = ["] + ['    "%s",' % name for name in exported] + ["]"]
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
