// Argument binding, the message helpers and key-argument conversion.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "kestrune/keys.hpp"
#include "kestrune/module.hpp"
#include "kestrune/support.hpp"

namespace kestrune {

// The parameters of one module function. Every parameter is positional-or-keyword.
struct FunctionSpec {
    const char* name;
    const char* const* parameter_names;
    std::size_t parameter_count;
    std::size_t required_count;
};

// Places the call's arguments into slots (borrowed, one per parameter, all
// null on entry). Allocates nothing when binding succeeds.
Status bind_arguments(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, PyObject** slots);

// Appends 'a', 'a' and 'b', or 'a', 'b', and 'c' to out.
void join_parameter_names(Text& out, const char* const* names, std::size_t count);

// The type's __qualname__ as UTF-8, or nothing when it cannot be had.
std::optional<Text> type_name(PyObject* type);

// The text that stands for an object in a message. Never fails.
Text display_text(PyObject* object);

// TypeError "'<type>' object cannot be converted to '<target>'"; the text is
// formed when the exception is built. target must be a static string.
PendingError type_mismatch_error(PyObject* object, const char* target);

// The 32 octets of a key argument into key, or the error of the first test
// that failed. The caller's buffer is the only copy, and the conversion wipes it
// on every way out but success: a partial read may be part of a private key.
Status key_from_argument(CallFrame& frame, PyObject* object, KeyBytes& key);
Status octet_from_item(PyObject* item, std::uint8_t& octet);

// Prefixes an exact TypeError with the argument's name; passes others through.
PendingError wrap_argument_error(const char* argument_name, PendingError error);

// wrap_argument_error on a failed Status, in place.
void wrap_argument_status(const char* argument_name, Status& status);

// key_from_argument, with its failure wrapped under the argument's name.
inline Status key_argument(CallFrame& frame, PyObject* object, const char* name, KeyBytes& key) {
    Status status = key_from_argument(frame, object, key);
    if (!status.ok()) wrap_argument_status(name, status);
    return status;
}

}  // namespace kestrune
