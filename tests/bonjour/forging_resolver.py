#!/usr/bin/python3
"""A hostile resolver for the lab: for each UDP question it first sends
forged answers to the asker's address and port, each wrong in one way, then
relays the question to the real server and the server's answer back.

    forging_resolver.py ADDRESS OTHER_ADDRESS SERVER [VARIANT,...]

ADDRESS is where the asker sends (port 53), OTHER_ADDRESS another address of
this host, SERVER the real name server; VARIANTS the forgeries to send (all
by default: id, qr, question, port, address), the first of them taking
turns at coming first. The forged answers name services,
hosts, ports, addresses and TXT data that the zone never holds: "forged-..."
names, port 6666, 10.66.66.N, fd00:66::N, "forged=...". Each line of output
says what was done, for the test to read.
"""
import socket
import struct
import sys

PTR, TXT, A, AAAA, SRV = 12, 16, 1, 28, 33
VARIANTS = ("id", "qr", "question", "port", "address")


def encode_name(labels):
    return b"".join(bytes([len(label)]) + label for label in labels) + b"\0"


def parse_question(message):
    """The question's labels, type and class, and the offset after it."""
    labels, at = [], 12
    while message[at]:
        length = message[at]
        if length > 63:
            raise ValueError("compressed or bad question name")
        labels.append(message[at + 1:at + 1 + length])
        at += 1 + length
    qtype, qclass = struct.unpack("!HH", message[at + 1:at + 5])
    return labels, qtype, qclass


def rdata(qtype, labels, variant):
    n = VARIANTS.index(variant) + 1
    tag = b"forged-" + variant.encode()
    if qtype == PTR:
        return encode_name([tag] + labels)
    if qtype == SRV:
        return struct.pack("!HHH", 0, 0, 6666) + encode_name([tag] + labels[-3:])
    if qtype == TXT:
        text = b"forged=" + variant.encode()
        return bytes([len(text)]) + text
    if qtype == A:
        return bytes([10, 66, 66, n])
    if qtype == AAAA:
        return socket.inet_pton(socket.AF_INET6, "fd00:66::%d" % n)
    return None


def forged(message, variant):
    """An answer to `message` with one record of the asked name and type,
    wrong in the way `variant` names (or, for port and address, right but
    sent from elsewhere)."""
    qid = struct.unpack("!H", message[:2])[0]
    labels, qtype, qclass = parse_question(message)
    data = rdata(qtype, labels, variant)
    if data is None:
        return None
    flags = 0x8400  # QR, AA
    question_labels = labels
    if variant == "id":
        qid = (qid + 1) & 0xFFFF
    elif variant == "qr":
        flags = 0x0400
    elif variant == "question":
        question_labels = [b"forged"] + labels
    header = struct.pack("!HHHHHH", qid, flags, 1, 1, 0, 0)
    question = encode_name(question_labels) + struct.pack("!HH", qtype, qclass)
    record = encode_name(labels) + struct.pack("!HHIH", qtype, qclass, 60, len(data)) + data
    return header + question + record


def relay(message, server):
    """The server's answer to `message`, or None."""
    upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    upstream.settimeout(2)
    try:
        upstream.connect((server, 53))
        upstream.send(message)
        while True:
            answer = upstream.recv(65535)
            if answer[:2] == message[:2]:
                return answer
    except OSError:
        return None
    finally:
        upstream.close()


def main():
    address, other_address, server = sys.argv[1:4]
    variants = sys.argv[4].split(",") if len(sys.argv) > 4 else list(VARIANTS)
    if not set(variants) <= set(VARIANTS):
        sys.exit("forging_resolver: variants are " + ",".join(VARIANTS))
    own = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    own.bind((address, 53))
    other_port = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other_port.bind((address, 0))
    elsewhere = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    elsewhere.bind((other_address, 53))
    senders = {"port": other_port, "address": elsewhere}
    print("listening", flush=True)
    while True:
        message, asker = own.recvfrom(65535)
        try:
            labels, qtype, _ = parse_question(message)
        except (ValueError, IndexError, struct.error):
            continue
        name = b".".join(labels).decode("ascii", "replace")
        qid = struct.unpack("!H", message[:2])[0]
        print("question %s type %d id %d port %d" % (name, qtype, qid, asker[1]), flush=True)
        for variant in variants:
            answer = forged(message, variant)
            if answer is not None:
                senders.get(variant, own).sendto(answer, asker)
                print("forged %s" % variant, flush=True)
        # A taker of the first datagram meets each kind of forgery in turn.
        variants.append(variants.pop(0))
        answer = relay(message, server)
        if answer is not None:
            own.sendto(answer, asker)
            print("relayed", flush=True)


if __name__ == "__main__":
    main()
