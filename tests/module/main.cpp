// The module-layer suites' main: the tests run inside one embedded interpreter.
#include <Python.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Py_InitializeEx(0);
    const int result = RUN_ALL_TESTS();
    Py_FinalizeEx();
    return result;
}
