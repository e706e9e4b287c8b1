"""Child of test_random and test_leaks: switches the random-source faults step by step and prints a record of each step."""

import ctypes
import json
import threading

import kestrune
import rfc7748_ref as ref
from support import child_args, load_faults

PR_SET_NAME = 15
faults = load_faults()
K = list(range(32))
P = ref.x25519_base(K)
S = ref.x25519(K, P)


def others_work():
    # Functions that take their keys from the caller never touch the random source.
    return (kestrune.public_from_private(K) == P and kestrune.compute_dh(K, P) == S
            and kestrune.get_x_y(K)[0] == "AAECAwQFBgcICQoLDA0ODw==")


def generate(record):
    try:
        private, public = kestrune.generate_keypair()
    except BaseException as e:
        record["error"] = [type(e).__name__, type(e).__module__, list(e.args)]
    else:
        record["keys_consistent"] = ref.x25519_base(private) == public
        record["private"] = private


def refuse(record):
    record["refused"] = []
    for call in (lambda: kestrune.generate_keypair(1), lambda: kestrune.generate_keypair(k=1)):
        try:
            call()
        except TypeError as e:
            record["refused"].append(str(e))


def generate_in_named_thread(record):
    # The OS-level name, which the failure report reads (threading's name stays in Python).
    def worker():
        ctypes.CDLL(None).prctl(PR_SET_NAME, b"keygen-worker7", 0, 0, 0)
        record["thread_id"] = threading.get_native_id()
        generate(record)

    thread = threading.Thread(target=worker)
    thread.start()
    thread.join()
    record["main_thread_id"] = threading.get_native_id()


def attempt(mode, missing, action="generate"):
    """One step: the fault mode set, then the action, with what it cost the random source."""
    assert faults.kestrune_faults_set(mode.encode(), missing) == 0
    before = (faults.kestrune_faults_getrandom_calls(), faults.kestrune_faults_device_opens())
    record = {}
    {"generate": generate, "refuse": refuse, "generate_in_named_thread": generate_in_named_thread}[action](record)
    record["getrandom_calls"] = faults.kestrune_faults_getrandom_calls() - before[0]
    record["device_opens"] = faults.kestrune_faults_device_opens() - before[1]
    record["others_work"] = others_work()
    return record


(steps,) = child_args()
print(json.dumps([attempt(*step) for step in steps]))
