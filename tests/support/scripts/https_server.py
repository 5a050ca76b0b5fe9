#!/usr/bin/env python3
"""Loopback HTTPS test service for the installer's settings request and package download.

Serves on localhost port 443 and on a second, free port (written to <root>/alt_port). Each test
owns a scenario folder <root>/scenarios/<name>/ that it writes before its requests:
  config.json   what to answer (all members optional):
                  "status"       status of HEAD and GET answers (default 200)
                  "body"         answer text, or
                  "file"         name of a file in the scenario folder to serve as the object
                  "drop_after"   bytes of the body sent before the connection is cut ...
                  "drop_times"   ... on this many first GETs (default 1)
                  "ignore_range" answer a Range request with the whole object (200)
                  "stall_ms"     wait this long before answering a GET
                  "hang"         true: take HEAD and GET requests and never answer them; the
                                 connection stays open until the client gives up
                  "head_length"  false: answer HEAD without Content-Length
                  "drip_ms"      the answer drips, one byte every this many ms, on the methods
                                 of "drip_methods" (default both): a GET sends its headers, then
                                 its body byte by byte; a HEAD, which has no body, sends its
                                 header block byte by byte and never ends it
  requests.log  one JSON line per request the service saw: method, target, headers (in order)
Request targets "/s/<name>/..." use scenario <name>; "/service/settings/..." (the settings
request, which has a fixed path) uses scenario "settings443".
The event-log paths (/service/2/device_register/, app_log/, log_settings/, app_alert_check/,
app_log_test/) take POSTs: the scenario is the query parameter "scenario" (tests add it), or
<name> when the path comes after "/s/<name>" (for clients that build their own query), or the
query parameter "channel" when a scenario folder of that name exists (installer programs, whose
hosts are fixed, tagged with a channel named after the test's scenario), else "eventlog443". The service opens the telemetry envelope with the key string read from the
envelope key file and answers with config.json's "status" (default 200) and "answer" (JSON) or
"body" (text) or "body_hex" (raw bytes), after "stall_ms" when set (only on "stall_path" when
that names one of the paths). Each request's line in requests.log also has "path",
"query" (pairs in order), "envelope" ("opened", "plain", "none" or why it was rejected; a
rejected envelope is answered 400) and "body" (the opened JSON, or null).
Usage: https_server.py <root> <certificate chain.pem> <key.pem> [port] [envelope key file]
"""
import gzip
import hashlib
import http.server
import json
import os
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse

ROOT = sys.argv[1]
CHAIN = sys.argv[2]
KEY = sys.argv[3]
PORT = int(sys.argv[4]) if len(sys.argv) > 4 else 443
KEY_FILE = sys.argv[5] if len(sys.argv) > 5 else None
EVENT_LOG_PATHS = {"/service/2/device_register/", "/service/2/app_log/", "/service/2/log_settings/",
                   "/service/2/app_alert_check/", "/service/2/app_log_test/"}
ENVELOPE_TAG = bytes([0x74, 0x63, 0x05, 0x10, 0x00, 0x00])
PIECE = 1 << 20
lock = threading.Lock()
get_counts = {}


def scenario_of(target):
    m = re.match(r"^/s/([A-Za-z0-9_.-]+)/", target)
    if m:
        return m.group(1)
    if target.startswith("/service/settings/"):
        return "settings443"
    return None


def envelope_key():
    with open(KEY_FILE, "rb") as f:
        return f.read().rstrip(b"\r\n")


