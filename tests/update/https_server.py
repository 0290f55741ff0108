#!/usr/bin/env python3
"""Loopback HTTPS server for the update tests.

Makes a throw-away certificate authority and a certificate for localhost, trusts the
authority by bind-mounting it over the system bundle (inside the tests' private mount
namespace only), then serves files from --dir on 127.0.0.1:443 with a few misbehaviours
chosen by the path:
  /redirect/NAME   302 to /NAME
  /status/CODE     an empty reply with that status
  /cut/NAME        declares NAME's length, sends all but the last 10 bytes,
                   hangs up 0.3 s later
  /slow/NAME       sends NAME at about 160 kB/s
  /hang            accepts and never answers
Every request is appended to --dir/requests.log as "METHOD PATH CACHE-CONTROL".
"""
import argparse
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("leaf.key", "leaf.csr", "leaf.pem"))
    ext = os.path.join(folder, "leaf.ext")
    ec = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")
    run("openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_pem, "-days", "2",
        "-subj", "/CN=Trillith Update Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
        "-CAcreateserial", "-out", pem, "-days", "2", "-extfile", ext)
    return ca_pem, pem, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    root = "."
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def record(self):
        with Handler.log_lock, open(os.path.join(self.root, "requests.log"), "a") as f:
            f.write("%s %s %s\n" % (self.command, self.path, self.headers.get("Cache-Control", "-")))

    def file_bytes(self, name):
        path = os.path.join(self.root, os.path.basename(name))
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def head(self, code, length=None, extra=()):
        self.send_response(code)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()

    def do_GET(self):
        self.record()
        path = self.path.split("?")[0]
        parts = path.strip("/").split("/", 1)
        kind, rest = (parts[0], parts[1]) if len(parts) == 2 else ("", parts[0])
        try:
            if path == "/hang":
                time.sleep(60)
                return
            if kind == "redirect":
                self.head(302, 0, [("Location", "https://localhost/" + rest)])
                return
            if kind == "status":
                self.head(int(rest), 0)
                return
            data = self.file_bytes(rest)
            if data is None:
                self.head(404, 0)
                return
            if kind == "cut":
                self.head(200, len(data))
                self.wfile.write(data[:-10])
                self.wfile.flush()
                time.sleep(0.3)
                return
            self.head(200, len(data))
            if kind == "slow":
                for i in range(0, len(data), 16384):
                    self.wfile.write(data[i:i + 16384])
                    self.wfile.flush()
                    time.sleep(0.1)
                return
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--trust", help="certificate bundle to cover with the test authority")
    args = parser.parse_args()
    sys.stderr = open(os.path.join(args.dir, "server.log"), "a")

    ca_pem, pem, key = make_certificates(args.dir)
    if args.trust:
        run("mount", "--bind", ca_pem, args.trust)

    Handler.root = args.dir
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
