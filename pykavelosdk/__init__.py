"""Kavelo camera SDK for Python: every public name of the module pyKaveloSDK (functions, classes,
enumerations and their values) under the same name."""

import importlib.machinery as _machinery
import os as _os
import sys as _sys


def _compiled_package_folder():
    """The folder holding the compiled module pyKaveloSDK: this package's own when it was
    installed, otherwise the first folder of this name on the search path that holds one. Python
    started at the top of a checkout finds the checkout's source folder pykavelosdk first; that
    folder then hands over to the installed package instead of failing to import."""
    here = _os.path.dirname(_os.path.abspath(__file__))
    candidates = [here] + [_os.path.abspath(_os.path.join(entry or _os.curdir, __name__)) for entry in _sys.path]
    for folder in candidates:
        if _os.path.isdir(folder) and _machinery.PathFinder.find_spec("pyKaveloSDK", [folder]) is not None:
            return folder
    return here


__path__[:] = [_compiled_package_folder()]

from . import pyKaveloSDK as _module  # noqa: E402

__doc__ = _module.__doc__
__all__ = [name for name in dir(_module) if not name.startswith("_")]
globals().update({name: getattr(_module, name) for name in __all__})
