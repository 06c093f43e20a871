"""Prints a part of a P2P simulator's state (tools/p2psim, control port on
127.0.0.1): sim_state.py PORT [PATH], PATH as dotted names and list indexes
(e.g. servers.0); a list or object is printed as JSON."""

import json
import socket
import sys


def main():
    port = int(sys.argv[1])
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"{}\n")
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    value = json.loads(data)
    if len(sys.argv) > 2:
        for name in sys.argv[2].split("."):
            value = value[int(name)] if isinstance(value, list) else value[name]
    print(value if isinstance(value, (str, int, float)) else json.dumps(value))


if __name__ == "__main__":
    main()
