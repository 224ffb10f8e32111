"""What a Python user reads of the module: every function with its keyword names (inspect.signature,
help), its answer and the header's words in its docstring; the type stub shipped with the package
holding every bound callable with the same parameters, and stubtest finding it true to the module;
mypy --strict accepting the Python examples of the README and docs/python.md and refusing calls and
assignments the module refuses; their Python names of parameters the module's."""

import ast
import inspect
import os
import pathlib
import pydoc
import re
import subprocess
import sys

import pytest

TOP = pathlib.Path(__file__).resolve().parents[4]
README = TOP / "README.md"
PYTHON_DOC = TOP / "docs" / "python.md"


@pytest.fixture(scope="module")
def mod():
    from pykavelosdk import pyKaveloSDK

    return pyKaveloSDK


def functions(mod):
    return {name: value for name, value in vars(mod).items()
            if not name.startswith("_") and callable(value) and not isinstance(value, type)}


# ---- keyword names ----

def test_every_function_names_each_parameter(mod):
    found = functions(mod)
    assert len(found) >= 145
    unnamed = {}
    for name, function in found.items():
        parameters = inspect.signature(function).parameters.values()
        bad = [p.name for p in parameters
               if re.fullmatch(r"arg\d+", p.name) or p.kind is not inspect.Parameter.POSITIONAL_OR_KEYWORD]
        if bad:
            unnamed[name] = bad
    assert unnamed == {}


@pytest.mark.parametrize("call,expected", [
    ("KvGetImageFd(camera=None, timeoutMs=10)[1]", None),
    ("KvGetSerialNumber(camera=None)", (-1, "")),
    ("KvGetMCUState(camera=None)", (-1, "Unknown", "KV_MCU_UNKNOWN")),
    ("KvGetMCUStateByI2C(bus=1, subdevPath='/nonexistent', slaveId=0x48)", (-1, "Unknown", "KV_MCU_UNKNOWN")),
    ("KvSetLogLevel(level=KV_LOG_LEVEL.KV_LOG_LEVEL_INFO)", None),
    ("KvInitialCameraDevice(index=0)", None),
    # Positional first, then keywords, in any order.
    ("KvCheckFirmwareImageForI2CBoard(1, path='/nonexistent', slaveId=0x48, subdevPath='/nonexistent')[0]", -1),
])
def test_keyword_calls(kv, call, expected):
    result = eval(call, vars(kv))
    if isinstance(result, tuple):
        result = tuple(getattr(v, "name", v) for v in result)
    assert result == expected


@pytest.mark.parametrize("call", [
    "KvGetImageFd(cam=None, timeoutMs=10)",                       # a name the function does not have
    "KvGetSerialNumber(None, camera=None)",                        # the same parameter twice
    "KvGetImageFd(camera=None)",                                   # one missing
])
def test_wrong_keywords_are_type_errors(kv, call):
    with pytest.raises(TypeError):
        eval(call, vars(kv))


def test_open_append_file_keeps_its_default_mode(kv, tmp_path):
    assert str(inspect.signature(kv.KvOpenAppendFile)) == "(path, mode=438)"
    status, file = kv.KvOpenAppendFile(path=tmp_path / "records", mode=0o600)
    with file:
        assert status == 0 and os.stat(tmp_path / "records").st_mode & 0o777 == 0o600


# ---- docstrings ----

def test_help_shows_the_parameters_the_types_and_the_answer(kv):
    shown = pydoc.render_doc(kv.KvGetImage, renderer=pydoc.plaintext)
    assert "KvGetImage(camera, timeoutMs, format)" in shown
    assert "timeoutMs: int" in shown and "-> tuple" in shown
    assert "Returns (result, frame)" in shown


@pytest.mark.parametrize("name,answer,header_words", [
    ("KvGetSerialNumber", "Returns (status, serialNumber).", "-1 with an empty text"),
    ("KvGetMCUState", "Returns (status, state, type).", "KvMcuState::Unknown"),
    ("KvGetFrameIntervals", "Returns (status, intervals).", "0, or -1 with the reason logged"),
    ("KvStartStreaming", None, "KV_CAM_OCCUPIED"),
    ("KvDiscoverCameraDevicesWithLocation", "Returns (count, [(name, locationPath), ...]).", None),
])
def test_docstring_says_what_comes_back(kv, name, answer, header_words):
    doc = getattr(kv, name).__doc__
    assert (answer in doc) if answer else "Returns" not in doc
    if header_words:
        assert "The library function: " in doc and header_words in doc


