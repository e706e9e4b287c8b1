"""Child of test_leaks: runs a table of checked calls many times and prints the memory samples taken along the way."""

import json
import os

import call_paths
from support import child_args, load_faults, measure, run_table

table_name, warm_up, total = child_args()
call_paths.count_unraisable()
if table_name == "native":
    table = call_paths.native_failure_calls(load_faults())
    # Every NativeFailure writes a report; a hundred thousand of them cost nothing in /dev/null.
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
else:
    table = call_paths.CALLS

errors = []
run_table(table, warm_up, None, errors)  # caches, free lists, interned strings
samples = [measure()]
calls = run_table(table, total, samples, errors)
print(json.dumps({"samples": samples, "errors": errors, "calls": calls}))
