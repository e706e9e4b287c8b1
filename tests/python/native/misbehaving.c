/* Test-only extension: objects whose C slots report failure without setting an exception. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

/* mode 0: length fails silently; 1: item 4 fails silently; 2: items are
 * objects whose __index__ fails silently. */
typedef struct {
    PyObject_HEAD
    int mode;
} Misbehaving;

/* Declared ahead of its definition below because mis_item needs the type's address to create
   instances. */
static PyTypeObject SilentIndexType;

/* A sequence length of -1 is the C API's error signal, and mode 0 returns it with no exception
   set. The other modes report 32, so a caller gets as far as fetching items. */
static Py_ssize_t mis_length(PyObject *self) {
    return ((Misbehaving *)self)->mode == 0 ? -1 : 32;
}

static PyObject *mis_item(PyObject *self, Py_ssize_t i) {
    int mode = ((Misbehaving *)self)->mode;
    if (mode == 1 && i == 4) return NULL;
    /* Calling the type with no arguments gives a new reference, as the item slot must return. The
       fetch itself succeeds here; the failure comes later, when the caller converts the item to an
       integer. */
    if (mode == 2) return PyObject_CallObject((PyObject *)&SilentIndexType, NULL);
    return PyLong_FromSsize_t(i);
}

/* Takes one positional int and ignores keywords. PyType_GenericNew hands over zeroed memory, so
   mode is 0 until this has run. */
static int mis_init(PyObject *self, PyObject *args, PyObject *kwds) {
    (void)kwds;
    return PyArg_ParseTuple(args, "i", &((Misbehaving *)self)->mode) ? 0 : -1;
}

static PySequenceMethods mis_as_sequence = {
    .sq_length = mis_length,
    .sq_item = mis_item,
};

static PyTypeObject MisbehavingType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "misbehaving.Sequence",
    .tp_basicsize = sizeof(Misbehaving),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_as_sequence = &mis_as_sequence,
    .tp_init = mis_init,
    .tp_new = PyType_GenericNew,
};

static PyObject *silent_index(PyObject *self) {
    (void)self;
    return NULL;
}

static PyNumberMethods silent_as_number = {
    .nb_index = silent_index,
};

static PyTypeObject SilentIndexType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "misbehaving.SilentIndex",
    .tp_basicsize = sizeof(PyObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_as_number = &silent_as_number,
    .tp_new = PyType_GenericNew,
};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "misbehaving", NULL, -1, NULL};

PyMODINIT_FUNC PyInit_misbehaving(void) {
    /* Both types must be ready before use, including SilentIndexType, which is not added to the
       module and is reached only through mode 2 items. */
    if (PyType_Ready(&MisbehavingType) < 0 || PyType_Ready(&SilentIndexType) < 0) return NULL;
    PyObject *m = PyModule_Create(&module);
    if (m == NULL) return NULL;
    /* PyModule_AddObject takes over a reference when it succeeds, so the module gets one of its
       own. */
    Py_INCREF(&MisbehavingType);
    PyModule_AddObject(m, "Sequence", (PyObject *)&MisbehavingType);
    return m;
}
