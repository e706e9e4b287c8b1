// Ref, the module's owning reference: every move, a self-move included, keeps the counts right.
#include <Python.h>
#include <gtest/gtest.h>

#include <utility>

#include "kestrune/module.hpp"

namespace {

using kestrune::Ref;

// A fresh object with one reference of the test's own besides the one handed to a Ref, so
// that its count can be read after the Ref has let go.
struct Watched {
    PyObject* object = PyList_New(0);
    Watched() { Py_INCREF(object); }
    ~Watched() { Py_DECREF(object); }
    Py_ssize_t count() const { return Py_REFCNT(object); }
};

TEST(Ref, SelfMoveKeepsTheReference) {
    Watched w;
    {
        Ref r = Ref::steal(w.object);
        Ref& same = r;  // a self-move as generic code makes it, through another name
        r = std::move(same);
        EXPECT_EQ(r.get(), w.object);
        EXPECT_EQ(w.count(), 2);
    }
    EXPECT_EQ(w.count(), 1);
}

TEST(Ref, MoveAssignmentReleasesTheOldReference) {
    Watched a, b;
    Ref ra = Ref::steal(a.object);
    Ref rb = Ref::steal(b.object);
    ra = std::move(rb);
    EXPECT_EQ(ra.get(), b.object);
    EXPECT_FALSE(rb);
    EXPECT_EQ(a.count(), 1);
    EXPECT_EQ(b.count(), 2);
    ra = Ref();
    EXPECT_EQ(b.count(), 1);
}

TEST(Ref, BorrowAddsAndReleaseHandsOver) {
    Watched w;
    Ref r = Ref::borrow(w.object);
    EXPECT_EQ(w.count(), 3);
    PyObject* p = r.release();
    EXPECT_FALSE(r);
    EXPECT_EQ(w.count(), 3);
    Py_DECREF(p);
    EXPECT_EQ(w.count(), 2);
    Py_DECREF(w.object);  // the reference that no Ref took
}

}  // namespace