def test_every_function_answering_a_tuple_names_its_parts(mod):
    unnamed = [name for name, function in functions(mod).items()
               if function.__doc__.split("\n")[0].endswith("-> tuple") and "\nReturns (" not in function.__doc__]
    assert unnamed == []


# ---- the stub ----

@pytest.fixture(scope="module")
def stub(kv):
    folder = pathlib.Path(kv.__file__).parent
    assert (folder / "py.typed").is_file()
    return ast.parse((folder / "__init__.pyi").read_text())


def stub_names(tree):
    functions, classes, values = {}, set(), set()
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            functions.setdefault(node.name, [a.arg for a in node.args.args])
        elif isinstance(node, ast.ClassDef):
            classes.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            values.add(node.target.id)
    return functions, classes, values


def test_stub_holds_every_bound_callable_with_its_parameters(mod, stub):
    functions_in_stub, classes, values = stub_names(stub)
    missing, differing = [], {}
    for name, value in vars(mod).items():
        if name.startswith("_"):
            continue
        if isinstance(value, type):
            if name not in classes:
                missing.append(name)
        elif callable(value):
            if name not in functions_in_stub:
                missing.append(name)
            elif functions_in_stub[name] != list(inspect.signature(value).parameters):
                differing[name] = functions_in_stub[name]
        elif name not in values:
            missing.append(name)
    assert (missing, differing) == ([], {})


def readme_python():
    blocks = re.findall(r"```python\n(.*?)```", README.read_text() + PYTHON_DOC.read_text(), re.S)
    assert blocks, "docs/python.md shows Python examples"
    return "\n".join(blocks)


def mypy(tmp_path, source):
    script = tmp_path / "script.py"
    script.write_text(source)
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir",
                           str(tmp_path / "cache"), str(script)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True, timeout=600)


def test_mypy_strict_accepts_the_readme_examples(tmp_path):
    checked = mypy(tmp_path, readme_python())
    assert checked.returncode == 0, checked.stdout


@pytest.mark.parametrize("line,complaint", [
    ("kv.KvGetImageFd(cam=camera, timeoutMs=10)", 'Unexpected keyword argument "cam"'),
    ("result, frame, extra = kv.KvGetImage(camera, 10, fmt)", "Need more than 2 values to unpack"),
    ("kv.KvGetImage(camera, '10', fmt)", 'Argument 2 to "KvGetImage" has incompatible type "str"'),
    ("kv.KvSetFormat(camera, format=kv.KvGetFormatList(camera))", 'Argument "format" to "KvSetFormat"'),
])
def test_mypy_refuses_what_the_module_refuses(tmp_path, line, complaint):
    source = ("import pykavelosdk as kv\n\n"
              "def use(camera: kv.KvCamera, fmt: kv.KvFormat) -> None:\n"
              "    " + line + "\n")
    checked = mypy(tmp_path, source)
    assert checked.returncode == 1 and complaint in checked.stdout, checked.stdout


# A program's lines against the stub, and what mypy --strict says of each: None where the module
# takes the line. Records without a constructor and read-only fields are refused as the module
# refuses them (TypeError "No constructor defined!", AttributeError); what the module takes is not.
TYPED_USES = [
    ("kv.GMSLMarginResult()", 'Too few arguments for "GMSLMarginResult"'),
    ("kv.KvFormat()", 'Too few arguments for "KvFormat"'),
    ("kv.KvFrameInfo()", 'Too few arguments for "KvFrameInfo"'),
    ("kv.KvDeviceRecord()", 'Too few arguments for "KvDeviceRecord"'),
    ("kv.KvCamera()", 'Too few arguments for "KvCamera"'),
    ("pyKaveloSDK.KvFormat(fmt)", 'Argument 1 to "KvFormat" has incompatible type "KvFormat"'),
    ("margin.forwardMargin = 5", 'Property "forwardMargin" defined in "GMSLMarginResult" is read-only'),
    ("fmt.width = 640", 'Property "width" defined in "KvFormat" is read-only'),
    ("record.serial = 'SIM1'", 'Property "serial" defined in "KvDeviceRecord" is read-only'),
    ("print(margin.forwardMargin + fmt.width, record.serial.upper())", None),
    ("intrinsics.fx = 1.5", None),
    ("kv.KvWriteIntrinsics(camera, kv.KvIntrinsics())", None),
    ("kv.KvStringList(['a', 'b'])", None),
    ("kv.KV_LOG_LEVEL(2)", None),
]


