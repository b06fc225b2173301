"""A local HTTPS portal on loopback for tests and the demo.

It serves pages registered by the caller, a control script that lets a test
run JavaScript in a page and read the result (long polling, so no timers on
the test side), and /report, where pages post JSON for the test to read.
The certificate is self-signed and made at run time; test and demo builds of
the program trust it through KVOPS_EXTRA_CA_FILE."""

import http.server
import json
import os
import queue
import select
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

CONTROL_JS = r"""
(function () {
  "use strict";
  var channel = (document.currentScript && document.currentScript.dataset.channel) || "main";
  var instance = Math.random().toString(36).slice(2) + Date.now().toString(36);
  function post(path, body) {
    return fetch(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  }
  window.kvReport = function (value) { return post("/report", value); };
  // Calls a bridge command and returns {ok, value} or {ok: false, error}.
  window.kvCall = function (name, args) {
    var invoke = window.__KV_OPS_INVOKE__;
    if (typeof invoke !== "function") return Promise.resolve({ ok: false, error: "no bridge" });
    return invoke(name, args === undefined ? {} : args).then(
      function (value) { return { ok: true, value: value === undefined ? null : value }; },
      function (error) { return { ok: false, error: String(error && error.message !== undefined ? error.message : error) }; });
  };
  function loop() {
    fetch("/__kv/next?ch=" + encodeURIComponent(channel) + "&i=" + instance + "&p="
        + encodeURIComponent(location.pathname + location.search), { cache: "no-store" }).then(function (response) {
      if (response.status !== 200) return null;
      return response.json();
    }).then(function (command) {
      if (!command) return;
      return Promise.resolve().then(function () {
        return (0, eval)("(async function () {" + command.code + "\n})")();
      }).then(function (value) {
        return post("/__kv/result", { id: command.id, ok: true, value: value === undefined ? null : value });
      }, function (error) {
        return post("/__kv/result", { id: command.id, ok: false, error: String(error) });
      });
    }).then(loop, function () { setTimeout(loop, 200); });
  }
  loop();
})();
"""


def make_certificate(directory):
    """A self-signed certificate for 127.0.0.1, 127.0.0.2 (a second site, such
    as a sign-in provider) and localhost (its own CA)."""
    cert = os.path.join(directory, "portal-cert.pem")
    key = os.path.join(directory, "portal-key.pem")
    if not os.path.exists(cert):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key, "-out", cert, "-days", "7", "-subj", "/CN=Korvane Ops test portal",
             "-addext", "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost",
             "-addext", "basicConstraints=critical,CA:TRUE"],
            check=True, capture_output=True)
    return cert, key


def control_page(body, title="Portal", channel="main", head=""):
    return ("<!doctype html><html><head><meta charset='utf-8'><title>%s</title>%s"
            "<script src='/__kv/control.js' data-channel='%s'></script></head><body>%s</body></html>"
            % (title, head, channel, body))


