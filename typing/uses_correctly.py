"""Correct uses of kestrune; mypy --strict must accept this file."""

from typing import List, Tuple

import kestrune

pair: Tuple[List[int], List[int]] = kestrune.generate_keypair()
private_key, public_key = pair
peer_private, peer_public = kestrune.generate_keypair()

secret: List[int] = kestrune.compute_dh(private_key, peer_public)
same: List[int] = kestrune.compute_dh(private_key=peer_private, public_key=bytes(public_key))
derived: List[int] = kestrune.public_from_private(tuple(private_key))
halves: Tuple[str, str] = kestrune.get_x_y(bytearray(public_key))
from_range: List[int] = kestrune.public_from_private(range(32))
first_half: str = halves[0]
octet: int = secret[0] + same[0] + derived[0] + from_range[0]
