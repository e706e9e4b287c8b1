// The four module functions' entry points, each a call frame around its operation.
#pragma once

#include <Python.h>

namespace kestrune {

PyObject* compute_dh_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* generate_keypair_entry(PyObject* module, PyObject* unused);
PyObject* public_from_private_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames);
PyObject* get_x_y_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace kestrune
