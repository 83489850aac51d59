#!/usr/bin/env python3
"""A local HTTPS stand-in for the VPN service, for tests only.

It answers the service's endpoints from a script of canned responses and logs every request it
receives, headers and body included, with the address it came from, one JSON object per line. The script is a JSON file:

  {"routes": {"POST /api/awg2/presence": [{"status": 200, "json": {...}}, ...], ...}}

Each request takes the next response of its route; the last one repeats. A response may give
"status", "headers", and one body: "body" (text), "json" (any value), "file" (path relative to
the script) or "fill" (that many "x" bytes). "delay_headers_ms" and "delay_body_ms" hold the
headers or the body back. "chunked" sends the body in chunks with no declared length;
"declared_length" declares another length than the body's (a shorter body then ends with the
connection). How much of each body the client took before it hung up is logged to the --sent
file, one JSON object per line: {"route", "sent"}. The script is read again whenever it changes on disk, which also
restarts every route's queue. Without a scripted route, presence is accepted with the report's
own sequence and everything else is 404.
"""

import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Script:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.mtime = None
        self.routes = {}
        self.taken = {}

    def _reload_if_changed(self):
        if not self.path:
            return
        try:
            mtime = os.stat(self.path).st_mtime_ns
        except FileNotFoundError:
            mtime = None
        if mtime == self.mtime:
            return
        self.mtime = mtime
        self.routes = {}
        if mtime is not None:
            with open(self.path, encoding="utf-8") as f:
                self.routes = json.load(f).get("routes", {})
        self.taken = {}

    def next_response(self, route):
        with self.lock:
            self._reload_if_changed()
            queue = self.routes.get(route)
            if not queue:
                return None
            index = min(self.taken.get(route, 0), len(queue) - 1)
            self.taken[route] = index + 1
            return queue[index]

    def body_of(self, response):
        if "json" in response:
            return json.dumps(response["json"], ensure_ascii=False).encode()
        if "file" in response:
            base = os.path.dirname(os.path.abspath(self.path))
            with open(os.path.join(base, response["file"]), "rb") as f:
                return f.read()
        if "fill" in response:
            return b"x" * int(response["fill"])
        return response.get("body", "").encode()


def default_response(method, path, body):
    if method == "POST" and path == "/api/awg2/presence":
        try:
            sequence = json.loads(body or b"{}").get("sequence", 0)
        except ValueError:
            sequence = 0
        return {"status": 200,
                "json": {"success": True, "accepted": True, "latest_sequence": sequence}}
    return {"status": 404, "json": {"success": False, "error": "not_found"}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        entry = {
            "peer": self.client_address[0],
            "method": self.command,
            "path": path,
            "query": query,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        self.server.write_log(entry)

        route = f"{self.command} {path}"
        response = self.server.script.next_response(route) or default_response(
            self.command, path, body)
        payload = self.server.script.body_of(response)
        time.sleep(response.get("delay_headers_ms", 0) / 1000)
        self.send_response(int(response.get("status", 200)))
        headers = {"Content-Type": "application/json"}
        headers.update(response.get("headers", {}))
        for key, value in headers.items():
            self.send_header(key, value)
        chunked = bool(response.get("chunked", False))
        declared = int(response.get("declared_length", len(payload)))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(declared))
        self.end_headers()
        time.sleep(response.get("delay_body_ms", 0) / 1000)
        sent = 0
        try:
            # In pieces, so that a client that stops reading shows how much it took.
            for start in range(0, len(payload), 65536):
                piece = payload[start:start + 65536]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
                sent += len(piece)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except OSError:  # the client hung up, in TLS or below it
            self.close_connection = True
        if declared != len(payload):
            self.close_connection = True
        self.server.write_sent({"route": route, "sent": sent})

    do_GET = _serve
    do_POST = _serve
    do_PUT = _serve
    do_DELETE = _serve


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, family, script, log_path, sent_path, context):
        self.address_family = family
        super().__init__(address, Handler)
        self.socket = context.wrap_socket(self.socket, server_side=True)
        self.script = script
        self.log_path = log_path
        self.sent_path = sent_path
        self.log_lock = threading.Lock()

    def _append(self, path, entry):
        if not path:
            return
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.log_lock, open(path, "a", encoding="utf-8") as f:
            f.write(line)

    def write_log(self, entry):
        self._append(self.log_path, entry)

    def write_sent(self, entry):
        self._append(self.sent_path, entry)

    def handle_error(self, request, client_address):
        pass  # clients that hang up mid-handshake are part of the tests


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--listen", action="append", required=True,
                        help="ADDRESS:PORT, an IPv6 address in brackets, port 0 for any; may repeat")
    parser.add_argument("--script", default="")
    parser.add_argument("--log", default="")
    parser.add_argument("--sent", default="", help="where the bytes sent of each body are logged")
    parser.add_argument("--ready", default="",
                        help="file written once every listener is up: its port, one per line")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])
    script = Script(args.script)

    servers = []
    for listen in args.listen:
        host, _, port = listen.rpartition(":")
        family = socket.AF_INET6 if host.startswith("[") else socket.AF_INET
        servers.append(Server((host.strip("[]"), int(port)), family, script, args.log, args.sent,
                              context))
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    if args.ready:
        # Written aside and renamed: whoever sees the file sees every port.
        with open(args.ready + ".new", "w") as f:
            f.writelines(f"{server.server_address[1]}\n" for server in servers)
        os.rename(args.ready + ".new", args.ready)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
