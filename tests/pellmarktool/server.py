"""Test web server on 127.0.0.1: serves a folder, plus redirects (within
the server, or to any URL after /goto/) and a stalling path. Usage: server.py FOLDER PORTFILE [CERT KEY]"""
import http.server
import os
import ssl
import sys
import time

FOLDER, PORTFILE = sys.argv[1], sys.argv[2]
STALL_SECONDS = 75  # longer than the client's 60 s, but bounded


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
