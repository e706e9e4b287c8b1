// CallFrame: the wrapper around every crossing from the interpreter into the module.
#pragma once

#include <Python.h>

#include <cassert>
#include <cstddef>
#include <new>
#include <optional>
#include "kestrune/text.hpp"

#include "kestrune/failure.hpp"
#include "kestrune/pending_error.hpp"
#include "kestrune/ref.hpp"

namespace kestrune {

// The call-failed check, for interpreter calls that fail only when it is out of
// resources: prints the pending error, then raises "Python API call failed".
inline Ref checked(PyObject* p, const char* file = __builtin_FILE(), int line = __builtin_LINE());

class CallFrame {
public:
    CallFrame() = default;
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
    ~CallFrame() { release_temporaries(); }

    // Keeps a temporary reference alive until this frame closes.
    void keep(Ref r) {
        PyObject* p = r.release();
        if (count_ < kInline) {
            inline_[count_++] = p;
        } else {
            overflow_.push_back(p);
        }
    }

    // Runs body(frame), which returns Outcome<Ref>, and turns its outcome into
    // what CPython expects: a new reference, or NULL with the error set.
    template <class Body>
    PyObject* run(Body&& body) noexcept;

private:
    static constexpr std::size_t kInline = 64;

    [[gnu::cold]] static PendingError failure_error(const char* message);
    void release_temporaries() noexcept;

    PyObject* inline_[kInline];
    std::size_t count_ = 0;
    Vector<PyObject*> overflow_;
};

template <class Body>
PyObject* CallFrame::run(Body&& body) noexcept {
    PyObject* result = nullptr;
    std::optional<PendingError> error;
    const char* failure = nullptr;
    Text failure_text;
    try {
        Outcome<Ref> outcome = body(*this);
        if (outcome.ok()) {
            result = std::move(outcome).value().release();
        } else {
            error.emplace(std::move(outcome).error());
        }
    } catch (const InternalFailure& f) {
        failure_text = f.message();
        failure = failure_text.c_str();
    } catch (const std::bad_alloc&) {
        fatal("memory allocation failed");
    } catch (...) {
        failure = "an internal failure occurred in kestrune's native code";
    }
    // Past this point a failure has nowhere left to go but the process.
    try {
        if (failure != nullptr) error.emplace(failure_error(failure));
        if (error) std::move(*error).deliver();
        error.reset();
        release_temporaries();
    } catch (...) {
        fatal("uncaught panic at ffi boundary");
    }
    assert((result == nullptr) == (PyErr_Occurred() != nullptr));
    return result;
}

inline Ref checked(PyObject* p, const char* file, int line) {
    if (p == nullptr) {
        if (PyErr_Occurred()) PyErr_Print();
        raise_failure("Python API call failed", file, line);
    }
    return Ref::steal(p);
}

}  // namespace kestrune
