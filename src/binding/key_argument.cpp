// Key arguments: any sequence of 32 integers in 0..255 becomes KeyBytes.
#include "kestrune/binding.hpp"

namespace kestrune {

namespace {

constexpr Py_ssize_t kKeyLength = 32;

[[gnu::cold]] PendingError length_error(Py_ssize_t n) {
    return PendingError::deferred(PyExc_ValueError, "expected a sequence of length " +
                                                        decimal(kKeyLength) + " (got " +
                                                        decimal(n) + ")");
}

}  // namespace

Outcome<std::uint8_t> octet_from_item(PyObject* item) {
    Ref integer = Ref::steal(PyNumber_Index(item));
    if (!integer) return PendingError::fetch();
    const long value = PyLong_AsLong(integer.get());
    std::optional<PendingError> error;
    if (value == -1) error = PendingError::fetch_if_pending();
    integer = Ref();
    if (error) return std::move(*error);
    if (value < 0 || value > 255) {
        return PendingError::deferred(PyExc_OverflowError, "out of range integral type conversion attempted");
    }
    return static_cast<std::uint8_t>(value);
}

Outcome<KeyBytes> key_from_argument(CallFrame& frame, PyObject* object) {
    if (!PySequence_Check(object)) return type_mismatch_error(object, "Sequence");
    const Py_ssize_t n = PySequence_Size(object);
    if (n == -1) return PendingError::fetch();
    if (n != kKeyLength) return length_error(n);
    KeyBytes key;
    for (Py_ssize_t i = 0; i < kKeyLength; ++i) {
        PyObject* item = PySequence_GetItem(object, i);
        if (item == nullptr) return PendingError::fetch();
        // Held until the call ends, so Python code run later cannot free it under us.
        frame.keep(Ref::steal(item));
        KESTRUNE_TRY_ASSIGN(key.octets[static_cast<std::size_t>(i)], octet_from_item(item));
    }
    return key;
}

PendingError wrap_argument_error(const char* argument_name, PendingError error) {
    error.normalise();
    if (error.type() != PyExc_TypeError) return error;
    PendingError wrapped = PendingError::deferred(
        PyExc_TypeError, "argument '" + Text(argument_name) + "': " + display_text(error.value()));
    wrapped.normalise();
    // GetCause gives a new reference (or null) and SetCause steals it; null clears.
    PyException_SetCause(wrapped.value(), PyException_GetCause(error.value()));
    return wrapped;
}

}  // namespace kestrune