@pytest.fixture(scope="module")
def typed_uses(tmp_path_factory):
    """mypy's complaints about TYPED_USES by line, all checked in one run."""
    head = ("import pykavelosdk as kv\n"
            "from pykavelosdk import pyKaveloSDK\n\n"
            "def use(camera: kv.KvCamera, fmt: kv.KvFormat, margin: kv.GMSLMarginResult,\n"
            "        record: kv.KvDeviceRecord, intrinsics: kv.KvIntrinsics) -> None:\n")
    first = head.count("\n") + 1
    checked = mypy(tmp_path_factory.mktemp("typed"), head + "".join("    %s\n" % line for line, _ in TYPED_USES))
    complaints = {}
    for number, text in re.findall(r"^\S*script\.py:(\d+): error: (.*)$", checked.stdout, re.M):
        complaints.setdefault(int(number) - first, []).append(text)
    return checked, complaints


@pytest.mark.parametrize("index,line,complaint", [(i,) + case for i, case in enumerate(TYPED_USES)],
                         ids=[line for line, _ in TYPED_USES])
def test_mypy_refuses_records_the_module_does_not_let_a_program_make_or_change(typed_uses, index, line, complaint):
    checked, complaints = typed_uses
    said = complaints.get(index, [])
    if complaint is None:
        assert said == [], checked.stdout
    else:
        assert any(complaint in text for text in said), checked.stdout


def test_stubtest_finds_the_stub_true_to_the_module(tmp_path):
    """Every name, signature, property's access and constructor of the stub as the module has it."""
    allowlist = pathlib.Path(__file__).with_name("stubtest_allowlist.txt")
    checked = subprocess.run([sys.executable, "-m", "mypy.stubtest", "pykavelosdk", "--allowlist", str(allowlist)],
                             cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True, timeout=600)
    assert checked.returncode == 0, checked.stdout


# ---- the documents' names ----

def readme_python_section():
    """The README's section Python and docs/python.md whole."""
    text = README.read_text()
    start = text.index("\n## Python\n")
    return text[start:text.index("\n## ", start + 1)] + "\n" + PYTHON_DOC.read_text()


# `KvName(...)`, or a name cut short as `...Name(...)`, which names no function.
CALL = re.compile(r"`(\.\.\.\w+|Kv\w+)\(([^`]*)\)`")
NAME = re.compile(r"[A-Za-z_]\w*$")


def written_parameters(arguments):
    """The parameter names a README call shows (`mode=0o666` is `mode`); None when it shows
    values rather than names (`KvInitialCameraDevice(51)`, `KvSetLogCallback(None)`)."""
    names = [part.split("=")[0].strip() for part in arguments.split(",")] if arguments.strip() else []
    if all(NAME.match(name) and name not in ("None", "True", "False") for name in names):
        return names
    return None


def test_readme_names_each_parameter_as_the_module_does(mod):
    """Each `KvName(a, b)` of the README's Python part calls the module's function with its keyword
    names in order; a table row names each function whole, with names, so each one is checked."""
    wrong = {}
    for line in readme_python_section().split("\n"):
        in_table = line.startswith("| `")
        for name, arguments in CALL.findall(line.split(" | ")[0] if in_table else line):
            shown = written_parameters(arguments)
            if name.startswith("...") or (in_table and shown is None):
                wrong[name] = "not checkable: %s(%s)" % (name, arguments)
            elif shown is not None:
                function = getattr(mod, name, None)
                actual = list(inspect.signature(function).parameters) if callable(function) else "no such function"
                if shown != actual:
                    wrong[name] = (shown, actual)
    assert wrong == {}
