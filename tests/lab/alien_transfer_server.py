#!/usr/bin/env python3
"""A name server for the lab that answers every zone transfer over TCP with
the transfer of another zone: the question is the one asked, the records are
an SOA of ZONE, twice (a whole, empty zone). Each question is a line of
LOGFILE.

    alien_transfer_server.py ADDRESS PORT ZONE LOGFILE
"""
import socket
import struct
import sys


def name(text):
    return b"".join(bytes([len(l)]) + l.encode() for l in text.rstrip(".").split(".")) + b"\0"


def soa(zone):
    rdata = name("ns." + zone) + name("admin." + zone) + struct.pack("!IIIII", 7, 60, 30, 600, 30)
    return name(zone) + struct.pack("!HHIH", 6, 1, 60, len(rdata)) + rdata


def question_end(message):
    at = 12
    while at < len(message) and message[at] != 0:
        at += 1 + message[at]
    return at + 5


def read(conn, size):
    data = b""
    while len(data) < size:
        part = conn.recv(size - len(data))
        if not part:
            return None
        data += part
    return data


def main():
    address, port, zone, log_file = sys.argv[1:5]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, int(port)))
    server.listen(8)
    log = open(log_file, "a", buffering=1, encoding="ascii")
    print("listening", flush=True)
    while True:
        conn, peer = server.accept()
        conn.settimeout(5)
        try:
            prefix = read(conn, 2)
            request = read(conn, struct.unpack("!H", prefix)[0]) if prefix else None
            if not request or len(request) < 12:
                continue
            log.write("question from %s\n" % peer[0])
            ident = struct.unpack("!H", request[:2])[0]
            reply = struct.pack("!HHHHHH", ident, 0x8400, 1, 2, 0, 0)
            reply += request[12:question_end(request)] + soa(zone) + soa(zone)
            conn.sendall(struct.pack("!H", len(reply)) + reply)
        except OSError:
            pass
        finally:
            conn.close()


main()
