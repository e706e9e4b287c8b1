"""Child of test_delivery: runs the extension's initialisation with allocation n failing (or every one from n on) and prints the outcome."""

import _imp
import importlib.util
import json

import _testcapi

from support import child_args

n, stop = child_args()
spec = importlib.util.find_spec("kestrune")
_testcapi.set_nomemory(n, stop)
try:
    _imp.create_dynamic(spec)
except BaseException as e:
    _testcapi.remove_mem_hooks()
    outcome = [type(e).__name__, [str(a) for a in e.args]]
else:
    _testcapi.remove_mem_hooks()
    outcome = "ok"
print(json.dumps(outcome))
