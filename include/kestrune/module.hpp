// The module layer's interface to binding and keys: references, errors as values, the call frame, results.
#pragma once

#include <Python.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "kestrune/keys.hpp"
#include "kestrune/support.hpp"

namespace kestrune {

// ---- Ref: an owning, move-only reference; borrowed pointers stay raw ----

class Ref {
public:
    Ref() noexcept = default;
    // Takes over a new reference (possibly null).
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    // Adds a reference of its own to a borrowed object.
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }

    Ref(Ref&& other) noexcept : p_(other.release()) {}
    Ref& operator=(Ref&& other) noexcept {
        // A self-move keeps the reference: releasing first would drop the only one.
        if (this != &other) {
            Ref old(p_);
            p_ = other.release();
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    // Hands the reference to the caller, who now owns it.
    PyObject* release() noexcept {
        PyObject* p = p_;
        p_ = nullptr;
        return p;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// ---- PendingError and Outcome: errors as values until a frame delivers them ----

// Builds a deferred message from its subject object when the exception is made.
using MessageBuilder = Text (*)(PyObject* subject, const char* detail);

// The three forms share one set of members rather than a std::variant of three
// structs: an error changes form in place (normalise() turns a deferred or a
// fetched error into a normalised one, keeping the fetched triple), and
// type(), value() and traceback() read the same triple in the fetched and
// normalised forms. A variant would copy that triple between alternatives at
// every change and split each accessor three ways.
class PendingError {
public:
    enum class Form { deferred, fetched, normalised };

    // An exception the module raises itself: class and message, no object yet.
    // cls is borrowed and must outlive the error (a built-in exception class).
    static PendingError deferred(PyObject* cls, Text message);
    // As above, but the message is formed from subject and detail only when
    // the exception object is built.
    static PendingError deferred(PyObject* cls, Ref subject, const char* detail,
                                 MessageBuilder build);
    // NativeFailure with a message; the class is created on delivery if needed.
    static PendingError native_failure(Text message);
    // SystemError for a C API call that reported failure with nothing pending.
    static PendingError none_set();

    // Takes over the interpreter's error indicator. Empty when nothing was
    // pending. A pending NativeFailure is resumed as an internal failure
    // instead (it throws), after printing its banner and traceback.
    static std::optional<PendingError> fetch_if_pending();
    // As fetch_if_pending, with SystemError when nothing was pending.
    static PendingError fetch();

    PendingError(PendingError&&) noexcept = default;
    PendingError& operator=(PendingError&&) noexcept = default;

    Form form() const noexcept { return form_; }

    // Makes the exception object exist. Afterwards type() and value() are the
    // class and its instance. A failure to build it becomes the error instead.
    void normalise();
    PyObject* type() const noexcept { return type_.get(); }
    PyObject* value() const noexcept { return value_.get(); }
    PyObject* traceback() const noexcept { return traceback_.get(); }

    // Moves the error into the interpreter's indicator. Only a call frame does this.
    void deliver() &&;

private:
    PendingError() = default;

    Form form_ = Form::deferred;
    bool native_failure_ = false;
    // deferred: type_ is the class; fetched and normalised: the triple.
    Ref type_, value_, traceback_;
    Text message_;
    Ref subject_;
    const char* detail_ = nullptr;
    MessageBuilder build_ = nullptr;

    // The argument the class is called with, for a deferred error.
    Ref deferred_argument();
};

// The NativeFailure class, created on first need and kept for the process.
PyObject* native_failure_class();

struct Ok {};

// A result or the PendingError that stands in for it.
template <class T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // By reference: an error passed on from a callee moves across without a temporary.
    Outcome(PendingError&& error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    PendingError&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, PendingError> v_;
};

using Status = Outcome<Ok>;

// ---- Text over Python objects ----

// UTF-8 octets of a str; lone surrogates become U+FFFD per maximal invalid
// subpart (three per surrogate). Raises an internal failure if the interpreter
// cannot produce the text at all.
Text utf8_with_replacement(PyObject* str);

// An interned str kept for the life of the process, created on first use.
PyObject* interned(PyObject*& slot, const char* text);

// Takes the interpreter's pending error and renders it as "Type: message" plus
// the traceback, for failure messages that must say which Python error caused
// them. Never fails; leaves no error pending.
Text render_pending_error();

// ---- CallFrame: the wrapper around every crossing into the module ----

// Takes over a new reference, or, for an interpreter call that fails only when
// out of resources and returned NULL, prints the pending error and raises the
// internal failure "Python API call failed".
inline Ref steal_or_fail(PyObject* p, const char* file = __builtin_FILE(), int line = __builtin_LINE());

class CallFrame {
public:
    CallFrame() = default;
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
    ~CallFrame() { release_temporaries(); }

    // Keeps a temporary reference alive until this frame closes.
    void keep(Ref r) {
        // Out of the frame, on the heap: every frame of a re-entrant call is on the native
        // stack at once, and only the sequence path keeps anything.
        if (kept_.capacity() == 0) kept_.reserve(kReserved);
        kept_.push_back(r.release());
    }

    // Runs body(frame), which returns Outcome<Ref>, and turns its outcome into
    // what CPython expects: a new reference, or NULL with the error set.
    template <class Body>
    PyObject* run(Body&& body) noexcept;

private:
    // The items of two keys read through the sequence protocol: the most one call keeps.
    static constexpr std::size_t kReserved = 64;

    // The ways out after a failure, kept out of the entries' frames. Past this
    // point a failure has nowhere left to go but the process.
    [[gnu::cold, gnu::noinline]] PyObject* fail(PendingError&& error) noexcept;
    [[gnu::cold, gnu::noinline]] PyObject* fail(const Text& message) noexcept;
    void release_temporaries() noexcept;

    Vector<PyObject*> kept_;
};

template <class Body>
PyObject* CallFrame::run(Body&& body) noexcept {
    try {
        Outcome<Ref> outcome = body(*this);
        if (!outcome.ok()) return fail(std::move(outcome).error());
        PyObject* result = std::move(outcome).value().release();
        release_temporaries();
        assert(result != nullptr && PyErr_Occurred() == nullptr);
        return result;
    } catch (const InternalFailure& f) {
        // The message travels with its size: Python code may have put a NUL in it.
        return fail(f.message());
    } catch (const std::bad_alloc&) {
        fatal("memory allocation failed");
    } catch (...) {
        return fail(Text("an internal failure occurred in kestrune's native code"));
    }
}

// Guards module code that runs Python code of the caller's objects, which may call into
// the module again. Each guard counts toward the interpreter's recursion limit, as
// CPython's own C code does, and a guard refuses once the re-entrant calls of its
// thread have used up a native stack budget, whatever the limit was raised to: a
// runaway re-entry ends in RecursionError, never in an overrun of the C stack.
class ReentryGuard {
public:
    ReentryGuard() = default;
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;
    ~ReentryGuard() {
        if (entered_) leave();
    }

    // where completes CPython's message "maximum recursion depth exceeded"
    // (" while ..."). False, with RecursionError pending, when refused.
    [[nodiscard]] bool enter(const char* where) noexcept;

private:
    void leave() noexcept;
    bool entered_ = false;
};

inline Ref steal_or_fail(PyObject* p, const char* file, int line) {
    if (p == nullptr) {
        if (PyErr_Occurred()) PyErr_Print();
        raise_failure("Python API call failed", file, line);
    }
    return Ref::steal(p);
}

// ---- The interpreter's shared int objects for 0..255 ----

// CPython makes one shared object for each small int and hands it out whenever
// that value is made. Where the objects for 0..255 lie evenly spaced (one array
// in 3.8 and from 3.10 on; checked once, on first use), an octet and its
// object's address follow from each other by arithmetic alone: no call, and no
// table of our own indexed by a value. The references taken are never
// released, so those addresses are never reused.
class SharedOctets {
public:
    static const SharedOctets& get() {
        static const SharedOctets table;
        return table;
    }

    // Octets of the items when every one is a shared object of 0..255: an address
    // in that span at a whole number of strides from the first is one of them, and
    // any other (an object in a gap, or of another interpreter) is declined.
    bool read(PyObject* const* items, KeyBytes& key) const noexcept {
        // Branch-free: one test after the loop, whatever the values, with one
        // mask for both faults (bits below the stride: between two objects; bits
        // from 256 strides up: past the last). The table is read into locals
        // first: an octet store may alias anything, and would otherwise make the
        // compiler read it again for every item.
        const std::uintptr_t base = base_, outside = ~(std::uintptr_t{0xFF} << shift_) | misaligned_;
        const unsigned shift = shift_;
        std::uintptr_t bad = 0;
        for (std::size_t i = 0; i < key.octets.size(); ++i) {
            const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(items[i]) - base;
            bad |= offset & outside;
            key.octets[i] = static_cast<std::uint8_t>(offset >> shift);
        }
        return bad == 0;
    }

    // Fills 32 empty list slots with new references to the ints of the octets,
    // the objects PyLong_FromLong would give, when the table is the calling
    // interpreter's; false, with the slots untouched, when it is not. Each count
    // written lies at an address set by the octet, as inside PyLong_FromLong:
    // a list of ints cannot be made otherwise.
    bool share(const KeyBytes& key, PyObject** slots) const noexcept {
        if (!current()) return false;
        const std::uintptr_t base = base_;
        const unsigned shift = shift_;
        for (std::size_t i = 0; i < key.octets.size(); ++i) {
            PyObject* item = reinterpret_cast<PyObject*>(base + (std::uintptr_t{key.octets[i]} << shift));
            Py_INCREF(item);
            slots[i] = item;
        }
        return true;
    }

private:
    [[gnu::cold, gnu::noinline]] SharedOctets();

    // Whether the table is the calling interpreter's. 3.10 keeps an array for
    // each interpreter, so there the interpreter's own int for a fixed value is
    // compared with the table's: a call from another one finds a different
    // object and takes the general path.
    bool current() const noexcept {
#if PY_VERSION_HEX >= 0x030A0000 && PY_VERSION_HEX < 0x030B0000
        return current_interpreter();
#else
        // One array for the whole process, whichever interpreter calls.
        return misaligned_ != ~std::uintptr_t{0};
#endif
    }
    bool current_interpreter() const noexcept;

    // Without a table every offset is misaligned, so read() always declines.
    std::uintptr_t base_ = 0;
    unsigned shift_ = 0;
    std::uintptr_t misaligned_ = ~std::uintptr_t{0};
};

// ---- Result conversions; failures take the call-failed path ----

Ref list_from_key(const KeyBytes& key);
Ref tuple_from_keys(const KeyBytes& first, const KeyBytes& second);
Ref tuple_from_texts(std::string_view first, std::string_view second);

}  // namespace kestrune

// Unwraps an Outcome into `lhs`, or returns its PendingError from the caller.
#define KESTRUNE_CONCAT_INNER(a, b) a##b
#define KESTRUNE_CONCAT(a, b) KESTRUNE_CONCAT_INNER(a, b)
#define KESTRUNE_TRY_ASSIGN(lhs, expr) \
    KESTRUNE_TRY_ASSIGN_IMPL(KESTRUNE_CONCAT(kestrune_outcome_, __LINE__), lhs, expr)
#define KESTRUNE_TRY_ASSIGN_IMPL(tmp, lhs, expr)             \
    auto tmp = (expr);                                        \
    if (!tmp.ok()) return std::move(tmp).error();             \
    lhs = std::move(tmp).value()
#define KESTRUNE_TRY(expr)                                    \
    do {                                                      \
        auto kestrune_status_ = (expr);                       \
        if (!kestrune_status_.ok()) return std::move(kestrune_status_).error(); \
    } while (0)
