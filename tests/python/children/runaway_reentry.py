"""Child of test_recursion: runs one runaway re-entry path under one recursion limit and prints how it ended."""

import json
import sys

import kestrune
from support import child_args

path, limit = child_args()
KEY = [0] * 32

# The keyword path reports each refused str() here; at that depth the hook itself may fail.
sys.unraisablehook = lambda u: None


class Index:
    def __index__(self):
        return kestrune.get_x_y([Index()] + [0] * 31) and 1


class Length:
    def __len__(self):
        kestrune.get_x_y(Length())
        return 32

    def __getitem__(self, i):
        return 0


class Item:
    def __len__(self):
        return 32

    def __getitem__(self, i):
        kestrune.get_x_y(Item())
        return 0


class Name(str):
    """A keyword name that the binder prints through its __str__; the inner call's error is expected."""

    def __str__(self):
        try:
            kestrune.get_x_y(**{Name("nope"): KEY})
        except TypeError:
            pass
        return "nope"


class NamedInPython(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            try:
                kestrune.get_x_y(Unnamed())
            except TypeError:
                pass
        return type.__getattribute__(cls, name)


class Unnamed(metaclass=NamedInPython):
    """Not a sequence: the message names its type, whose __qualname__ is looked up in Python code."""


CALLS = {
    "__index__": lambda: kestrune.get_x_y([Index()] + [0] * 31),
    "__len__": lambda: kestrune.get_x_y(Length()),
    "__getitem__": lambda: kestrune.get_x_y(Item()),
    "keyword name's __str__": lambda: kestrune.get_x_y(**{Name("nope"): KEY}),
    "type's __qualname__": lambda: kestrune.get_x_y(Unnamed()),
}

call = CALLS[path]
sys.setrecursionlimit(limit)
try:
    outcome = ["result", call()]
except BaseException as e:
    outcome = [type(e).__name__, str(e)]
sys.setrecursionlimit(1000)
print(json.dumps({"outcome": outcome}))
