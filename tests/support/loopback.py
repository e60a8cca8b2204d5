"""Test helper: a loopback address of this test run's own (the twin of tests/support/loopback.h).

For a simulator or listener whose port the protocol fixes (4992, 4991), so two runs on one machine
(another checkout, the same test twice) never meet on one address:

    import loopback
    addr = loopback.pick("e2e_register", tcp_port=4992, udp_port=4991)

Picks a random 127.a.b.c (a and c from 1 to 254, b from 0 to 255; never 127.0.0.x, where fixed
addresses live) on which the named ports are free, checked by binding them for a moment, and
prints the one it took. Raises OSError with the system's text when no address can be had.
Retries in rounds when the port is held everywhere (see pick).
"""

import random
import socket
import sys
import time

TRIES = 64  # addresses per round
ROUNDS = 5
ROUND_PAUSE_S = 0.5


def port_free(address, port, tcp):
    """None when `port` can be bound on `address` now, else the system's reason."""
    kind = socket.SOCK_STREAM if tcp else socket.SOCK_DGRAM
    with socket.socket(socket.AF_INET, kind) as s:
        if tcp:
            # As the simulator does: a connection of an earlier run in TIME_WAIT does not count.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((address, port))
        except OSError as error:
            return "bind %s %s:%d: %s" % ("TCP" if tcp else "UDP", address, port, error.strerror)
    return None


def pick(purpose, tcp_port=0, udp_port=0, out=sys.stdout):
    """A free loopback address for `purpose`; tcp_port / udp_port 0: not checked.

    When TRIES addresses in a row have the port held (a Windows test under Wine holds a UDP port
    on all loopback addresses while it uses it, briefly), waits ROUND_PAUSE_S and tries again,
    ROUNDS times at most.
    """
    chooser = random.SystemRandom()
    why = "no address tried"
    for round_ in range(1, ROUNDS + 1):
        for attempt in range(1, TRIES + 1):
            address = "127.%d.%d.%d" % (chooser.randint(1, 254), chooser.randint(0, 255),
                                        chooser.randint(1, 254))
            why = port_free(address, 0, False)
            if why is not None:
                raise OSError("loopback addresses cannot be bound: %s" % why)
            why = (tcp_port and port_free(address, tcp_port, True)) or \
                  (udp_port and port_free(address, udp_port, False)) or None
            if why is None:
                print("test loopback for %s: %s (tcp %d, udp %d free; round %d, try %d)"
                      % (purpose, address, tcp_port, udp_port, round_, attempt), file=out,
                      flush=True)
                return address
        print("test loopback for %s: held on %d addresses (%s); again in %.1f s"
              % (purpose, TRIES, why, ROUND_PAUSE_S), file=out, flush=True)
        if round_ < ROUNDS:
            time.sleep(ROUND_PAUSE_S)
    raise OSError("no free loopback address for %s: %s" % (purpose, why))
