"""Every function of kestrune on its success and failure paths, as tables of calls that check their own outcome."""

import base64
import sys

import kestrune
import rfc7748_vectors as vectors
from support import Seq, Unprintable, caused_type_error, class_with_qualname, problem

try:
    import _testcapi
except ImportError:  # some builds leave the test helpers out: then their rows are left out too
    _testcapi = None

K, P = vectors.ALICE_PRIVATE, vectors.ALICE_PUBLIC
Q, S = vectors.BOB_PUBLIC, vectors.SHARED
HALVES = (base64.b64encode(bytes(P[:16])).decode(), base64.b64encode(bytes(P[16:])).decode())


class Reentering(Seq):
    """A Seq that makes a whole call of the module inside the conversion of item 5."""

    def __getitem__(self, i):
        if i == 5 and kestrune.get_x_y(P) != HALVES:
            raise AssertionError("inner call")
        return super().__getitem__(i)


class BadLen:
    def __len__(self):
        raise ValueError("no length")

    def __getitem__(self, i):
        return 0


class TypeErrorSub(TypeError):
    pass


Nameless = class_with_qualname(AttributeError)

unraisable = [0]  # a count: a growing list would itself be what a memory measurement sees


def count_unraisable():
    """Counts unraisable errors instead of printing them."""

    def hook(_):
        unraisable[0] += 1

    sys.unraisablehook = hook


def passthrough(func, key, index, make):
    seq = Reentering(key, index, make)
    try:
        func(seq)
    except BaseException as e:
        return None if e is seq.raised else "replaced {!r}".format(e)
    return "no exception"


def wrapped_with_cause():
    seq = Reentering(Q, 9, caused_type_error)
    try:
        kestrune.compute_dh(K, seq)
    except TypeError as e:
        if str(e) == "argument 'public_key': bad item" and e.__cause__ is seq.raised.__cause__:
            return None
        return repr(e)
    return "no exception"


def unprintable_message():
    seq = Reentering(P, 3, lambda: TypeError(Unprintable()))
    before = unraisable[0]
    found = problem(lambda: kestrune.get_x_y(seq), TypeError, "argument 'public_key': <unprintable TypeError object>")
    if unraisable[0] != before + 1:
        return "unraisable hook not called once"
    return found


def keypair():
    private, public = kestrune.generate_keypair()
    if len(private) != 32 or kestrune.public_from_private(private) != public:
        return "wrong pair"
    return None


