"""Kavelo camera SDK for Python: every public name of the module pyKaveloSDK (functions, classes,
enumerations and their values) under the same name."""

from . import pyKaveloSDK as _module

__doc__ = _module.__doc__
__all__ = [name for name in dir(_module) if not name.startswith("_")]
globals().update({name: getattr(_module, name) for name in __all__})
