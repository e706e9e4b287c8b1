// Message helpers shared by binding and key conversion.
#include "kestrune/binding.hpp"

#include "kestrune/module.hpp"

namespace kestrune {

namespace {

PyObject* g_qualname = nullptr;

Text mismatch_message(PyObject* type, const char* target) {
    std::optional<Text> name = type_name(type);
    return "'" + (name ? *name : Text("<failed to extract type name>")) +
           "' object cannot be converted to '" + target + "'";
}

}  // namespace

void join_parameter_names(Text& out, const char* const* names, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += (i + 1 == count) ? (count >= 3 ? ", and " : " and ") : ", ";
        out += '\'';
        out += names[i];
        out += '\'';
    }
}

std::optional<Text> type_name(PyObject* type) {
    // A metaclass may look the name up in Python code that calls the module again.
    ReentryGuard reentry;
    Ref qualname = reentry.enter(" while getting the name of a type")
                       ? Ref::steal(PyObject_GetAttr(type, interned(g_qualname, "__qualname__")))
                       : Ref();
    if (!qualname) {
        PendingError::fetch();
        return std::nullopt;
    }
    if (!PyUnicode_Check(qualname.get())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(qualname.get(), &size);
    if (text == nullptr) {
        PendingError::fetch();
        return std::nullopt;
    }
    return Text(text, static_cast<std::size_t>(size));
}

Text display_text(PyObject* object) {
    {
        // __str__ may call the module again.
        ReentryGuard reentry;
        if (!reentry.enter(" while getting the str of an object")) {
            // Refused like a failing str(): reported below, with the fallback text.
        } else if (Ref text = Ref::steal(PyObject_Str(object))) {
            return utf8_with_replacement(text.get());
        }
    }
    // str() failed and its exception is still pending: hand it to the
    // unraisable hook, as a destructor would, and carry on with a fallback.
    PyErr_WriteUnraisable(object);
    std::optional<Text> name = type_name(reinterpret_cast<PyObject*>(Py_TYPE(object)));
    return name ? "<unprintable " + *name + " object>" : "<unprintable object>";
}

PendingError type_mismatch_error(PyObject* object, const char* target) {
    return PendingError::deferred(PyExc_TypeError,
                                  Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(object))), target,
                                  mismatch_message);
}

}  // namespace kestrune
