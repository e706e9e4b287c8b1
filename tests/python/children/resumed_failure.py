"""Child of test_delivery: raises NativeFailure(text) at each step of a key conversion and prints what the call raised for each case."""

# The class is reached through an instance: one NativeFailure drawn from a
# failing random source (the fault library is preloaded by the test).
import json

import kestrune
from support import RaisingKey, child_args, load_faults

(cases,) = child_args()
faults = load_faults()
faults.kestrune_faults_set(b"errno:5", 0)
try:
    kestrune.generate_keypair()
except BaseException as e:
    NativeFailure = type(e)
faults.kestrune_faults_set(b"pass", 0)

results = {}
for where, text in cases:
    try:
        kestrune.public_from_private(RaisingKey(where, NativeFailure(text)))
    except BaseException as new:
        results[where + ":" + text] = [type(new) is NativeFailure, list(new.args)]
print(json.dumps(results))
