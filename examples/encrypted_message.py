"""Alice sends Bob an encrypted message: X25519, then HKDF-SHA256, then ChaCha20-Poly1305.

Needs pyca/cryptography for the AEAD: pip install cryptography
"""

import hashlib
import hmac
import os

from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

import kestrune


def hkdf_sha256(secret: bytes, salt: bytes, info: bytes, length: int) -> bytes:
    """HKDF of RFC 5869 with SHA-256."""
    prk = hmac.new(salt, secret, hashlib.sha256).digest()
    okm, block = b"", b""
    for counter in range(1, -(-length // 32) + 1):
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        okm += block
    return okm[:length]


def session_key(own_private, peer_public, own_public, sender_public, receiver_public) -> bytes:
    shared = bytes(kestrune.compute_dh(own_private, peer_public))
    if not any(shared):
        raise ValueError("the peer's public key has small order; refusing the all-zero secret")
    # Binding both public keys into the derivation ties the key to this pair.
    context = b"kestrune example v1" + bytes(sender_public) + bytes(receiver_public)
    return hkdf_sha256(shared, salt=b"", info=context, length=32)


def main() -> None:
    alice_private, alice_public = kestrune.generate_keypair()
    bob_private, bob_public = kestrune.generate_keypair()

    # Alice encrypts to Bob.
    key = session_key(alice_private, bob_public, alice_public, alice_public, bob_public)
    nonce = os.urandom(12)
    plaintext = b"Meet me at the harbour at dawn."
    ciphertext = ChaCha20Poly1305(key).encrypt(nonce, plaintext, b"to: bob")

    # Bob derives the same key from his side and decrypts.
    key_bob = session_key(bob_private, alice_public, bob_public, alice_public, bob_public)
    recovered = ChaCha20Poly1305(key_bob).decrypt(nonce, ciphertext, b"to: bob")

    assert recovered == plaintext
    print("ciphertext:", ciphertext.hex())
    print("Bob reads: ", recovered.decode())


if __name__ == "__main__":
    main()
