"""A small HTTP proxy on loopback for the tests: it tunnels CONNECT to
loopback addresses only, may require Basic credentials (answering 407 like a
company proxy), and records every request it got."""

import base64
import select
import socket
import threading

LOOPBACK = ("127.", "localhost", "[::1]")


class AuthProxy:
    def __init__(self, user=None, password=None):
        self.credentials = (user, password) if user is not None else None
        self.requests = []  # dicts: method, target, user (None without credentials), accepted
        self._lock = threading.Lock()
        self._server = socket.create_server(("127.0.0.1", 0))
        self.port = self._server.getsockname()[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self._stopped = False
        self._sockets = set()
        threading.Thread(target=self._serve, daemon=True).start()

    def stop(self):
        self._stopped = True
        self._server.close()
        with self._lock:
            for sock in list(self._sockets):
                try:
                    sock.close()
                except OSError:
                    pass

    def tunnels(self, target=None):
        """The CONNECT requests the proxy let through (to `target`, "host:port")."""
        with self._lock:
            return [r for r in self.requests
                    if r["method"] == "CONNECT" and r["accepted"] and (target is None or r["target"] == target)]

    def refused(self):
        """The requests answered with 407 although they carried credentials."""
        with self._lock:
            return [r for r in self.requests if r["user"] is not None and not r["accepted"]]

    def _serve(self):
        while not self._stopped:
            try:
                client, _ = self._server.accept()
            except OSError:
                return
            with self._lock:
                self._sockets.add(client)
            threading.Thread(target=self._handle, args=(client,), daemon=True).start()

    def _read_head(self, sock, buffer):
        while b"\r\n\r\n" not in buffer:
            data = sock.recv(65536)
            if not data:
                return None, b""
            buffer += data
        head, rest = buffer.split(b"\r\n\r\n", 1)
        return head.decode("latin-1"), rest

    def _handle(self, client):
        buffer = b""
        try:
            while True:
                head, buffer = self._read_head(client, buffer)
                if head is None:
                    return
                lines = head.split("\r\n")
                method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                user, accepted = self._check(headers.get("proxy-authorization"))
                with self._lock:
                    self.requests.append({"method": method, "target": target, "user": user, "accepted": accepted,
                                          "agent": headers.get("user-agent", "")})
                if not accepted:
                    client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   b"Proxy-Authenticate: Basic realm=\"Firmen-Proxy\"\r\n"
                                   b"Content-Length: 0\r\n\r\n")
                    continue
                if method != "CONNECT" or not target.startswith(LOOPBACK):
                    client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    return
                host, _, port = target.rpartition(":")
                try:
                    upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
                except OSError:
                    client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    return
                upstream.settimeout(None)
                with self._lock:
                    self._sockets.add(upstream)
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if buffer:
                    upstream.sendall(buffer)
                self._pipe(client, upstream)
                return
        except OSError:
            return
        finally:
            client.close()

    def _check(self, authorization):
        if self.credentials is None:
            return None, True
        if not authorization or not authorization.lower().startswith("basic "):
            return None, False
        try:
            user, _, password = base64.b64decode(authorization[6:].strip()).decode().partition(":")
        except (ValueError, UnicodeDecodeError):
            return "", False
        return user, (user, password) == self.credentials

    @staticmethod
    def _pipe(a, b):
        sockets = [a, b]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 60)
                if not readable:
                    continue
                for sock in readable:
                    data = sock.recv(65536)
                    if not data:
                        return
                    (b if sock is a else a).sendall(data)
        except OSError:
            return
        finally:
            b.close()
