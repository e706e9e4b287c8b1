"""Child of test_delivery: a type whose __qualname__ raises NativeFailure, named in a call's TypeError; prints what each call raised."""

import json

import kestrune
from support import RaisingKey

try:
    import _testcapi
except ImportError:
    _testcapi = None

# The class exists once the module has fetched any error; it is reached through its base.
try:
    kestrune.get_x_y(RaisingKey("__len__", KeyError("first fetch")))
except KeyError:
    pass
NativeFailure = next(c for c in BaseException.__subclasses__() if c.__name__ == "NativeFailure")


class RaisingName(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise NativeFailure("qualname of " + type.__getattribute__(cls, "__name__"))
        return type.__getattribute__(cls, name)


class Name(metaclass=RaisingName):
    def __hash__(self):
        return 1


vectorcall = getattr(_testcapi, "pyobject_vectorcall", None)
CALLS = {
    # CPython 3.8 passes a non-str key of ** on to the function; later versions refuse it themselves.
    "keyword name through **": lambda: kestrune.get_x_y(**{Name(): 1}),
    "keyword name through vectorcall": (lambda: vectorcall(kestrune.get_x_y, (bytes(32),), (Name(),)))
    if vectorcall is not None else None,
    "key argument": lambda: kestrune.get_x_y(Name()),
}

results = {}
for case, call in CALLS.items():
    if call is None:
        results[case] = None
        continue
    try:
        call()
    except BaseException as e:
        results[case] = [type(e).__name__, type(e) is NativeFailure, [str(a) for a in e.args]]
    else:
        results[case] = ["result"]
print(json.dumps(results))