def open_envelope(data, gzipped):
    """The payload bytes of a telemetry envelope; raises ValueError when it is not sound."""
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    if len(data) < 6 + 32 + 80 or (len(data) - 38) % 16:
        raise ValueError("envelope too short or not whole blocks")
    if data[:6] != ENVELOPE_TAG:
        raise ValueError("wrong format tag")
    d = hashlib.sha512(data[6:38]).digest()
    k = hashlib.sha512(d + envelope_key()).digest()
    decryptor = Cipher(algorithms.AES(k[:16]), modes.CBC(k[16:32])).decryptor()
    plain = decryptor.update(data[38:]) + decryptor.finalize()
    pad = plain[-1]
    if pad < 1 or pad > 16 or plain[-pad:] != bytes([pad]) * pad:
        raise ValueError("bad padding")
    plain = plain[:-pad]
    if hashlib.sha512(plain[64:]).digest() != plain[:64]:
        raise ValueError("digest prefix does not match")
    payload = plain[64:]
    return gzip.decompress(payload) if gzipped else payload


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _record(self, folder):
        line = json.dumps({"method": self.command, "target": self.path,
                           "headers": [[k, v] for k, v in self.headers.items()]})
        with lock:
            with open(os.path.join(folder, "requests.log"), "a") as log:
                log.write(line + "\n")

    def _config(self, folder):
        try:
            with open(os.path.join(folder, "config.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def _answer(self, head):
        name = scenario_of(self.path)
        folder = os.path.join(ROOT, "scenarios", name) if name else None
        config = self._config(folder) if folder and os.path.isdir(folder) else None
        if config is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self._record(folder)
        if config.get("hang"):
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass
            self.close_connection = True
            return
        drip_ms = config.get("drip_ms")
        dripping = bool(drip_ms) and self.command in config.get("drip_methods", ["GET", "HEAD"])
        status = int(config.get("status", 200))
        if "file" in config:
            path = os.path.join(folder, config["file"])
            size = os.path.getsize(path)
        else:
            body = config.get("body", "").encode()
            path, size = None, len(body)
        if head and dripping:
            self._drip(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nX-Drip: " % size, drip_ms, endless=True)
            return
        if head:
            self.send_response(status)
            if config.get("head_length", True):
                self.send_header("Content-Length", str(size))
            self.end_headers()
            return
        with lock:
            count = get_counts.get(folder, 0) + 1
            get_counts[folder] = count
        if config.get("stall_ms"):
            time.sleep(config["stall_ms"] / 1000.0)
        if status != 200:
            text = b"service error"
            self.send_response(status)
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)
            return
        start = 0
        m = re.match(r"^bytes=(\d+)-$", self.headers.get("Range", ""))
        if m and not config.get("ignore_range"):
            start = int(m.group(1))
            if start >= size:
                # Real services answer with an error page, which is no part of the object.
                text = b"<html>416 Range Not Satisfiable</html>"
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", str(len(text)))
                self.end_headers()
                self.wfile.write(text)
                return
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(size - start))
        self.end_headers()
        limit = size - start
        if "drop_after" in config and count <= int(config.get("drop_times", 1)):
            limit = min(limit, int(config["drop_after"]))
        sent = 0
        source = open(path, "rb") if path else None
        try:
            if source:
                source.seek(start)
            while sent < limit:
                n = min(1 if dripping else PIECE, limit - sent)
                piece = source.read(n) if source else body[start + sent:start + sent + n]
                if not piece:
                    break
                self.wfile.write(piece)
                sent += len(piece)
                if dripping:
                    time.sleep(drip_ms / 1000.0)
        finally:
            if source:
                source.close()
        if limit < size - start:
            # Cut the connection mid-body, as a broken network would.
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _drip(self, text, interval_ms, endless):
        """Sends <text> a byte at a time, then (endless) more of its last line, until the client goes away."""
        self.close_connection = True
        try:
            at = 0
            while at < len(text) or endless:
                self.wfile.write(text[at:at + 1] if at < len(text) else b"x")
                at += 1
                time.sleep(interval_ms / 1000.0)
        except OSError:
            pass

    def _event_log(self, path, query, prefix_scenario=None):
        length = int(self.headers.get("Content-Length", "0") or 0)
        data = self.rfile.read(length) if length else b""
        pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
        params = dict(pairs)
        channel = params.get("channel", "")
        if not (re.match(r"^[A-Za-z0-9_.-]+$", channel) and os.path.isdir(os.path.join(ROOT, "scenarios", channel))):
            channel = None
        name = params.get("scenario") or prefix_scenario or channel or "eventlog443"
        folder = os.path.join(ROOT, "scenarios", name) if re.match(r"^[A-Za-z0-9_.-]+$", name) else None
        config = self._config(folder) if folder and os.path.isdir(folder) else None
        gzipped = self.headers.get("log-encode-type", "") == "gzip"
        kind = self.headers.get("Content-Type", "")
        envelope, body = "none", None
        try:
            if kind.startswith("application/octet-stream;qv-data=a"):
                payload, envelope = open_envelope(data, gzipped), "opened"
            elif data:
                payload, envelope = (gzip.decompress(data) if gzipped else data), "plain"
            else:
                payload = b""
            body = json.loads(payload.decode("utf-8")) if payload else None
        except Exception as e:  # anything wrong with the body is the client's fault
            envelope, body = "rejected: %s" % e, None
        if config is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        line = json.dumps({"method": self.command, "target": self.path, "path": path,
                           "headers": [[k, v] for k, v in self.headers.items()],
                           "query": [[k, v] for k, v in pairs], "envelope": envelope, "body": body})
        with lock:
            with open(os.path.join(folder, "requests.log"), "a") as log:
                log.write(line + "\n")
        if config.get("stall_ms") and config.get("stall_path", path) == path:
            time.sleep(config["stall_ms"] / 1000.0)
        if envelope.startswith("rejected"):
            status, text = 400, envelope.encode()
        else:
            status = int(config.get("status", 200))
            if "answer" in config:
                text = json.dumps(config["answer"]).encode()
            elif "body_hex" in config:
                text = bytes.fromhex(config["body_hex"])
            else:
                text = config.get("body", "").encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text)

    def do_POST(self):
        parts = urllib.parse.urlsplit(self.path)
        if parts.path in EVENT_LOG_PATHS:
            self._event_log(parts.path, parts.query)
            return
        m = re.match(r"^/s/([A-Za-z0-9_.-]+)(/service/2/[a-z_]+/)$", parts.path)
        if m and m.group(2) in EVENT_LOG_PATHS:
            self._event_log(m.group(2), parts.query, m.group(1))
            return
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_HEAD(self):
        self._answer(True)

    def do_GET(self):
        self._answer(False)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # dropped and timed-out connections are part of the tests


def serve(port, context):
    server = Server(("127.0.0.1", port), Handler)
    # The handshake runs in the request's thread, so a stalled client blocks nobody else.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CHAIN, KEY)
    os.makedirs(os.path.join(ROOT, "scenarios"), exist_ok=True)
    serve(PORT, context)
    alt = serve(0, context)
    with open(os.path.join(ROOT, "alt_port"), "w") as f:
        f.write(str(alt.server_address[1]))
    with open(os.path.join(ROOT, "ready"), "w") as f:
        f.write("ready\n")
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