class Portal:
    def __init__(self, directory, port=0, host="127.0.0.1", client_ca=None):
        """With `client_ca` (a PEM file) every connection must show a client
        certificate that CA issued; `client_subjects` lists the subjects."""
        self.cert, self.key = make_certificate(directory)
        self.client_subjects = []
        self.pages = {}
        self.reports = queue.Queue()
        self.requests = []
        self.request_log = []  # (path, headers with lower-case names)
        self._commands = {}
        self._current = {}
        self._pages_seen = 0
        self._page_seen = threading.Condition()
        self._results = {}
        self._result_ready = threading.Condition()
        self._next_id = 0
        self._lock = threading.Lock()
        self._connections = set()
        self._stopped = False
        portal = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                if client_ca:
                    # Here, in the connection's own thread: a client that
                    # waits for its user must not hold up the others.
                    self.request.do_handshake()
                super().setup()
                with portal._lock:
                    portal._connections.add(self.connection)
                    peer = self.connection.getpeercert() if client_ca else None
                    if peer:
                        portal.client_subjects.append(
                            ",".join("%s=%s" % pair for entry in peer["subject"] for pair in entry))

            def finish(self):
                with portal._lock:
                    portal._connections.discard(self.connection)
                super().finish()

            def _send(self, status, body=b"", content_type="text/html; charset=utf-8", headers=()):
                headers = list(headers.items() if isinstance(headers, dict) else headers)
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                if not any(name.lower() == "cache-control" for name, _ in headers):
                    self.send_header("Cache-Control", "no-store")
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def do_GET(self):
                parsed = urllib.parse.urlsplit(self.path)
                with portal._lock:
                    portal.requests.append(self.path)
                    portal.request_log.append((self.path, {k.lower(): v for k, v in self.headers.items()}))
                if parsed.path == "/__kv/control.js":
                    return self._send(200, CONTROL_JS.encode(), "text/javascript")
                if parsed.path == "/__kv/next":
                    query = urllib.parse.parse_qs(parsed.query)
                    channel = query.get("ch", ["main"])[0]
                    instance = query.get("i", [""])[0]
                    location = query.get("p", [""])[0]
                    command = self._next_command(portal._instance_queue(channel, instance, location), 20)
                    if command is None:
                        return None if self._page_gone() else self._send(204)
                    return self._send(200, json.dumps(command).encode(), "application/json")
                page = portal.pages.get(parsed.path)
                if page is None:
                    return self._send(404, b"not found")
                if callable(page):
                    # (status, body, content type[, headers]), or None when the page answered itself.
                    answer = page(self)
                    if answer is None:
                        return None
                    status, body, content_type, *headers = answer
                    return self._send(status, body if isinstance(body, bytes) else body.encode(), content_type,
                                      headers[0] if headers else ())
                return self._send(200, page.encode())

            do_HEAD = do_GET

            def _page_gone(self):
                """A long poll's page sends nothing while it waits: anything to
                read means it closed the connection (a navigation aborts its
                requests, a download too)."""
                return bool(select.select([self.connection], [], [], 0)[0])

            def _next_command(self, commands, timeout):
                """The next command for this poll, or None after `timeout` or
                once the page has gone. A command is never handed to a poll
                whose page went away: it would be lost with the connection,
                while the page's next poll waits for it."""
                deadline = time.monotonic() + timeout
                while time.monotonic() < deadline and not self._page_gone():
                    try:
                        command = commands.get(timeout=0.1)
                    except queue.Empty:
                        continue
                    if not self._page_gone():
                        return command
                    with commands.mutex:
                        commands.queue.appendleft(command)
                        commands.not_empty.notify()
                    return None
                return None

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                data = self.rfile.read(length)
                parsed = urllib.parse.urlsplit(self.path)
                try:
                    value = json.loads(data or b"null")
                except ValueError:
                    value = None
                if parsed.path == "/__kv/result":
                    with portal._result_ready:
                        portal._results[value["id"]] = value
                        portal._result_ready.notify_all()
                elif parsed.path == "/report":
                    portal.reports.put(value)
                else:
                    return self._send(404, b"not found")
                return self._send(204)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                # Connections dropped by stop() end their requests with an
                # error, and so do clients without the certificate asked for.
                if not portal._stopped and not (client_ca and isinstance(sys.exc_info()[1], OSError)):
                    super().handle_error(request, client_address)

        self.server = Server((host, port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        if client_ca:
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(client_ca)
        self.server.socket = context.wrap_socket(
            self.server.socket, server_side=True, do_handshake_on_connect=not client_ca)
        self.port = self.server.server_address[1]
        self.origin = "https://%s:%d" % (host, self.port)
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def _instance_queue(self, channel, instance, location):
        """The command queue of one page instance; a page seen for the first
        time becomes the channel's current page."""
        with self._page_seen:
            key = (channel, instance)
            if key not in self._commands:
                self._commands[key] = queue.Queue()
                self._pages_seen += 1
                self._current[channel] = (instance, location, self._pages_seen)
                self._page_seen.notify_all()
            return self._commands[key]

    def wait_page(self, path=None, channel="main", newer_than=0, timeout=30):
        """Waits until a page (whose path and query start with `path`, when
        given) on `channel` is loaded and polling, and newer than the page
        count `newer_than`; returns the page count to use for the next wait."""
        def ready():
            current = self._current.get(channel)
            return current and current[2] > newer_than and (path is None or current[1].startswith(path))
        with self._page_seen:
            if not self._page_seen.wait_for(ready, timeout):
                raise TimeoutError("no page %r on channel %r; current: %r" % (path, channel, self._current.get(channel)))
            return self._current[channel][2]

    def page_count(self):
        with self._page_seen:
            return self._pages_seen

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        """Stops listening and drops open connections, as a portal that went away."""
        self._stopped = True
        self.server.shutdown()
        self.server.server_close()
        with self._lock:
            connections, self._connections = list(self._connections), set()
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def open_connections(self):
        """How many client connections are open: 0 once every request that came has been read."""
        with self._lock:
            return len(self._connections)

    def url(self, path):
        return self.origin + path

    def page(self, path, body="", **kwargs):
        """Registers a page with the control script."""
        self.pages[path] = control_page(body, **kwargs)

    def run_js(self, code, channel="main", timeout=30):
        """Runs `code` as the body of an async function in the page on
        `channel` and returns {"ok": ..., "value"/"error": ...}."""
        with self._lock:
            self._next_id += 1
            command_id = self._next_id
        self.wait_page(channel=channel, timeout=timeout)
        with self._page_seen:
            instance = self._current[channel][0]
            target = self._commands[(channel, instance)]
        target.put({"id": command_id, "code": code})
        with self._result_ready:
            if not self._result_ready.wait_for(lambda: command_id in self._results, timeout):
                raise TimeoutError("the page on channel %r did not answer: %s" % (channel, code[:80]))
            return self._results.pop(command_id)

    def send_js(self, code, channel="main", timeout=30):
        """Runs `code` in the current page without waiting for a result (for
        code that navigates away)."""
        with self._lock:
            self._next_id += 1
            command_id = self._next_id
        self.wait_page(channel=channel, timeout=timeout)
        with self._page_seen:
            instance = self._current[channel][0]
            self._commands[(channel, instance)].put({"id": command_id, "code": code})

    def leave_when_stopped(self, path, channel="main"):
        """Makes the page on `channel` go to `path` once the portal stops
        answering: it finds out by itself, as a portal page would."""
        self.send_js("""
            (async function () {
              for (;;) {
                try { await fetch('/__kv/control.js', { cache: 'no-store' }); }
                catch (e) { location.href = %s; return; }
                await new Promise(function (done) { setTimeout(done, 100); });
              }
            })();""" % json.dumps(path), channel)

    def value(self, code, channel="main", timeout=30):
        """Like run_js, but returns the value and fails on a page error."""
        result = self.run_js(code, channel, timeout)
        if not result["ok"]:
            raise AssertionError("page error: %s" % result["error"])
        return result["value"]

    def wait_report(self, timeout=30):
        return self.reports.get(timeout=timeout)
