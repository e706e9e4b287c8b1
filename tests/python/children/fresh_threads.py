"""Child of test_threads: eight threads make the first calls of a fresh process while the random source fails and recovers."""

import json
import sys
import threading
import time

from support import load_faults

# The fault library is loaded before kestrune: its first calls are what this child is about.
faults = load_faults()
import kestrune  # noqa: E402

sys.setswitchinterval(1e-6)


class Odd(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            time.sleep(0)  # another thread runs while this message is being built
        return super().__getattribute__(name)


Plain = Odd("Plain", (), {})
start = threading.Barrier(9)
stop = threading.Event()
classes, errors, counts = set(), [], []


def worker(n):
    start.wait()
    ok = failed = 0
    for i in range(1500):
        try:
            private, public = kestrune.generate_keypair()
        except BaseException as e:
            classes.add(type(e))
            if type(e).__name__ != "NativeFailure" or e.args != ("Error: Input/output error",):
                errors.append(repr(e))
            failed += 1
        else:
            if kestrune.public_from_private(private) != public:
                errors.append("pair")
            ok += 1
        try:
            kestrune.get_x_y(Plain())
        except TypeError as e:
            if str(e) != "argument 'public_key': 'Plain' object cannot be converted to 'Sequence'":
                errors.append(str(e))
    counts.append((ok, failed, threading.get_native_id()))


def controller():
    start.wait()
    i = 0
    while len(counts) < 8:
        faults.kestrune_faults_set(b"errno:5" if i % 2 == 0 else b"pass", 0)
        i += 1
        time.sleep(0.0002)
    faults.kestrune_faults_set(b"pass", 0)


threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)] + [threading.Thread(target=controller)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(json.dumps({"classes": len(classes), "errors": errors[:10], "counts": counts,
                  "after": kestrune.public_from_private([9] * 32) == kestrune.public_from_private(bytes([9] * 32))}))
