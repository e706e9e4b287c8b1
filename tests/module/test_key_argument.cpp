// Key-argument conversion over an embedded interpreter: the caller's buffer holds nothing of a failed key.
#include <Python.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kestrune/binding.hpp"
#include "kestrune/module.hpp"

namespace {

using kestrune::CallFrame;
using kestrune::KeyBytes;
using kestrune::Ref;

// The conversion writes octets 0 to 4 of these before item 5 fails.
constexpr int kFailingItem = 5;

KeyBytes filled(std::uint8_t v) {
    KeyBytes key;
    key.octets.fill(v);
    return key;
}

bool all_zero(const KeyBytes& key) {
    for (std::uint8_t o : key.octets) {
        if (o != 0) return false;
    }
    return true;
}

// A sequence of the values 1 to 32 through Python code, whose item 5 is what `failing` evaluates to
// (an expression; `raise` there is made a function call).
Ref sequence_failing_with(const char* failing) {
    Ref globals = Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals.get(), "NativeFailure", kestrune::native_failure_class());
    const std::string source = std::string(
                                   "def throw(e):\n"
                                   "    raise e\n"
                                   "class Seq:\n"
                                   "    def __len__(self): return 32\n"
                                   "    def __getitem__(self, i):\n"
                                   "        return ") +
                               failing + " if i == " + std::to_string(kFailingItem) + " else i + 1\n" +
                               "value = Seq()\n";
    Ref ran = Ref::steal(PyRun_String(source.c_str(), Py_file_input, globals.get(), globals.get()));
    EXPECT_TRUE(ran) << "the test's Python code did not run";
    return Ref::borrow(PyDict_GetItemString(globals.get(), "value"));
}

TEST(KeyArgument, ErrorLeavesNoOctets) {
    // A float item, an item out of range and an error raised by __getitem__, each at item 5.
    for (const char* failing : {"1.0", "256", "throw(KeyError(5))"}) {
        Ref sequence = sequence_failing_with(failing);
        ASSERT_TRUE(sequence);
        KeyBytes key = filled(0xa5);
        {
            CallFrame frame;
            kestrune::Status status = kestrune::key_from_argument(frame, sequence.get(), key);
            EXPECT_FALSE(status.ok()) << failing;
        }
        EXPECT_TRUE(all_zero(key)) << failing;
    }
}

TEST(KeyArgument, UnwindingFailureLeavesNoOctets) {
    // A NativeFailure fetched from Python resumes as an internal failure, which unwinds.
    Ref sequence = sequence_failing_with("throw(NativeFailure('stop'))");
    ASSERT_TRUE(sequence);
    KeyBytes key = filled(0xa5);
    bool unwound = false;
    try {
        CallFrame frame;
        (void)kestrune::key_from_argument(frame, sequence.get(), key);
    } catch (const kestrune::InternalFailure& f) {
        unwound = f.message() == "stop";
    }
    EXPECT_TRUE(unwound);
    EXPECT_TRUE(all_zero(key));
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST(KeyArgument, PartialFastPathIsWipedBeforeTheSequencePath) {
    // A list whose item 5 is a float: the fast path reads items 0 to 4, the general path then fails.
    Ref list = Ref::steal(PyList_New(32));
    for (Py_ssize_t i = 0; i < 32; ++i) {
        PyList_SET_ITEM(list.get(), i, i == kFailingItem ? PyFloat_FromDouble(1.0) : PyLong_FromSsize_t(i + 1));
    }
    KeyBytes key = filled(0xa5);
    {
        CallFrame frame;
        kestrune::Status status = kestrune::key_from_argument(frame, list.get(), key);
        EXPECT_FALSE(status.ok());
    }
    EXPECT_TRUE(all_zero(key));
}

TEST(KeyArgument, SuccessWritesTheOctets) {
    Ref sequence = sequence_failing_with("6");
    ASSERT_TRUE(sequence);
    KeyBytes key = filled(0xa5);
    {
        CallFrame frame;
        EXPECT_TRUE(kestrune::key_from_argument(frame, sequence.get(), key).ok());
    }
    for (int i = 0; i < 32; ++i) EXPECT_EQ(key.octets[static_cast<std::size_t>(i)], i + 1);
}

}  // namespace
