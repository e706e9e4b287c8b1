"""generate_keypair over the real random source, and with getrandom and the device files failing."""

import errno
import os
import re

import pytest

import kestrune
from support import run_child

def run_steps(fault_library, steps):
    """One record per step (fault mode, devices missing[, action]) of the random-source child."""
    return run_child("random_source", steps, fault_library=fault_library)


class TestRealSource:
    def test_results_are_fresh_pairs_of_32_octet_lists(self):
        first, second = kestrune.generate_keypair(), kestrune.generate_keypair()
        for pair in (first, second):
            assert type(pair) is tuple and len(pair) == 2
            for key in pair:
                assert type(key) is list and len(key) == 32
                assert all(type(v) is int and 0 <= v <= 255 for v in key)
        assert first[0] != second[0]
        assert first[0] is not second[0] and first[1] is not second[1]

    def test_private_key_is_returned_unclamped(self):
        # Clamping touches the 3 low bits of octet 0 and the 2 high bits of
        # octet 31; an unclamped key shows every value of them over many calls.
        low, high = set(), set()
        for _ in range(400):
            private, public = kestrune.generate_keypair()
            low.add(private[0] & 7)
            high.add(private[31] >> 6)
            clamped = list(private)
            clamped[0] &= 248
            clamped[31] = (clamped[31] & 127) | 64
            assert kestrune.public_from_private(clamped) == public
        assert low == set(range(8))
        assert high == set(range(4))

    def test_two_pairs_agree_on_a_secret(self):
        a, b = kestrune.generate_keypair(), kestrune.generate_keypair()
        assert kestrune.public_from_private(a[0]) == a[1]
        assert kestrune.compute_dh(a[0], b[1]) == kestrune.compute_dh(b[0], a[1])

    @pytest.mark.parametrize(
        "call",
        [lambda: kestrune.generate_keypair(1), lambda: kestrune.generate_keypair(None),
         lambda: kestrune.generate_keypair(x=1)],
        ids=["positional", "none", "keyword"],
    )
    def test_any_argument_is_refused(self, call):
        with pytest.raises(TypeError, match="takes no (keyword )?arguments"):
            call()


class TestFaults:
    @pytest.mark.parametrize("code", [errno.ENOSYS, errno.EPERM], ids=["ENOSYS", "EPERM"])
    def test_unavailable_call_falls_back_to_the_device(self, fault_library, code):
        records, _ = run_steps(fault_library, [(f"errno:{code}", 0)] * 3)
        for r in records:
            assert r.get("keys_consistent") is True, r
        # /dev/random is waited for once; /dev/urandom is read every time.
        assert [r["device_opens"] for r in records] == [2, 1, 1]
        assert len({tuple(r["private"]) for r in records}) == 3

    def test_missing_devices_raise_native_failure_and_the_next_call_retries(self, fault_library):
        records, stderr = run_steps(
            fault_library,
            [(f"errno:{errno.ENOSYS}", 1), (f"errno:{errno.ENOSYS}", 1), (f"errno:{errno.ENOSYS}", 0)],
        )
        message = "Error: " + os.strerror(errno.ENOENT)
        for r in records[:2]:
            assert r["error"] == ["NativeFailure", "kestrune_runtime", [message]]
            assert r["device_opens"] == 1  # tried /dev/random again
        assert records[2]["keys_consistent"] is True
        assert stderr.count(message) == 2  # one failure report per failure

    @pytest.mark.parametrize(
        "mode, calls",
        [("eintr", 2), ("short", 11), ("pass", 1)],
        ids=["EINTR retried", "short results continued", "plain"],
    )
    def test_interrupted_and_short_reads_still_fill_32_octets(self, fault_library, mode, calls):
        records, _ = run_steps(fault_library, [(mode, 1)])
        (r,) = records
        assert r["keys_consistent"] is True
        assert r["getrandom_calls"] == calls
        assert r["device_opens"] == 0
        assert any(r["private"][-3:])  # the tail was filled too

    @pytest.mark.parametrize(
        "mode, text",
        [
            (f"errno:{errno.EIO}", os.strerror(errno.EIO)),
            ("errno:4000", "OS Error: 4000"),
            ("zero", "unexpected situation"),
            ("negative", "unexpected situation"),
            ("too-long", "unexpected situation"),
        ],
        # -1 without an errno cannot come out of the system call (the C library always sets
        # one); the core tests give that rule to the read loop through a scripted reader.
        ids=["os error", "unknown errno", "zero result", "negative result", "too long"],
    )
    def test_failed_fill_messages(self, fault_library, mode, text):
        records, stderr = run_steps(fault_library, [(mode, 0), ("pass", 0)])
        assert records[0]["error"] == ["NativeFailure", "kestrune_runtime", ["Error: " + text]]
        assert records[0]["device_opens"] == 0
        assert "Error: " + text in stderr
        assert records[1]["keys_consistent"] is True

    def test_refused_arguments_draw_no_randomness(self, fault_library):
        records, _ = run_steps(fault_library, [("pass", 0, "refuse")])
        (r,) = records
        assert len(r["refused"]) == 2
        assert r["getrandom_calls"] == 0

    def test_failure_report_names_the_calling_thread(self, fault_library):
        # A named thread other than the main one fails: the report carries its own id and name.
        records, stderr = run_steps(fault_library, [(f"errno:{errno.EIO}", 0, "generate_in_named_thread")])
        (r,) = records
        message = "Error: " + os.strerror(errno.EIO)
        assert r["error"] == ["NativeFailure", "kestrune_runtime", [message]]
        assert r["thread_id"] != r["main_thread_id"]
        reports = [line for line in stderr.splitlines() if line.startswith("kestrune: ")]
        assert len(reports) == 1, stderr
        pattern = r"kestrune: thread {} 'keygen-worker7' failed at \S+\.cpp:\d+: {}".format(
            r["thread_id"], re.escape(message))
        assert re.fullmatch(pattern, reports[0]), reports[0]
