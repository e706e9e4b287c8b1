// Result lists over an embedded interpreter: each item is the calling interpreter's own int for its octet, with one reference more.
#include <Python.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "kestrune/keys.hpp"
#include "kestrune/module.hpp"

namespace {

using kestrune::KeyBytes;
using kestrune::Ref;

// Eight keys that hold every octet value once: key k has k * 32 + i at index i.
KeyBytes key_of_block(unsigned k) {
    KeyBytes key;
    for (unsigned i = 0; i < 32; ++i) key.octets[i] = static_cast<std::uint8_t>(k * 32 + i);
    return key;
}

// The interpreter's int for v, as PyLong_FromLong gives it, borrowed from the reference we drop.
PyObject* own_int(long v) {
    PyObject* p = PyLong_FromLong(v);
    Py_DECREF(p);
    return p;
}

// Every value 0..255 through list_from_key: the items must be the objects the interpreter
// itself hands out for those values (a wrong base, stride or shift gives another object), and
// each must have gained exactly the list's reference (a missing or doubled incref shows here).
void expect_lists_hold_own_ints() {
    for (unsigned k = 0; k < 8; ++k) {
        const KeyBytes key = key_of_block(k);
        std::array<Py_ssize_t, 32> before{};
        for (unsigned i = 0; i < 32; ++i) before[i] = Py_REFCNT(own_int(key.octets[i]));
        Ref list = kestrune::list_from_key(key);
        ASSERT_TRUE(PyList_CheckExact(list.get()));
        ASSERT_EQ(PyList_GET_SIZE(list.get()), 32);
        for (unsigned i = 0; i < 32; ++i) {
            PyObject* item = PyList_GET_ITEM(list.get(), i);
            EXPECT_EQ(item, own_int(key.octets[i])) << "value " << unsigned{key.octets[i]};
            EXPECT_EQ(PyLong_AsLong(item), long{key.octets[i]});
            // Immortal ints (3.12 on) keep their count whatever is done to them.
            if (before[i] < (Py_ssize_t{1} << 30)) {
                EXPECT_EQ(Py_REFCNT(item), before[i] + 1);
            }
        }
        list = Ref();
        for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(Py_REFCNT(own_int(key.octets[i])), before[i]);
    }
}

TEST(ResultList, ItemsAreTheInterpretersOwnInts) { expect_lists_hold_own_ints(); }

// Where each interpreter keeps its own small ints, a list made in another interpreter
// than the one that first met the module must hold that interpreter's objects.
TEST(ResultList, ItemsAreTheSubinterpretersOwnInts) {
    expect_lists_hold_own_ints();  // the shared table, if any, is made here, in the main interpreter
    PyThreadState* main = PyThreadState_Get();
    PyThreadState* sub = Py_NewInterpreter();
    ASSERT_NE(sub, nullptr);
    expect_lists_hold_own_ints();
    Py_EndInterpreter(sub);
    PyThreadState_Swap(main);
}

}  // namespace
