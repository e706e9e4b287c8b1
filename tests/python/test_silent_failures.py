"""C slots that report failure without setting an exception give SystemError, unprefixed."""

import pytest

import kestrune

CALLS = [
    ("public_from_private", lambda k: kestrune.public_from_private(k)),
    ("compute_dh private_key", lambda k: kestrune.compute_dh(k, [9] + [0] * 31)),
    ("compute_dh public_key", lambda k: kestrune.compute_dh([1] * 32, k)),
    ("get_x_y", lambda k: kestrune.get_x_y(k)),
]


@pytest.mark.parametrize("mode", [0, 1, 2], ids=["length", "item", "index"])
@pytest.mark.parametrize("name, call", CALLS, ids=[c[0] for c in CALLS])
def test_silent_failure_is_a_system_error(misbehaving, mode, name, call):
    with pytest.raises(SystemError) as info:
        call(misbehaving.Sequence(mode))
    assert str(info.value) == "attempted to fetch exception but none was set"
    assert type(info.value) is SystemError
    # The call after it is unaffected.
    assert kestrune.get_x_y(bytes(32)) == ("A" * 22 + "==",) * 2
