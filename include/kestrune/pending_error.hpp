// PendingError, the error value every fallible step returns, and Outcome<T>.
#pragma once

#include <Python.h>

#include <optional>
#include "kestrune/text.hpp"
#include <utility>
#include <variant>

#include "kestrune/ref.hpp"

namespace kestrune {

// Builds a deferred message from its subject object when the exception is made.
using MessageBuilder = Text (*)(PyObject* subject, const char* detail);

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
    Outcome(PendingError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    PendingError&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, PendingError> v_;
};

using Status = Outcome<Ok>;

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
