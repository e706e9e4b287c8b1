// PendingError's forms, the fetch rule and the NativeFailure class.
#include "kestrune/module.hpp"

#include <cstdio>

#include "kestrune/support.hpp"

namespace kestrune {

namespace {

// Null until native_failure_class() first succeeds. The reference stored then is never released,
// so callers get a borrowed pointer.
PyObject* g_native_failure = nullptr;

constexpr const char kNativeFailureDoc[] =
    "\n"
    "Raised when kestrune's native code, called from Python, fails.\n"
    "\n"
    "Like SystemExit, this exception is derived from BaseException so that\n"
    "it will typically propagate all the way through the stack and cause the\n"
    "Python interpreter to exit.\n";

// Makes the fetched triple a normalised one, with the traceback attached.
void normalise_triple(Ref& type, Ref& value, Ref& traceback) {
    // PyErr_NormalizeException may swap each object for another and adjusts the references itself,
    // so the three must be owned raw pointers during the call and are taken back afterwards.
    PyObject* t = type.release();
    PyObject* v = value.release();
    PyObject* tb = traceback.release();
    PyErr_NormalizeException(&t, &v, &tb);
    // Normalising does not set __traceback__ on the instance. The traceback may be null, as for an
    // error that never passed through a Python frame.
    if (tb != nullptr && v != nullptr) PyException_SetTraceback(v, tb);
    type = Ref::steal(t);
    value = Ref::steal(v);
    traceback = Ref::steal(tb);
}

[[noreturn, gnu::cold]] void resume_native_failure(Ref type, Ref value, Ref traceback) {
    Text message = "Unwrapped panic from Python code";
    if (value) {
        Ref text = Ref::steal(PyObject_Str(value.get()));
        if (text) {
            message = utf8_with_replacement(text.get());
        } else {
            // A failing str() leaves its own error pending; it is dropped here and the default
            // message stays.
            PyErr_Clear();
        }
    }
    std::fprintf(stderr,
                 "kestrune: resuming an internal failure: a NativeFailure was fetched from Python\n"
                 "Python stack trace below:\n");
    std::fflush(stderr);
    // PyErr_PrintEx prints and clears the pending error, so the triple has to go back first. Only
    // the message text travels on, inside the C++ exception.
    PyErr_Restore(type.release(), value.release(), traceback.release());
    PyErr_PrintEx(0);
    resume_failure(std::move(message));
}

}  // namespace

PyObject* native_failure_class() {
    if (g_native_failure != nullptr) return g_native_failure;
    PyObject* cls = PyErr_NewExceptionWithDoc("kestrune_runtime.NativeFailure", kNativeFailureDoc,
                                              PyExc_BaseException, nullptr);
    if (cls == nullptr) {
        raise_failure("Failed to initialize new exception type.: " + render_pending_error());
    }
    // Creation may have run Python code that got here first; keep the stored class.
    if (g_native_failure != nullptr) {
        Py_DECREF(cls);
    } else {
        g_native_failure = cls;
    }
    return g_native_failure;
}

PendingError PendingError::deferred(PyObject* cls, Text message) {
    PendingError e;
    e.type_ = Ref::borrow(cls);
    e.message_ = std::move(message);
    return e;
}

PendingError PendingError::deferred(PyObject* cls, Ref subject, const char* detail,
                                    MessageBuilder build) {
    PendingError e;
    e.type_ = Ref::borrow(cls);
    e.subject_ = std::move(subject);
    e.detail_ = detail;
    // The text is not built yet: subject_ holds its reference until deferred_argument() calls the
    // builder.
    e.build_ = build;
    return e;
}

PendingError PendingError::native_failure(Text message) {
    PendingError e;
    // type_ stays empty in this form; normalise() looks the class up, so creating the error does
    // not create the class.
    e.native_failure_ = true;
    e.message_ = std::move(message);
    return e;
}

PendingError PendingError::none_set() {
    return deferred(PyExc_SystemError, "attempted to fetch exception but none was set");
}

std::optional<PendingError> PendingError::fetch_if_pending() {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    Ref type = Ref::steal(t), value = Ref::steal(v), traceback = Ref::steal(tb);
    if (!type) return std::nullopt;
    // An identity test, so a subclass of NativeFailure is fetched like an ordinary error.
    // PyErr_Fetch has already cleared the indicator, so the class can be created here with no
    // error pending.
    if (type.get() == native_failure_class()) {
        resume_native_failure(std::move(type), std::move(value), std::move(traceback));
    }
    PendingError e;
    e.form_ = Form::fetched;
    e.type_ = std::move(type);
    e.value_ = std::move(value);
    e.traceback_ = std::move(traceback);
    return e;
}

PendingError PendingError::fetch() {
    std::optional<PendingError> e = fetch_if_pending();
    if (e) return std::move(*e);
    return none_set();
}

Ref PendingError::deferred_argument() {
    Ref text = build_ != nullptr
                   ? [&] {
                         Text s = build_(subject_.get(), detail_);
                         return steal_or_fail(PyUnicode_FromStringAndSize(s.data(),
                                                                    static_cast<Py_ssize_t>(s.size())));
                     }()
                   : steal_or_fail(PyUnicode_FromStringAndSize(message_.data(),
                                                         static_cast<Py_ssize_t>(message_.size())));
    // A lone string reaches the exception class as its single constructor argument.
    if (!native_failure_) return text;
    // NativeFailure is always constructed with exactly one argument.
    Ref args = steal_or_fail(PyTuple_New(1));
    // SET_ITEM takes over the reference, hence release().
    PyTuple_SET_ITEM(args.get(), 0, text.release());
    return args;
}

void PendingError::normalise() {
    if (form_ == Form::normalised) return;
    if (form_ == Form::deferred) {
        PyObject* cls = native_failure_ ? native_failure_class() : type_.get();
        Ref argument = deferred_argument();
        // PyErr_SetObject unpacks a tuple into constructor arguments, so the one-element tuple
        // gives NativeFailure just its message. The fetch that follows leaves the indicator clear
        // again.
        PyErr_SetObject(cls, argument.get());
        PyObject *t, *v, *tb;
        PyErr_Fetch(&t, &v, &tb);
        type_ = Ref::steal(t);
        value_ = Ref::steal(v);
        traceback_ = Ref::steal(tb);
        // The triple now carries everything, so the inputs of the deferred form are dropped.
        subject_ = Ref();
        message_.clear();
        build_ = nullptr;
        native_failure_ = false;
    }
    normalise_triple(type_, value_, traceback_);
    form_ = Form::normalised;
}

void PendingError::deliver() && {
    // A fetched triple can be restored as it is, but a deferred error has no value until it is
    // normalised. PyErr_Restore takes the three references and replaces any error already pending,
    // leaving this object empty.
    if (form_ == Form::deferred) normalise();
    PyErr_Restore(type_.release(), value_.release(), traceback_.release());
}

}  // namespace kestrune
