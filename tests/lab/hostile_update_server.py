#!/usr/bin/env python3
"""A hostile update server for the lab: it stands in front of a real named
on UDP and answers DNS UPDATEs as its mode file says, at each message:

    forward          pass them on to named (and named's answers back)
    race RCODE       first an unsigned reply with RCODE, then pass them on,
                     as an attacker who races the real server would
    block RCODE      only the unsigned reply: named never sees them

Other messages are always passed on. Each UPDATE received is one line of
LOGFILE: its sender's address, its id and the mode it met.

    hostile_update_server.py ADDRESS PORT NAMED_ADDRESS NAMED_PORT MODEFILE LOGFILE
"""
import select
import socket
import struct
import sys

RCODES = {"SERVFAIL": 2, "REFUSED": 5, "YXDOMAIN": 6, "NXRRSET": 8, "NOTAUTH": 9}
OPCODE_UPDATE = 5
# Answers of named awaited at once; older ones are forgotten.
PENDING_MAX = 1024


def mode(path):
    try:
        with open(path, encoding="ascii") as f:
            words = f.read().split()
    except OSError:
        words = []
    return words if words else ["forward"]


def zone_section(message):
    """The header's end to the end of the first question (the zone)."""
    at = 12
    while at < len(message) and message[at] != 0:
        at += 1 + message[at]
    return message[12:at + 5]


def unsigned_reply(request, rcode):
    ident, flags = struct.unpack("!HH", request[:4])
    flags = 0x8000 | (flags & 0x7800) | rcode  # a response, the request's opcode
    return struct.pack("!HHHHHH", ident, flags, 1, 0, 0, 0) + zone_section(request)


def main():
    address, port, named, named_port, mode_file, log_file = sys.argv[1:7]
    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    front.bind((address, int(port)))
    back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    back.connect((named, int(named_port)))
    pending = {}
    log = open(log_file, "a", buffering=1, encoding="ascii")
    print("listening", flush=True)
    while True:
        ready, _, _ = select.select([front, back], [], [])
        if back in ready:
            answer = back.recv(65535)
            client = pending.pop(answer[:2], None)
            if client:
                front.sendto(answer, client)
        if front not in ready:
            continue
        request, client = front.recvfrom(65535)
        if len(request) < 12:
            continue
        words = mode(mode_file)
        if (request[2] >> 3) & 0xF == OPCODE_UPDATE:
            log.write(f"{client[0]} {struct.unpack('!H', request[:2])[0]} {' '.join(words)}\n")
            if words[0] in ("race", "block") and len(words) > 1 and words[1] in RCODES:
                front.sendto(unsigned_reply(request, RCODES[words[1]]), client)
                if words[0] == "block":
                    continue
        if len(pending) >= PENDING_MAX:
            pending.pop(next(iter(pending)))
        pending[request[:2]] = client
        back.send(request)


if __name__ == "__main__":
    main()
