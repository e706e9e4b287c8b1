"""The test vectors of RFC 7748 and the u-coordinates of small order, shared by every test, check and corpus."""


def _octets(text):
    return list(bytes.fromhex(text))


# Section 5.2: (scalar, u-coordinate, X25519 result), each 32 octets.
SECTION_5_2 = [
    (_octets("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
     _octets("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"),
     _octets("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552")),
    (_octets("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d"),
     _octets("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493"),
     _octets("95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957")),
]

# Section 5.2, the iterated test: k and u start at 9; each step k, u = X25519(k, u), k.
# Maps the number of steps to k after them.
ITERATED = {
    1: _octets("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"),
    1000: _octets("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"),
    1000000: _octets("7c3911e0ab2586fd864497297e575e6f3bc601c0883c30df5f4dd2d24f665424"),
}

# Section 6.1: Alice's and Bob's key pairs and the secret they share.
ALICE_PRIVATE = _octets("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
ALICE_PUBLIC = _octets("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a")
BOB_PRIVATE = _octets("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")
BOB_PUBLIC = _octets("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f")
SHARED = _octets("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742")

# The two u-coordinates of points of order 8, as integers; with 0, 1 and p - 1 (and their
# forms plus p or with bit 255 set) they are the small-order inputs, giving 0 for every scalar.
ORDER_8_A = 0x00B8495F16056286FDB1329CEB8D09DA6AC49FF1FAE35616AEB8413B7C7AEBE0
ORDER_8_B = 0x57119FD0DD4E22D8868E1C58C45C44045BEF839C55B1D0B1248C50A3BC959C5F
