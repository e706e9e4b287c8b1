"""Child of test_module: makes NativeFailure through a failing random source and prints what one scenario finds out about it."""

import json
import sys

import kestrune
from support import child_args, load_faults

faults = load_faults()


def native_failure():
    faults.kestrune_faults_set(b"errno:5", 0)
    try:
        kestrune.generate_keypair()
    except BaseException as e:
        return e
    finally:
        faults.kestrune_faults_set(b"pass", 0)


def class_properties():
    caught_by_exception = False
    try:
        try:
            faults.kestrune_faults_set(b"errno:5", 0)
            kestrune.generate_keypair()
        except Exception:
            caught_by_exception = True
    except BaseException as e:
        first = e
    faults.kestrune_faults_set(b"pass", 0)
    second = native_failure()
    cls = type(first)
    return {
        "caught_by_exception": caught_by_exception,
        "name": cls.__name__, "module": cls.__module__, "qualname": cls.__qualname__,
        "bases": [b.__name__ for b in cls.__bases__],
        "same_class": type(second) is cls,
        "args": list(first.args), "str": str(first),
        "doc": cls.__doc__,
        "registered": "kestrune_runtime" in sys.modules,
        "dict_keys": sorted(k for k in vars(cls) if not k.startswith("__")),
    }


class Bad:
    def __str__(self):
        raise RuntimeError("no")


def with_message():
    return native_failure()


def without_arguments():
    return type(native_failure())()


def with_unprintable_argument():
    e = native_failure()
    e.args = (Bad(),)
    return e


def resumed(make):
    """A NativeFailure raised from inside a key's conversion comes out as a new one."""
    e = make()

    class Key:
        def __len__(self):
            return 32

        def __getitem__(self, i):
            if i == 2:
                raise e
            return 1

    try:
        kestrune.public_from_private(Key())
    except BaseException as new:
        return {"same_class": type(new) is type(e), "new_object": new is not e, "args": list(new.args),
                "still_works": kestrune.get_x_y(bytes(32))[0] == "A" * 22 + "=="}
    return None


def subclass():
    Sub = type("Sub", (type(native_failure()),), {})

    class Key:
        def __len__(self):
            return 32

        def __getitem__(self, i):
            raise Sub("mine")

    try:
        kestrune.compute_dh(Key(), [0] * 32)
    except BaseException as new:
        return {"type": type(new).__name__, "args": list(new.args)}
    return None


SCENARIOS = {
    "class properties": class_properties,
    "resumed with message": lambda: resumed(with_message),
    "resumed without arguments": lambda: resumed(without_arguments),
    "resumed with unprintable argument": lambda: resumed(with_unprintable_argument),
    "subclass": subclass,
}

(scenario,) = child_args()
print(json.dumps(SCENARIOS[scenario]()))
