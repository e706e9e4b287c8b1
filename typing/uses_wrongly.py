"""Wrong uses of kestrune; mypy --strict must report an error on every line marked E."""

import kestrune

kestrune.compute_dh([1] * 32)  # E: missing argument
kestrune.public_from_private("a" * 32)  # E: str items are not SupportsIndex
kestrune.public_from_private([1.0] * 32)  # E: float items
kestrune.get_x_y(key=[0] * 32)  # E: unknown keyword
kestrune.generate_keypair(1)  # E: takes no arguments
text: str = kestrune.public_from_private([0] * 32)  # E: returns a list
number: int = kestrune.get_x_y([0] * 32)[0]  # E: a str, not an int
