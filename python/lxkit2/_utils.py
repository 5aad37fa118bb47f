"""Machine facts that the compiled module asks Python for."""

from __future__ import annotations

import os
import re
import uuid

_SYS_NET = "/sys/class/net"
_ETHERNET_TYPE = "1"
_MAC_TEXT = re.compile(r"^[0-9a-f]{2}(:[0-9a-f]{2}){5}$")
_NO_ADDRESS = "00:00:00:00:00:00"


def _read(path: str) -> str:
    try:
        with open(path, encoding="ascii") as handle:
            return handle.read().strip().lower()
    except (OSError, UnicodeDecodeError):
        return ""


def _interface_addresses() -> list[tuple[int, str, str]]:
    """(rank, interface, address) of every Ethernet-like interface; rank 0 for
    interfaces backed by hardware, so that they win over virtual ones."""
    try:
        names = sorted(os.listdir(_SYS_NET))
    except OSError:
        return []
    found = []
    for name in names:
        base = os.path.join(_SYS_NET, name)
        address = _read(os.path.join(base, "address"))
        if _read(os.path.join(base, "type")) != _ETHERNET_TYPE:
            continue
        if not _MAC_TEXT.match(address) or address == _NO_ADDRESS:
            continue
        rank = 0 if os.path.exists(os.path.join(base, "device")) else 1
        found.append((rank, name, address))
    return sorted(found)


def _node_address() -> str:
    node = uuid.getnode()
    return ":".join(f"{(node >> shift) & 0xFF:02x}" for shift in range(40, -8, -8))


def get_mac_address() -> str:
    """The machine's MAC address as "xx:xx:xx:xx:xx:xx" (lower case).

    Prefers a hardware interface, then any other Ethernet-like interface, in
    name order so that the answer stays the same from call to call; falls back
    to the node id that the uuid module finds where /sys is not available.
    """
    addresses = _interface_addresses()
    if addresses:
        return addresses[0][2]
    return _node_address()
