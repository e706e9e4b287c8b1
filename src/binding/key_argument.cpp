// Key arguments: any sequence of 32 integers in 0..255 becomes KeyBytes.
#include "kestrune/binding.hpp"

#include <cstdint>
#include <cstring>

namespace kestrune {

namespace {

constexpr Py_ssize_t kKeyLength = 32;

// The failures build their Status out of line: a PendingError made in place
// would take a slot of its own in the conversion's frame.
[[gnu::cold, gnu::noinline]] Status fetched() { return PendingError::fetch(); }

[[gnu::cold, gnu::noinline]] Status fetched_before_release(Ref integer) {
    Status error = PendingError::fetch();
    integer = Ref();
    return error;
}

[[gnu::cold, gnu::noinline]] Status out_of_range() {
    return PendingError::deferred(PyExc_OverflowError, "out of range integral type conversion attempted");
}

[[gnu::cold, gnu::noinline]] Status not_a_sequence(PyObject* object) {
    return type_mismatch_error(object, "Sequence");
}

[[gnu::cold, gnu::noinline]] Status length_error(Py_ssize_t n) {
    return PendingError::deferred(PyExc_ValueError, "expected a sequence of length " +
                                                        decimal(kKeyLength) + " (got " +
                                                        decimal(n) + ")");
}

// The octets of exact int items 0..255 read straight from a list's or tuple's
// item array. Anything else (a subclass, a bool, an __index__ object, a value
// out of range or beyond a C long) gives false and is left to the general
// path, which raises the right error or honours the object's own protocol.
// No Python code can run here, so the items cannot change under the read.
bool octets_from_items(PyObject* const* items, KeyBytes& key) noexcept {
    // One test after the loop: a valid key takes no value-dependent branch.
    unsigned long bad = 0;
    for (std::size_t i = 0; i < key.octets.size(); ++i) {
        PyObject* item = items[i];
        if (!PyLong_CheckExact(item)) return false;
        // Beyond a C long this gives -1 without raising, which the range test catches.
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(item, &overflow);
        bad |= static_cast<unsigned long>(value) >> 8;
        key.octets[i] = static_cast<std::uint8_t>(value);
    }
    return bad == 0;
}

// The lean path for exact bytes, bytearray, list and tuple of length 32: for
// them the sequence protocol would give these same octets item by item. Out of
// line: its frame (the read loop's vector temporaries) is gone before the
// sequence path runs the caller's code.
[[gnu::noinline]] bool plain_octets(PyObject* object, KeyBytes& key) noexcept {
    if (PyBytes_CheckExact(object)) {
        if (PyBytes_GET_SIZE(object) != kKeyLength) return false;
        std::memcpy(key.data(), PyBytes_AS_STRING(object), key.octets.size());
        return true;
    }
    if (PyByteArray_CheckExact(object)) {
        if (PyByteArray_GET_SIZE(object) != kKeyLength) return false;
        std::memcpy(key.data(), PyByteArray_AS_STRING(object), key.octets.size());
        return true;
    }
    if (PyList_CheckExact(object) || PyTuple_CheckExact(object)) {
        if (PySequence_Fast_GET_SIZE(object) != kKeyLength) return false;
        PyObject* const* items = PySequence_Fast_ITEMS(object);
        return SharedOctets::get().read(items, key) || octets_from_items(items, key);
    }
    return false;
}

// Wipes a key's octets on the way out unless the conversion completed, so that
// no exit, the unwinding of an internal failure included, leaves a partial read
// of a private key behind.
class PartialKey {
public:
    explicit PartialKey(KeyBytes& key) noexcept : key_(key) {}
    PartialKey(const PartialKey&) = delete;
    PartialKey& operator=(const PartialKey&) = delete;
    ~PartialKey() {
        if (!complete_) wipe<sizeof key_.octets>(key_.data());
    }
    void complete() noexcept { complete_ = true; }

private:
    KeyBytes& key_;
    bool complete_ = false;
};

// The sequence protocol, item by item: the path that runs the caller's Python
// code. Out of line, so the fast path's frame stays small.
[[gnu::noinline]] Status octets_from_sequence(CallFrame& frame, PyObject* object, KeyBytes& key) {
    PartialKey partial(key);
    if (!PySequence_Check(object)) return not_a_sequence(object);
    // __len__, __getitem__ and __index__ may call the module again.
    ReentryGuard reentry;
    if (!reentry.enter(" while converting a key argument")) return fetched();
    const Py_ssize_t n = PySequence_Size(object);
    if (n == -1) return fetched();
    if (n != kKeyLength) return length_error(n);
    for (Py_ssize_t i = 0; i < kKeyLength; ++i) {
        PyObject* item = PySequence_GetItem(object, i);
        if (item == nullptr) return fetched();
        // Held until the call ends, so Python code run later cannot free it under us.
        frame.keep(Ref::steal(item));
        KESTRUNE_TRY(octet_from_item(item, key.octets[static_cast<std::size_t>(i)]));
    }
    partial.complete();
    return Ok{};
}

}  // namespace

Status octet_from_item(PyObject* item, std::uint8_t& octet) {
    Ref integer = Ref::steal(PyNumber_Index(item));
    if (!integer) return fetched();
    const long value = PyLong_AsLong(integer.get());
    // -1 is a value unless an error came with it; that error is taken over before
    // the integer is released.
    if (value == -1 && PyErr_Occurred() != nullptr) return fetched_before_release(std::move(integer));
    integer = Ref();
    if (value < 0 || value > 255) return out_of_range();
    octet = static_cast<std::uint8_t>(value);
    return Ok{};
}

Status key_from_argument(CallFrame& frame, PyObject* object, KeyBytes& key) {
    if (plain_octets(object, key)) return Ok{};
    // A partial read may have left octets behind: they are a key's, so wipe them.
    wipe<sizeof key.octets>(key.data());
    return octets_from_sequence(frame, object, key);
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

void wrap_argument_status(const char* argument_name, Status& status) {
    status = wrap_argument_error(argument_name, std::move(status).error());
}

}  // namespace kestrune
