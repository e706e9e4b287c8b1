// Text helpers over Python objects.
#include "kestrune/module.hpp"

namespace kestrune {

Text utf8_with_replacement(PyObject* str) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size)) {
        return Text(utf8, static_cast<std::size_t>(size));
    }
    // Lone surrogates: let them through as their three-octet forms, then let
    // the decoder replace every invalid subpart.
    PyErr_Clear();
    Ref raw = steal_or_fail(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
    Ref clean = steal_or_fail(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw.get()),
                                             PyBytes_GET_SIZE(raw.get()), "replace"));
    const char* utf8 = PyUnicode_AsUTF8AndSize(clean.get(), &size);
    if (utf8 == nullptr) steal_or_fail(nullptr);
    return Text(utf8, static_cast<std::size_t>(size));
}

PyObject* interned(PyObject*& slot, const char* text) {
    if (slot == nullptr) {
        PyObject* s = steal_or_fail(PyUnicode_FromString(text)).release();
        PyUnicode_InternInPlace(&s);
        slot = s;
    }
    return slot;
}

Text render_pending_error() {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    // Before 3.12 an error may be set without its instance (PyErr_NoMemory
    // does that), and format_exception would render the missing value as
    // "NoneType: None"; the instance gives the real type and message.
    PyErr_NormalizeException(&t, &v, &tb);
    const Ref type = Ref::steal(t), value = Ref::steal(v), traceback = Ref::steal(tb);
    auto or_none = [](const Ref& r) { return r ? r.get() : Py_None; };
    // Rendering runs with no error pending and leaves none behind.
    Text text;
    if (Ref tb_module = Ref::steal(PyImport_ImportModule("traceback"))) {
        Ref lines = Ref::steal(PyObject_CallMethod(tb_module.get(), "format_exception", "OOO", or_none(type),
                                                   or_none(value), or_none(traceback)));
        Ref empty = Ref::steal(PyUnicode_FromString(""));
        if (lines && empty) {
            if (Ref joined = Ref::steal(PyUnicode_Join(empty.get(), lines.get()))) {
                Py_ssize_t n = 0;
                if (const char* s = PyUnicode_AsUTF8AndSize(joined.get(), &n)) {
                    text.assign(s, static_cast<std::size_t>(n));
                }
            }
        }
    }
    PyErr_Clear();
    if (text.empty()) {
        text = type && PyType_Check(type.get()) ? reinterpret_cast<PyTypeObject*>(type.get())->tp_name
                                                : "<unknown Python error>";
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace kestrune
