"""Prints compute_dh and public_from_private over seeded random inputs, one line a pair, to compare one build's output with another's.

Usage: pairs.py COUNT [SEED] (CPython 3.9 or newer). The inputs come from
random.Random(SEED), so every interpreter and architecture draws the same ones; each line is the
private key, the peer's public key, the shared secret and the private key's
public key, in hex. Peer keys are any 32 octets: bit 255 and values at or
above 2^255 - 19 included.
"""
import random
import sys

import kestrune


def main():
    count = int(sys.argv[1])
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 25519)
    out = sys.stdout
    for _ in range(count):
        private = rng.randbytes(32)
        peer = rng.randbytes(32)
        secret = bytes(kestrune.compute_dh(private, peer))
        public = bytes(kestrune.public_from_private(private))
        out.write("{} {} {} {}\n".format(private.hex(), peer.hex(), secret.hex(), public.hex()))


if __name__ == "__main__":
    main()
