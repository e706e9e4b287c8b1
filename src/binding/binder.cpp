// bind_arguments: positional and keyword arguments into parameter slots.
#include "kestrune/binding.hpp"

#include <cstring>

namespace kestrune {

namespace {

Text display_name(const FunctionSpec& spec) { return Text(spec.name) + "()"; }

// Each failure builds its Status out of line, so the binder's own frame, which a
// re-entrant call keeps on the stack, holds none of them.

[[gnu::cold, gnu::noinline]] Status surplus_error(const FunctionSpec& spec, Py_ssize_t given) {
    return PendingError::deferred(
        PyExc_TypeError, display_name(spec) + " takes " + decimal(spec.parameter_count) +
                             " positional arguments but " + decimal(given) + " " +
                             (given == 1 ? "was" : "were") + " given");
}

[[gnu::cold, gnu::noinline]] Status multiple_values_error(const FunctionSpec& spec, const char* name,
                                                          Py_ssize_t size) {
    return PendingError::deferred(PyExc_TypeError, display_name(spec) +
                                                       " got multiple values for argument '" +
                                                       Text(name, static_cast<std::size_t>(size)) + "'");
}

[[gnu::cold, gnu::noinline]] Status unexpected_error(const FunctionSpec& spec, PyObject* name) {
    return PendingError::deferred(PyExc_TypeError, display_name(spec) +
                                                       " got an unexpected keyword argument '" +
                                                       display_text(name) + "'");
}

// Built here, in the call's body, not on delivery: the type's __qualname__ may be
// Python code, and a NativeFailure it raises must reach the caller as the call's
// NativeFailure, not arise while the frame delivers the error.
[[gnu::cold, gnu::noinline]] Status keyword_name_error(PyObject* name) {
    PendingError error = type_mismatch_error(name, "str");
    error.normalise();
    return error;
}

[[gnu::cold, gnu::noinline]] Status missing_error(const FunctionSpec& spec, PyObject* const* slots) {
    const char* missing[8];
    std::size_t n = 0;
    for (std::size_t j = 0; j < spec.required_count && n < 8; ++j) {
        if (slots[j] == nullptr) missing[n++] = spec.parameter_names[j];
    }
    Text message = display_name(spec) + " missing " + decimal(n) +
                          " required positional " + (n == 1 ? "argument" : "arguments") + ": ";
    join_parameter_names(message, missing, n);
    return PendingError::deferred(PyExc_TypeError, std::move(message));
}

}  // namespace

Status bind_arguments(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, PyObject** slots) {
    const auto parameters = static_cast<Py_ssize_t>(spec.parameter_count);
    if (args != nullptr) {
        const Py_ssize_t n = nargs < parameters ? nargs : parameters;
        for (Py_ssize_t i = 0; i < n; ++i) slots[i] = args[i];
    }
    if (nargs > parameters) return surplus_error(spec, nargs);

    // The interpreter builds kwnames as a tuple; its items are read directly.
    const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < keywords; ++i) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, i);
        if (!PyUnicode_Check(name)) return keyword_name_error(name);
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(name, &size);
        if (text == nullptr) {
            // Lone surrogates: no parameter can have this name.
            PendingError::fetch();
            return unexpected_error(spec, name);
        }
        std::size_t j = 0;
        for (; j < spec.parameter_count; ++j) {
            const char* candidate = spec.parameter_names[j];
            if (std::strlen(candidate) == static_cast<std::size_t>(size) &&
                std::memcmp(candidate, text, static_cast<std::size_t>(size)) == 0) {
                break;
            }
        }
        if (j == spec.parameter_count) return unexpected_error(spec, name);
        if (slots[j] != nullptr) return multiple_values_error(spec, text, size);
        slots[j] = args[nargs + i];
    }

    if (nargs < static_cast<Py_ssize_t>(spec.required_count)) {
        for (std::size_t j = static_cast<std::size_t>(nargs); j < spec.required_count; ++j) {
            if (slots[j] == nullptr) return missing_error(spec, slots);
        }
    }
    return Ok{};
}

}  // namespace kestrune
