#!/usr/bin/env python3
"""An update server for the tests, on 127.0.0.1 only.

Serves the files of --root; /moved?to=URL answers 302 to URL; /stall never
answers; /endless sends 4 MiB without announcing a length; /trickle?every=S
announces 64 KiB and sends one blank of it every S seconds. With --cert and
--key it speaks TLS. Prints "port N" once
listening, then one "GET path" line per request. Ends after --lifetime
seconds, or when its parent ends, at the latest.
"""
import argparse
import http.server
import os
import ssl
import threading
import time
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()
    stop = threading.Event()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=args.root, **kw)

        def do_GET(self):
            print("GET", self.path, flush=True)
            url = urllib.parse.urlsplit(self.path)
            if url.path == "/moved":
                self.send_response(302)
                self.send_header("Location", urllib.parse.parse_qs(url.query)["to"][0])
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif url.path == "/endless":
                self.send_response(200)
                self.send_header("Content-Type", "application/rss+xml")
                self.end_headers()
                try:
                    for _ in range(64):
                        self.wfile.write(b" " * 65536)
                except OSError:
                    pass
            elif url.path == "/trickle":
                every = float(urllib.parse.parse_qs(url.query)["every"][0])
                self.send_response(200)
                self.send_header("Content-Type", "application/rss+xml")
                self.send_header("Content-Length", "65536")
                self.end_headers()
                try:
                    self.wfile.flush()
                    # Ends with the server, or when the client goes away.
                    while not stop.wait(every):
                        self.wfile.write(b" ")
                        self.wfile.flush()
                except OSError:
                    pass
            elif url.path == "/stall":
                stop.wait(args.lifetime)
            else:
                super().do_GET()

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port", server.server_address[1], flush=True)
    # Ends with its parent or after its lifetime.
    parent = os.getppid()
    deadline = time.monotonic() + args.lifetime
    while os.getppid() == parent and time.monotonic() < deadline:
        time.sleep(0.2)
    stop.set()


if __name__ == "__main__":
    main()
