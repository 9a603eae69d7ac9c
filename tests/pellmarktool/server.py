"""Test web server on 127.0.0.1: serves a folder, plus redirects (within
the server, or to any URL after /goto/), a stalling path and a trickling
one (/trickle/: a large body sent slowly, so that a download is caught
midway) and an endless one (/endless/: a body of no stated length, larger
than any client takes). Usage: server.py FOLDER PORTFILE [CERT KEY]"""
import http.server
import os
import ssl
import sys
import time

FOLDER, PORTFILE = sys.argv[1], sys.argv[2]
STALL_SECONDS = 75  # longer than the client's 60 s, but bounded
TRICKLE_BYTES = 32 << 20
TRICKLE_PIECE = 16 << 10
TRICKLE_SECONDS = 60  # bounded, whether or not the client goes away
ENDLESS_BYTES = 80 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith(("/redirect/", "/goto/")):
            self.send_response(302)
            if self.path.startswith("/goto/"):
                self.send_header("Location", self.path[len("/goto/"):])
            else:
                self.send_header("Location", "/" + self.path[len("/redirect/"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/trickle/"):
            self.send_response(200)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", str(TRICKLE_BYTES))
            self.end_headers()
            piece = b"<!-- " + b"x" * (TRICKLE_PIECE - 9) + b" -->"
            deadline = time.monotonic() + TRICKLE_SECONDS
            try:
                for _ in range(TRICKLE_BYTES // TRICKLE_PIECE):
                    if time.monotonic() > deadline:
                        break
                    self.wfile.write(piece)
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass  # the client went away
            return
        if self.path.startswith("/endless/"):
            # HTTP/1.0 without a length: the body runs until the connection closes.
            self.send_response(200)
            self.send_header("Content-Type", "application/xml")
            self.end_headers()
            piece = b" " * (1 << 20)
            try:
                for _ in range(ENDLESS_BYTES // len(piece)):
                    self.wfile.write(piece)
            except OSError:
                pass
            return
        if self.path.startswith("/slow/"):
            time.sleep(STALL_SECONDS)
            self.path = "/" + self.path[len("/slow/"):]
        name = os.path.join(FOLDER, os.path.basename(self.path))
        if not os.path.isfile(name):
            self.send_error(404)
            return
        with open(name, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(PORTFILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORTFILE + ".tmp", PORTFILE)
server.serve_forever()
