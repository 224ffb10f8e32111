"""Loads the control tool for the tests: a scripted `inquirer` first, then the package.

The package `pykavelosdk` is the installed one when its binding module loads; otherwise a stand-in
package carries stand-in enumerations and `KvStringList` and finds the tool's source in the
checkout.
"""

import importlib
import os
import sys
import types

import tool_binding
import tool_prompt

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_PACKAGE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "pykavelosdk")


def prepare():
    """Installs the scripted prompt and loads the package; returns (package, real binding or not)."""
    tool_prompt.install()
    try:
        package = importlib.import_module("pykavelosdk")
        if hasattr(package, "KvDiscoverCameraDevices"):
            return package, True
    except ImportError:
        pass
    for name in [n for n in sys.modules if n == "pykavelosdk" or n.startswith("pykavelosdk.")]:
        del sys.modules[name]
    package = types.ModuleType("pykavelosdk")
    package.__path__ = [SOURCE_PACKAGE]
    tool_binding.populate(package)
    sys.modules["pykavelosdk"] = package
    return package, False


def load_tool():
    return importlib.import_module("pykavelosdk.pykaveloctl")
