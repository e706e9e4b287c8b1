// The table of the interpreter's shared ints for 0..255: found once, and checked against the calling interpreter.
#include "kestrune/module.hpp"

namespace kestrune {

// One-time work: out of line, so its 256 references never sit in the frame of
// a conversion, which every level of a re-entrant call keeps on the stack.
SharedOctets::SharedOctets() {
    Ref objects[256];
    const auto address = [&objects](long v) { return reinterpret_cast<std::uintptr_t>(objects[v].get()); };
    for (long v = 0; v < 256; ++v) {
        objects[v] = Ref::steal(PyLong_FromLong(v));
        if (!objects[v]) {
            PendingError::fetch();  // out of memory: no table, the other paths still work
            return;
        }
    }
    const std::uintptr_t stride = address(1) - address(0);
    if (stride == 0 || (stride & (stride - 1)) != 0) return;
    for (long v = 0; v < 256; ++v) {
        if (address(v) != address(0) + static_cast<std::uintptr_t>(v) * stride) return;
        // Shared means the same object again for the same value.
        Ref again = Ref::steal(PyLong_FromLong(v));
        if (!again) PendingError::fetch();
        if (again.get() != objects[v].get()) return;
    }
    base_ = address(0);
    shift_ = static_cast<unsigned>(__builtin_ctzl(stride));
    misaligned_ = stride - 1;
    for (Ref& object : objects) object.release();  // kept for the process
}

bool SharedOctets::current_interpreter() const noexcept {
    if (misaligned_ == ~std::uintptr_t{0}) return false;
    // A fixed value, never a key's octet: which object comes back says which
    // interpreter's array this is, and nothing about a secret.
    constexpr long kProbe = 255;
    PyObject* probe = PyLong_FromLong(kProbe);
    if (probe == nullptr) {
        PyErr_Clear();  // cannot happen for a shared int; the general path would say so
        return false;
    }
    const bool same = reinterpret_cast<std::uintptr_t>(probe) == base_ + (std::uintptr_t{kProbe} << shift_);
    Py_DECREF(probe);
    return same;
}

}  // namespace kestrune
