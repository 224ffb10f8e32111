"""Types of the compiled module pyKaveloSDK: the names the package pykavelosdk offers, each the same object."""

from . import *
