"""A local HTTPS update host for the updater's integration tests.

usage: update_server.py CERT KEY ROOT

Answers GET requests from ROOT/routes.json, read again for every request:
  {"/path": {"status": 200, "file": "name in ROOT"}, "/other": {"status": 204},
   "/slow": {"status": 200, "stall": true, "length": 1000},
   "/moved": {"status": 302, "location": "https://..."}}
"stall" sends the status line and headers, then nothing. "stream": N sends N
bytes made on the spot instead of a file; "pad_to": N pads the body with
blanks to N bytes; "chunked": true sends the body in chunks without a
Content-Length. Every request is appended to ROOT/requests.log as
"PATH<TAB>Accept<TAB>User-Agent". A second listener serves the same routes
over plain HTTP (a place a redirect to http could lead), logging to
ROOT/plain-requests.log. Prints the HTTPS port and the plain one on the
first line once both listen; runs until it is terminated."""

import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        root = self.server.root
        with self.server.lock, open(os.path.join(root, self.server.log_name), "a") as log:
            log.write("%s\t%s\t%s\n" % (self.path, self.headers.get("Accept", ""), self.headers.get("User-Agent", "")))
        with open(os.path.join(root, "routes.json")) as f:
            routes = json.load(f)
        route = routes.get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        status = route.get("status", 200)
        body = b""
        if "file" in route:
            with open(os.path.join(root, route["file"]), "rb") as f:
                body = f.read()
        elif "body" in route:
            body = route["body"].encode()
        body += b" " * max(0, route.get("pad_to", 0) - len(body))
        self.send_response(status)
        if "location" in route:
            self.send_header("Location", route["location"])
        if route.get("stall"):
            self.send_header("Content-Length", str(route.get("length", 1000)))
            self.end_headers()
            self.wfile.flush()
            time.sleep(120)
            return
        pieces = [body]
        size = len(body)
        if "stream" in route:
            size = route["stream"]
            pieces = (b"x" * min(65536, size - offset) for offset in range(0, size, 65536))
        if route.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
        elif status != 204:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        if status == 204:
            return
        try:
            for piece in pieces:
                if route.get("chunked"):
                    piece = b"%x\r\n%s\r\n" % (len(piece), piece) if piece else b""
                self.wfile.write(piece)
            if route.get("chunked"):
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client stopped reading


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    cert, key, root = sys.argv[1:4]
    lock = threading.Lock()
    servers = []
    for log_name in ("requests.log", "plain-requests.log"):
        server = Server(("127.0.0.1", 0), Handler)
        server.root, server.lock, server.log_name = root, lock, log_name
        servers.append(server)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    servers[0].socket = context.wrap_socket(servers[0].socket, server_side=True)
    threading.Thread(target=servers[1].serve_forever, daemon=True).start()
    print(servers[0].server_address[1], servers[1].server_address[1], flush=True)
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
