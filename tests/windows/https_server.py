#!/usr/bin/env python3
"""The Linux-side HTTPS server for the Windows tests, run as a ctest fixture.

start DIR: makes a test CA and a second, unknown CA (openssl), starts two
listeners on localhost (one with a certificate from each CA) in the
background, writes their ports and the CA's DER file into DIR and returns
once both answer. stop DIR: ends the server.

Paths: /bytes/N (N bytes of a fixed pattern), /stall (a few bytes, then
silence), /drip/MS (a byte every MS milliseconds), /paced/N (N bytes a
second for 4 seconds), /redirect/N (302 to /bytes/N), /to-http (302 to an http address),
/status/N (that status), /files/PATH (the file DIR/files/PATH).

It also signs update folders for the updater's tests: DIR/pubkeys.txt holds
the public key, and DIR/files/<case>/ an update.json for version 1.0.8 with
its update.json.sig and setup.exe, where <case> is "good", "size" (the
manifest's size is one byte more) or "digest" (another file's digest).
"""
import base64
import hashlib
import json
import http.server
import os
import signal
import socketserver
import ssl
import subprocess
import sys
import threading
import time


def pattern(n):
    block = bytes(range(256))
    return (block * (n // 256 + 1))[:n]


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca_and_cert(d, name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN=Quillora test {name} CA",
            "-keyout", f"{name}-ca.key", "-out", f"{name}-ca.pem",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", f"{name}.key",
            "-out", f"{name}.csr", cwd=d)
    with open(os.path.join(d, f"{name}.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{name}-ca.pem", "-CAkey", f"{name}-ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem", cwd=d)
    openssl("x509", "-in", f"{name}-ca.pem", "-outform", "DER", "-out", f"{name}-ca.der", cwd=d)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        p = self.path.split("?")[0]
        port = self.server.server_address[1]
        if p.startswith("/bytes/"):
            self.answer(200, pattern(int(p[7:])))
        elif p == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(30)
        elif p.startswith("/drip/"):
            # one byte every N ms, far longer than any test waits
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            try:
                for _ in range(100000):
                    self.wfile.write(b"d")
                    self.wfile.flush()
                    time.sleep(int(p[6:]) / 1000)
            except OSError:
                pass
        elif p.startswith("/paced/"):
            # N bytes a second for 4 seconds, in quarter-second pieces
            n = int(p[7:])
            self.send_response(200)
            self.send_header("Content-Length", str(n * 4))
            self.end_headers()
            for _ in range(16):
                self.wfile.write(b"p" * (n // 4))
                self.wfile.flush()
                time.sleep(0.25)
        elif p.startswith("/redirect/"):
            self.answer(302, headers=[("Location", f"/bytes/{p[10:]}")])
        elif p == "/to-http":
            self.answer(302, headers=[("Location", f"http://localhost:{port}/bytes/10")])
        elif p.startswith("/status/"):
            self.answer(int(p[8:]), b"status body")
        elif p.startswith("/files/") and ".." not in p and "\\" not in p:
            try:
                with open(os.path.join(self.root, "files", *p[7:].split("/")), "rb") as f:
                    self.answer(200, f.read())
            except OSError:
                self.answer(404)
        else:
            self.answer(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def listener(d, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(d, f"{name}.pem"), os.path.join(d, f"{name}.key"))
    s = Server(("localhost", 0), Handler)
    s.socket = ctx.wrap_socket(s.socket, server_side=True)
    return s


def sign_updates(d, port):
    openssl("genpkey", "-algorithm", "ed25519", "-out", "signing.pem", cwd=d)
    der = subprocess.run(["openssl", "pkey", "-in", "signing.pem", "-pubout", "-outform", "DER"], cwd=d,
                         check=True, capture_output=True).stdout
    with open(os.path.join(d, "pubkeys.txt"), "w") as f:
        f.write("# test key\n" + base64.b64encode(der[-32:]).decode() + "\n")
    body = pattern(3000)
    for case in ("good", "size", "digest"):
        folder = os.path.join(d, "files", case)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "setup.exe"), "wb") as f:
            f.write(body)
        asset = {"url": f"https://localhost:{port}/files/{case}/setup.exe",
                 "bytes": len(body) + (1 if case == "size" else 0),
                 "sha256": hashlib.sha256(body if case != "digest" else body[::-1]).hexdigest()}
        manifest = json.dumps({"app": "Quillora", "version": "1.0.8", "notes": "test", "windows": asset}).encode()
        path = os.path.join(folder, "update.json")
        with open(path, "wb") as f:
            f.write(manifest)
        raw = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", "signing.pem", "-rawin", "-in", path], cwd=d,
                             check=True, capture_output=True).stdout
        with open(path + ".sig", "w") as f:
            f.write(base64.b64encode(raw).decode() + "\n")


def start(d):
    os.makedirs(os.path.join(d, "files"), exist_ok=True)
    for f in ("ports", "pid"):
        if os.path.exists(os.path.join(d, f)):
            os.remove(os.path.join(d, f))
    make_ca_and_cert(d, "trusted")
    make_ca_and_cert(d, "unknown")
    if os.fork() > 0:
        for _ in range(200):
            if os.path.exists(os.path.join(d, "ports")):
                return 0
            time.sleep(0.05)
        print("the test server did not start", file=sys.stderr)
        return 1
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    Handler.root = d
    good, unknown = listener(d, "trusted"), listener(d, "unknown")
    threading.Thread(target=unknown.serve_forever, daemon=True).start()
    sign_updates(d, good.server_address[1])
    with open(os.path.join(d, "pid"), "w") as f:
        f.write(str(os.getpid()))
    with open(os.path.join(d, "ports.tmp"), "w") as f:
        f.write(f"{good.server_address[1]} {unknown.server_address[1]}\n")
    os.rename(os.path.join(d, "ports.tmp"), os.path.join(d, "ports"))
    good.serve_forever()
    return 0


def stop(d):
    try:
        with open(os.path.join(d, "pid")) as f:
            os.kill(int(f.read()), signal.SIGTERM)
    except (OSError, ValueError):
        pass
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        print("usage: https_server.py start|stop DIR", file=sys.stderr)
        sys.exit(2)
    sys.exit(start(sys.argv[2]) if sys.argv[1] == "start" else stop(sys.argv[2]))
