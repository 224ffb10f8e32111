"""Kavelo camera SDK for Python: every public name of the module pyKaveloSDK (functions, classes,
enumerations and their values) under the same name."""

import importlib.machinery as _machinery
import importlib.util as _util
import os as _os
import platform as _platform
import sys as _sys


def _holds_compiled_module(folder):
    spec = _machinery.PathFinder.find_spec("pyKaveloSDK", [folder]) if _os.path.isdir(folder) else None
    return spec is not None and isinstance(spec.loader, _machinery.ExtensionFileLoader)


def _installed_package_folder(here):
    """The first folder pykavelosdk on the search path, other than this one, that holds the
    compiled module for this Python; None when there is none."""
    for entry in _sys.path:
        folder = _os.path.abspath(_os.path.join(entry or _os.curdir, __name__))
        if _os.path.realpath(folder) != _os.path.realpath(here) and _holds_compiled_module(folder):
            return folder
    return None


def _load_installed_package(folder):
    """Loads the package installed in `folder` whole, in place of this one: the import that ran
    this file hands out what sys.modules holds under the package's name when it ends."""
    spec = _util.spec_from_file_location(__name__, _os.path.join(folder, "__init__.py"),
                                         submodule_search_locations=[folder])
    package = _util.module_from_spec(spec)
    _sys.modules[__name__] = package
    spec.loader.exec_module(package)


def _not_installed_error(here):
    return ImportError(
        "pykavelosdk is not installed for this Python ({} at {}): the folder {} is the package's source, "
        "without the compiled module pyKaveloSDK; install the package with `pip install .` from {} first".format(
            _platform.python_version(), _sys.executable, here, _os.path.dirname(here)), name=__name__)


_here = _os.path.dirname(_os.path.abspath(__file__))
if not _holds_compiled_module(_here):
    # The source folder of a checkout, found first by Python started at the checkout's top.
    _installed = _installed_package_folder(_here)
    if _installed is None:
        raise _not_installed_error(_here)
    _load_installed_package(_installed)
else:
    from . import pyKaveloSDK as _module

    __doc__ = _module.__doc__
    __all__ = [name for name in dir(_module) if not name.startswith("_")]
    globals().update({name: getattr(_module, name) for name in __all__})
