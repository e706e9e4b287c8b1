// The out-of-line parts of CallFrame: failure conversion and the closing sweep.
#include "kestrune/module.hpp"

namespace kestrune {

PendingError CallFrame::failure_error(Text message) {
    return PendingError::native_failure(std::move(message));
}

void CallFrame::release_temporaries() noexcept {
    // Detach first: releasing can run Python code that enters the module again,
    // and that call opens its own frame.
    std::size_t n = count_;
    count_ = 0;
    Vector<PyObject*> overflow;
    overflow.swap(overflow_);
    for (std::size_t i = 0; i < n; ++i) Py_DECREF(inline_[i]);
    for (PyObject* p : overflow) Py_DECREF(p);
}

}  // namespace kestrune
