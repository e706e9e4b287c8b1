"""Two parties agree on a shared secret with X25519."""

import hashlib

import kestrune


def main() -> None:
    alice_private, alice_public = kestrune.generate_keypair()
    bob_private, bob_public = kestrune.generate_keypair()

    # Each side combines its own private key with the other side's public key.
    alice_secret = kestrune.compute_dh(alice_private, bob_public)
    bob_secret = kestrune.compute_dh(bob_private, alice_public)

    if not any(alice_secret):
        raise SystemExit("peer sent a small-order public key; refusing the all-zero secret")
    if alice_secret != bob_secret:
        raise SystemExit("key agreement failed: the two secrets differ")

    print("Alice's public key:", *kestrune.get_x_y(alice_public))
    print("Bob's public key:  ", *kestrune.get_x_y(bob_public))
    # The secret itself is never printed: a short hash of it lets two people
    # compare that they agree without either of them revealing it.
    fingerprint = hashlib.sha256(b"key_agreement example\0" + bytes(alice_secret)).hexdigest()[:16]
    print("Both sides derived the same 32-octet shared secret; its fingerprint:", fingerprint)


if __name__ == "__main__":
    main()
