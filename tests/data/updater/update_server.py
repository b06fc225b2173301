"""A local HTTPS update host for the updater's integration tests.

usage: update_server.py CERT KEY ROOT

Answers GET requests from ROOT/routes.json, read again for every request:
  {"/path": {"status": 200, "file": "name in ROOT"}, "/other": {"status": 204},
   "/slow": {"status": 200, "stall": true, "length": 1000},
   "/moved": {"status": 302, "location": "https://..."}}
"stall" sends the status line and headers, then nothing. Every request is
appended to ROOT/requests.log as "PATH<TAB>Accept<TAB>User-Agent". Prints the
port on the first line once it listens; runs until it is terminated."""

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
        with self.server.lock, open(os.path.join(root, "requests.log"), "a") as log:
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
        self.send_response(status)
        if "location" in route:
            self.send_header("Location", route["location"])
        if route.get("stall"):
            self.send_header("Content-Length", str(route.get("length", 1000)))
            self.end_headers()
            self.wfile.flush()
            time.sleep(120)
            return
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    cert, key, root = sys.argv[1:4]
    server = Server(("127.0.0.1", 0), Handler)
    server.root = root
    server.lock = threading.Lock()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