CALLS = [
    ("public_from_private", lambda: problem(lambda: kestrune.public_from_private(K), result=P)),
    ("compute_dh", lambda: problem(lambda: kestrune.compute_dh(tuple(K), bytes(Q)), result=S)),
    ("compute_dh keywords", lambda: problem(lambda: kestrune.compute_dh(public_key=tuple(Q), private_key=bytes(K)),
                                            result=S)),
    ("get_x_y", lambda: problem(lambda: kestrune.get_x_y(bytearray(P)), result=HALVES)),
    ("generate_keypair", keypair),
    ("sequence of __index__ items", lambda: problem(lambda: kestrune.public_from_private(Seq(K)), result=P)),
    ("re-entrant", lambda: problem(lambda: kestrune.compute_dh(Reentering(K), Q), result=S)),
    ("missing", lambda: problem(lambda: kestrune.compute_dh(K), TypeError,
                                "compute_dh() missing 1 required positional argument: 'public_key'")),
    ("surplus", lambda: problem(lambda: kestrune.get_x_y(P, P), TypeError,
                                "get_x_y() takes 1 positional arguments but 2 were given")),
    ("unexpected keyword", lambda: problem(lambda: kestrune.get_x_y(**{"k\udc80": P}), TypeError,
                                           "get_x_y() got an unexpected keyword argument 'k\ufffd\ufffd\ufffd'")),
    ("multiple values", lambda: problem(lambda: kestrune.compute_dh(K, public_key=Q, private_key=K), TypeError,
                                        "compute_dh() got multiple values for argument 'private_key'")),
    ("argument to generate_keypair", lambda: problem(lambda: kestrune.generate_keypair(1), TypeError)),
    ("not a sequence", lambda: problem(lambda: kestrune.public_from_private(None), TypeError,
                                       "argument 'private_key': 'NoneType' object cannot be converted to 'Sequence'")),
    ("nameless type", lambda: problem(lambda: kestrune.get_x_y(Nameless()), TypeError,
                                      "argument 'public_key': '<failed to extract type name>' object cannot be "
                                      "converted to 'Sequence'")),
    ("length", lambda: problem(lambda: kestrune.compute_dh(K, Q[:31]), ValueError,
                               "expected a sequence of length 32 (got 31)")),
    ("len raises", lambda: problem(lambda: kestrune.get_x_y(BadLen()), ValueError, "no length")),
    ("out of range", lambda: problem(lambda: kestrune.get_x_y(K[:31] + [256]), OverflowError,
                                     "out of range integral type conversion attempted")),
    ("beyond C long", lambda: problem(lambda: kestrune.public_from_private([2**64] + K[1:]), OverflowError,
                                      "Python int too large to convert to C long")),
    ("float item", lambda: problem(lambda: kestrune.compute_dh(K, [1.5] * 32), TypeError,
                                   "argument 'public_key': 'float' object cannot be interpreted as an integer")),
    ("str key", lambda: problem(lambda: kestrune.public_from_private("k" * 32), TypeError,
                                "argument 'private_key': 'str' object cannot be interpreted as an integer")),
    ("KeyError passed through", lambda: passthrough(kestrune.public_from_private, K, 17, lambda: KeyError(17))),
    ("TypeError subclass passed through", lambda: passthrough(kestrune.get_x_y, P, 0, lambda: TypeErrorSub("s"))),
    ("KeyboardInterrupt passed through", lambda: passthrough(kestrune.get_x_y, P, 31, KeyboardInterrupt)),
    ("TypeError rewritten, cause kept", wrapped_with_cause),
    ("unprintable TypeError", unprintable_message),
]
if _testcapi is not None:
    CALLS.append(("keyword not a str", lambda: problem(lambda: _testcapi.pyobject_vectorcall(kestrune.compute_dh, (K,), (5,)),
                                                       TypeError, "'int' object cannot be converted to 'str'")))


def call_failed():
    """The call-failed path (the result list's allocation is the first of the call); returns its NativeFailure."""
    _testcapi.set_nomemory(0, 1)
    try:
        kestrune.public_from_private(K)
    except BaseException as e:
        _testcapi.remove_mem_hooks()
        return e
    _testcapi.remove_mem_hooks()
    return None


def native_failure_calls(faults=None):
    """NativeFailure on its three roads (needs _testcapi): the call-failed path, a NativeFailure
    raised by the caller's code and resumed, and, given the fault library, a failing random source."""
    first = call_failed()
    native_failure = type(first)

    def failed():
        e = call_failed()
        return None if type(e) is native_failure and e.args == ("Python API call failed",) else repr(e)

    def resumed():
        # The same object each time, without the traceback of its last trip; a new one comes out.
        seq = Reentering(K, 4, lambda: first.with_traceback(None))
        try:
            kestrune.public_from_private(seq)
        except native_failure as e:
            return None if e.args == first.args and e is not first else repr(e)
        except BaseException as e:
            return repr(e)
        return "no exception"

    def failed_fill():
        faults.kestrune_faults_set(b"errno:5", 0)
        try:
            return problem(kestrune.generate_keypair, native_failure, "Error: Input/output error")
        finally:
            faults.kestrune_faults_set(b"pass", 0)

    calls = [
        ("call failed", failed),
        ("resumed NativeFailure", resumed),
        ("next call", lambda: problem(lambda: kestrune.public_from_private(K), result=P)),
        ("keypair", keypair),
    ]
    if faults is not None:
        calls.insert(0, ("failed random fill", failed_fill))
    return calls
