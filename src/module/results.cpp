// Result conversions: keys into lists of 32 ints, pairs into tuples.
#include "kestrune/module.hpp"

namespace kestrune {

Ref list_from_key(const KeyBytes& key) {
    Ref list = steal_or_fail(PyList_New(static_cast<Py_ssize_t>(key.octets.size())));
    // The new list's slots are empty, and the shared ints are what PyLong_FromLong
    // would store there: the same objects, one new reference each, with no call.
    if (SharedOctets::get().share(key, reinterpret_cast<PyListObject*>(list.get())->ob_item)) return list;
    for (std::size_t i = 0; i < key.octets.size(); ++i) {
        // The new list's slots are empty; SET_ITEM takes over the int.
        PyObject* item = steal_or_fail(PyLong_FromLong(key.octets[i])).release();
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

Ref tuple_from_keys(const KeyBytes& first, const KeyBytes& second) {
    Ref a = list_from_key(first);
    Ref b = list_from_key(second);
    Ref tuple = steal_or_fail(PyTuple_New(2));
    PyTuple_SET_ITEM(tuple.get(), 0, a.release());
    PyTuple_SET_ITEM(tuple.get(), 1, b.release());
    return tuple;
}

Ref tuple_from_texts(std::string_view first, std::string_view second) {
    Ref a = steal_or_fail(PyUnicode_FromStringAndSize(first.data(), static_cast<Py_ssize_t>(first.size())));
    Ref b = steal_or_fail(PyUnicode_FromStringAndSize(second.data(), static_cast<Py_ssize_t>(second.size())));
    Ref tuple = steal_or_fail(PyTuple_New(2));
    PyTuple_SET_ITEM(tuple.get(), 0, a.release());
    PyTuple_SET_ITEM(tuple.get(), 1, b.release());
    return tuple;
}

}  // namespace kestrune
