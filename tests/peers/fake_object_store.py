#!/usr/bin/python3
"""A fake object store on loopback: HTTPS with the test CA, buckets addressed by virtual host.

    fake_object_store.py --ca-dir D --names N1,N2 --access-key A --secret-key S
                         --record R [--store DIR] [--status 200,300,...]

--ca-dir is a folder made by make_test_ca.sh (ca.pem, ca.key); the store signs a server
certificate of its own for the virtual-host names --names (for instance
"bucket-1.s3.eu-west-1.localhost", which libcurl resolves to the loopback itself). Listens on
127.0.0.1 on a port the OS picks and prints "PORT <n>" as its first line of standard output.

Every PUT is checked with python3-botocore's HmacV1Auth (the object store's signature version
2), an independent signer: the bucket is the first label of the Host name, the signed
resource "/<bucket><path>". Each request is appended to R as one JSON line:
    {"method", "host", "path", "headers": [[name, value], ...], "authorization_ok",
     "expected_authorization", "body_length", "body_sha256"}
(the expected value is the signature's, never the secret). With --store, the body of each
PUT is written to DIR/<bucket><path>. Requests are answered with the statuses of --status in
turn (the last repeats; default 200); a refused signature gets 403.
"""
import argparse
import hashlib
import http.server
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.parse

from botocore.auth import HmacV1Auth
from botocore.awsrequest import HTTPHeaders
from botocore.credentials import Credentials


class ReceivedDateAuth(HmacV1Auth):
    """Signs over the Date the client sent, where botocore would put the time of now."""

    def __init__(self, credentials, date):
        super().__init__(credentials)
        self._date = date

    def _get_date(self):
        return self._date


def make_certificate(ca_dir, names, out_dir):
    key = os.path.join(out_dir, "store.key")
    csr = os.path.join(out_dir, "store.csr")
    cert = os.path.join(out_dir, "store.pem")
    ext = os.path.join(out_dir, "store.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + n for n in names) + "\n")
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-out", key], **quiet)
    subprocess.run(["openssl", "req", "-new", "-key", key, "-out", csr, "-subj",
                    "/CN=" + names[0]], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA",
                    os.path.join(ca_dir, "ca.pem"), "-CAkey", os.path.join(ca_dir, "ca.key"),
                    "-CAcreateserial", "-CAserial", os.path.join(out_dir, "ca.srl"),
                    "-out", cert, "-days", "2", "-extfile", ext], **quiet)
    return cert, key


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ca-dir", required=True)
    parser.add_argument("--names", required=True)
    parser.add_argument("--access-key", required=True)
    parser.add_argument("--secret-key", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--store")
    parser.add_argument("--status", default="200")
    args = parser.parse_args()

    names = [n for n in args.names.split(",") if n]
    statuses = [int(s) for s in args.status.split(",")]
    credentials = Credentials(args.access_key, args.secret_key)
    lock = threading.Lock()
    answered = [0]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_PUT(self):
            length = int(self.headers.get("Content-Length", "0") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            host = (self.headers.get("Host") or "").split(":")[0]
            bucket = host.split(".")[0]
            split = urllib.parse.urlsplit(self.path)
            auth_path = "/" + bucket + split.path
            headers = HTTPHeaders()
            for k, v in self.headers.items():
                headers[k] = v
            signer = ReceivedDateAuth(credentials, self.headers.get("Date") or "")
            signature = signer.get_signature("PUT", split, headers, auth_path=auth_path)
            expected = "AWS %s:%s" % (args.access_key, signature)
            ok = self.headers.get("Authorization") == expected
            with lock:
                status = statuses[min(answered[0], len(statuses) - 1)] if ok else 403
                answered[0] += 1
                entry = {"method": "PUT", "host": self.headers.get("Host"),
                         "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                         "authorization_ok": ok, "expected_authorization": expected,
                         "body_length": len(body),
                         "body_sha256": hashlib.sha256(body).hexdigest()}
                with open(args.record, "a") as f:
                    f.write(json.dumps(entry) + "\n")
                if ok and args.store:
                    target = os.path.normpath(os.path.join(args.store, bucket + "/" +
                                                           urllib.parse.unquote(split.path)))
                    if target.startswith(os.path.abspath(args.store) + os.sep):
                        os.makedirs(os.path.dirname(target), exist_ok=True)
                        with open(target, "wb") as f:
                            f.write(body)
            self.send_response(status)
            self.send_header("Content-Length", "0")
            self.end_headers()

    with tempfile.TemporaryDirectory() as work:
        cert, key = make_certificate(args.ca_dir, names, work)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        print("PORT %d" % server.server_address[1], flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    sys.exit(main())
