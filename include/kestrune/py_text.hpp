// Text helpers over Python objects: UTF-8 with replacement, interned names, error rendering.
#pragma once

#include <Python.h>

#include "kestrune/text.hpp"

namespace kestrune {

// UTF-8 octets of a str; lone surrogates become U+FFFD per maximal invalid
// subpart (three per surrogate). Raises an internal failure if the interpreter
// cannot produce the text at all.
Text utf8_with_replacement(PyObject* str);

// An interned str kept for the life of the process, created on first use.
PyObject* interned(PyObject*& slot, const char* text);

// "Type: message" plus the traceback, for failure messages that must say which
// Python error caused them. Never fails; clears anything it raises itself.
Text render_python_error(PyObject* type, PyObject* value, PyObject* traceback);

}  // namespace kestrune
