// Entry points: bind, convert, run the operation, convert the result, inside a frame.
#include "kestrune/binding.hpp"
#include "kestrune/entries.hpp"
#include "kestrune/keys.hpp"
#include "kestrune/module.hpp"

#include <string_view>

namespace kestrune {

namespace {

constexpr const char* kComputeDhParameters[] = {"private_key", "public_key"};
constexpr const char* kPrivateKeyParameter[] = {"private_key"};
constexpr const char* kPublicKeyParameter[] = {"public_key"};

constexpr FunctionSpec kComputeDh{"compute_dh", kComputeDhParameters, 2, 2};
constexpr FunctionSpec kPublicFromPrivate{"public_from_private", kPrivateKeyParameter, 1, 1};
constexpr FunctionSpec kGetXY{"get_x_y", kPublicKeyParameter, 1, 1};

}  // namespace

PyObject* compute_dh_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    CallFrame frame;
    return frame.run([&](CallFrame& f) -> Outcome<Ref> {
        PyObject* slots[2] = {nullptr, nullptr};
        KESTRUNE_TRY(bind_arguments(kComputeDh, args, nargs, kwnames, slots));
        // The private key first: when it is bad, the public key is never looked at.
        // Converted in place: the private key's only copy is this one, wiped on every way out.
        SecretBytes private_key;
        KESTRUNE_TRY(key_argument(f, slots[0], "private_key", private_key.value()));
        KeyBytes public_key;
        KESTRUNE_TRY(key_argument(f, slots[1], "public_key", public_key));
        // The shared secret's copy for the list; wiped when the call ends.
        SecretBytes shared;
        keys::compute_dh(private_key, public_key, shared.value());
        return list_from_key(shared.value());
    });
}

PyObject* public_from_private_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
    CallFrame frame;
    return frame.run([&](CallFrame& f) -> Outcome<Ref> {
        PyObject* slots[1] = {nullptr};
        KESTRUNE_TRY(bind_arguments(kPublicFromPrivate, args, nargs, kwnames, slots));
        SecretBytes private_key;
        KESTRUNE_TRY(key_argument(f, slots[0], "private_key", private_key.value()));
        KeyBytes public_key;
        keys::public_from_private(private_key, public_key);
        return list_from_key(public_key);
    });
}

PyObject* generate_keypair_entry(PyObject*, PyObject*) {
    CallFrame frame;
    return frame.run([&](CallFrame&) -> Outcome<Ref> {
        keys::KeyPair pair;
        keys::generate_keypair(pair);
        return tuple_from_keys(pair.private_key.value(), pair.public_key);
    });
}

PyObject* get_x_y_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    CallFrame frame;
    return frame.run([&](CallFrame& f) -> Outcome<Ref> {
        PyObject* slots[1] = {nullptr};
        KESTRUNE_TRY(bind_arguments(kGetXY, args, nargs, kwnames, slots));
        KeyBytes public_key;
        KESTRUNE_TRY(key_argument(f, slots[0], "public_key", public_key));
        keys::HalfText first, second;
        keys::get_x_y(public_key, first, second);
        return tuple_from_texts(std::string_view(first.data(), first.size()),
                                std::string_view(second.data(), second.size()));
    });
}

}  // namespace kestrune
