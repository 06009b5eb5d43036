#!/usr/bin/python3
"""The other side of a SPAKE2 exchange, played by python3-spake2.

  spake2_peer.py SIDE PASSWORD_HEX ID_A ID_B SEED_HEX            -> prints our message (hex)
  spake2_peer.py SIDE PASSWORD_HEX ID_A ID_B SEED_HEX PEER_HEX   -> prints the key (hex)

The seed makes the side's secret scalar repeatable, so the second call sends the same message as
the first. A failed finish prints "error <reason>" and exits with 1.
"""
import hashlib
import sys

from spake2 import SPAKE2_A, SPAKE2_B


def main(argv):
    side, password, id_a, id_b, seed = argv[1:6]
    entropy = lambda n: hashlib.shake_256(bytes.fromhex(seed)).digest(n)
    kind = SPAKE2_A if side == "A" else SPAKE2_B
    s = kind(bytes.fromhex(password), idA=id_a.encode(), idB=id_b.encode(), entropy_f=entropy)
    message = s.start()
    if len(argv) == 6:
        print(message.hex())
        return 0
    try:
        key = s.finish(bytes.fromhex(argv[6]))
    except Exception as e:  # every refusal of the library counts as a failed exchange
        print("error", type(e).__name__)
        return 1
    print(key.hex())
    return 0


sys.exit(main(sys.argv))
