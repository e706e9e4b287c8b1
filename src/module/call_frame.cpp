// The out-of-line parts of CallFrame (the ways out after a failure, the closing sweep) and the re-entry guard.
#include "kestrune/module.hpp"

#include <cstdint>

namespace kestrune {

PyObject* CallFrame::fail(PendingError&& error) noexcept {
    try {
        std::move(error).deliver();
    } catch (...) {
        fatal("uncaught panic at ffi boundary");
    }
    release_temporaries();
    assert(PyErr_Occurred() != nullptr);
    return nullptr;
}

PyObject* CallFrame::fail(const Text& message) noexcept {
    try {
        return fail(PendingError::native_failure(message));
    } catch (...) {
        fatal("uncaught panic at ffi boundary");
    }
}

void CallFrame::release_temporaries() noexcept {
    // Detach first: releasing can run Python code that enters the module again,
    // and that call opens its own frame.
    Vector<PyObject*> kept;
    kept.swap(kept_);
    for (PyObject* p : kept) Py_DECREF(p);
}

namespace {

// How much native stack the nested guards of one thread may span. An eighth of the
// usual 8 MiB stack, which no honest re-entry comes near (one level costs a few
// KiB): what lies beyond the budget is left for the interpreter to report the error.
constexpr std::uintptr_t kReentryStackBudget = std::uintptr_t{1} << 20;

// Plain data, so no thread-exit destructor is registered for it.
struct ReentryState {
    std::uintptr_t outermost;  // the stack address of the thread's outermost guard
    unsigned depth;
};
thread_local ReentryState t_reentry = {0, 0};

}  // namespace

bool ReentryGuard::enter(const char* where) noexcept {
    ReentryState& state = t_reentry;
    // The stack grows down on x86-64.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (state.depth == 0) {
        state.outermost = here;
    } else if (state.outermost - here > kReentryStackBudget) {
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
        return false;
    }
    if (Py_EnterRecursiveCall(where) != 0) return false;
    ++state.depth;
    entered_ = true;
    return true;
}

void ReentryGuard::leave() noexcept {
    --t_reentry.depth;
    Py_LeaveRecursiveCall();
}

}  // namespace kestrune
