// PyInit_kestrune: the module definition, the function table and once-per-process initialisation.
#include <Python.h>

#include "kestrune/module.hpp"
#include "kestrune/entries.hpp"

namespace kestrune {

namespace {

struct MethodEntry {
    const char* name;
    PyCFunction entry;
    int flags;
    const char* doc;
};

// CPython stores every entry as PyCFunction and calls it by its flags; the
// detour through void(*)() keeps -Wcast-function-type quiet about that.
template <class F>
PyCFunction as_cfunction(F* f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

const MethodEntry kFunctions[] = {
    {"compute_dh", as_cfunction(compute_dh_entry), METH_FASTCALL | METH_KEYWORDS,
     "compute_dh(private_key, public_key)\n--\n\n"},
    {"generate_keypair", as_cfunction(generate_keypair_entry), METH_NOARGS, "generate_keypair()\n--\n\n"},
    {"public_from_private", as_cfunction(public_from_private_entry), METH_FASTCALL | METH_KEYWORDS,
     "public_from_private(private_key)\n--\n\n"},
    {"get_x_y", as_cfunction(get_x_y_entry), METH_FASTCALL | METH_KEYWORDS, "get_x_y(public_key)\n--\n\n"},
};

// The interpreter keeps a pointer to this record and writes into its header.
PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "kestrune",
    "",  // an empty doc string, not a missing one
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Filled by the first successful initialisation, never released.
PyObject* g_module = nullptr;

PyObject* g_name_attr = nullptr;
PyObject* g_all_attr = nullptr;

Ref new_str(const char* text, Py_ssize_t size) { return steal_or_fail(PyUnicode_FromStringAndSize(text, size)); }

// The module's __all__ list, created empty when it does not exist yet.
Outcome<PyObject*> all_list(CallFrame& frame, PyObject* module) {
    PyObject* key = interned(g_all_attr, "__all__");
    if (Ref all = Ref::steal(PyObject_GetAttr(module, key))) {
        PyObject* p = all.get();
        frame.keep(std::move(all));
        return p;
    }
    PendingError error = PendingError::fetch();
    error.normalise();
    if (!PyErr_GivenExceptionMatches(error.type(), PyExc_AttributeError)) return error;
    Ref list = steal_or_fail(PyList_New(0));
    if (PyObject_SetAttr(module, key, list.get()) != 0) return PendingError::fetch();
    PyObject* p = list.get();
    frame.keep(std::move(list));
    return p;
}

Status register_function(CallFrame& frame, PyObject* module, const MethodEntry& entry) {
    const char* module_name = PyModule_GetName(module);
    if (module_name == nullptr) return PendingError::fetch();
    Ref name_str = steal_or_fail(PyUnicode_FromString(module_name));
    PyObject* module_str = name_str.get();
    frame.keep(std::move(name_str));

    // Lives as long as the function object, which lives as long as the process.
    PyMethodDef* def = ReportingAllocator<PyMethodDef>().allocate(1);
    *def = PyMethodDef{entry.name, entry.entry, entry.flags, entry.doc};
    Ref function = Ref::steal(PyCFunction_NewEx(def, module, module_str));
    if (!function) {
        // No function object refers to the record: it is still ours.
        ReportingAllocator<PyMethodDef>().deallocate(def, 1);
        return PendingError::fetch();
    }
    PyObject* fn = function.get();
    frame.keep(std::move(function));

    Ref name_attr = Ref::steal(PyObject_GetAttr(fn, interned(g_name_attr, "__name__")));
    if (!name_attr) return PendingError::fetch();
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(name_attr.get(), &size);
    if (name == nullptr) return PendingError::fetch();
    frame.keep(std::move(name_attr));

    KESTRUNE_TRY_ASSIGN(PyObject* const all, all_list(frame, module));
    Ref listed = new_str(name, size);
    if (PyList_Append(all, listed.get()) != 0) {
        raise_failure("could not append __name__ to __all__: " + render_pending_error());
    }
    Ref attribute = new_str(name, size);
    if (PyObject_SetAttr(module, attribute.get(), fn) != 0) return PendingError::fetch();
    return Ok{};
}

Status module_body(CallFrame& frame, PyObject* module) {
    for (const MethodEntry& entry : kFunctions) KESTRUNE_TRY(register_function(frame, module, entry));
    return Ok{};
}

}  // namespace

}  // namespace kestrune

// Spelled out: before 3.9, PyMODINIT_FUNC did not give the symbol default visibility.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_kestrune() {
    using namespace kestrune;
    CallFrame frame;
    return frame.run([](CallFrame& f) -> Outcome<Ref> {
        if (g_module != nullptr) {
            return PendingError::deferred(PyExc_ImportError,
                                          "kestrune is built for CPython 3.8 or older, whose modules may be "
                                          "initialised only once per interpreter process");
        }
        Ref module = Ref::steal(PyModule_Create2(&g_definition, 1013));
        if (!module) return PendingError::fetch();
        KESTRUNE_TRY(module_body(f, module.get()));
        g_module = Ref::borrow(module.get()).release();
        return module;
    });
}
