#!/usr/bin/python3
"""A scripted HTTPS web back end on loopback, for tests and the demo.

    fake_backend.py --cert C --key K --script S --record R [--host 127.0.0.1]

Listens on a port the OS picks and prints "PORT <n>" as its first line of standard output.

The script S is JSON: {"<path>": [response, ...], ...}. Requests are routed by path (the
query is ignored for routing); each request takes the next response of its path and the
last one repeats. A path that is not listed gets 404. A response is an object:
    status   HTTP status (default 200)
    headers  [[name, value], ...] sent in order (Content-Length is added when absent)
    body     text (UTF-8) or body_b64 (bytes in Base64)
    drop     true: close the connection without answering
    hold     true: never answer; the connection stays open until the client leaves

Every request is appended to R (JSON lines) before it is answered, exactly as received:
    {"method", "target" (path with query), "version", "headers" (["Name: value", ...] in
     order, names as sent), "body_b64", "body" (UTF-8 text, undecodable bytes replaced)}
A multipart/form-data body adds "parts": [[name, value], ...] in order, read with the
standard library's e-mail parser, independently of the client's encoder.
A connection whose TLS handshake fails is recorded as {"tls_error": "<reason>"}, so that
tests can tell "refused" from "never arrived".

Account mode (--accounts A, --script then optional): "login/v3/validateLogin" and
"userType" are answered from the account table A instead of the script:
    {"aes_key": "<the 32-character credential key>",
     "accounts": [{"email", "password",
                   "login": {fields of the sign-in answer, merged over defaults},
                   "userType": {fields of the rights answer, merged over defaults}}, ...]}
The sign-in's user name and password are decrypted (AES-256-CBC with the "id" field as the
vector, then the scramble undone) with python3-cryptography, independently of the client,
and compared exactly. The record entry of such a request gets "decoded": {"username",
"password"} (null where a value did not decrypt). A match answers "OK" with the sign-in
answer as the message; an unknown account or a wrong password "FORBIDDEN" with the error
"Invalid username"; a two-step step "BAD_REQUEST" with "2FA not enabled for this account".
"userType" answers for the "token" query value of an issued sign-in, otherwise
"UNAUTHORIZED" with "Error: No such Active Token Found". An account may carry a "token":
that token counts as issued from the start (for a program started already signed in), with
the account's sign-in answer.

Two-step verification: an account with "twofa": {"code", "kind" ("sms" or "email"),
"maskPhoneNum", "maskEmail"} answers its password sign-in with the two-step text ("2FA SMS
Enabled" or "2FA EMAIL Enabled" with the masks and an app password) instead of the sign-in
answer. The verify step ("verify_2fa" 1) with the code completes the sign-in, with another
code it is "UNAUTHORIZED" "Invalid Passcode"; the resend step ("verify_2fa" 2) answers
"Resent the sms passcode" or "Resent the email passcode" by its "resendType". The record
entry gets "form": the request's form values (credentials left out).

Single sign-on: an account with "sso": true gets a token from "sso/token" (GET; the "email"
query value decrypted as above): the answer's message is {"email", "userId", "ssoToken"}.
"sso_error": "<text>" answers the token request "BAD_REQUEST" with that error instead; an
account without "sso" gets "NON_SSO_USER", an unknown address "Invalid username". (A table
without such accounts leaves these paths to the script.) The token
sign-in "sso/token/<token>" (POST) is held until the browser step is done: the control path
"/__control/sso/release/<token>" (any method) lets it answer (the two-step text for an
account with "twofa", else the sign-in answer), "/__control/sso/expire/<token>" ends it with
HTTP 504, and so does a wait of --sso-hold seconds. Both control paths answer 200 with
"released" (404 for an unknown token). "login/v1/twofa" is the two-step step of a single
sign-on, checked as above and with the app password of the token's two-step answer. The
sign-on page the program opens, "/hlvnew/sso/token/<token>" (GET), is a small HTML page
whose button releases the token.

Control: "/__control/script" (POST, a JSON script as above) sets the answers of the paths it
names while the server runs (each from its first answer again); it is not recorded. In
account mode "/__control/account" (POST, {"email", "login": {fields}}) merges the fields into
that account's sign-in answer from its next sign-in on (recorded like any request).

Version service: a table with "latest_version" answers "v1/getOSVersion/mac" with
{"versionNumber": <it>}.
"""

import argparse
import base64
import html
import json
import secrets
import socket
import ssl
import sys
import threading
import urllib.parse
from email import policy as _email_policy
from email.parser import BytesParser as _BytesParser
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

try:
    from cryptography.hazmat.primitives import padding as _padding
    from cryptography.hazmat.primitives.ciphers import Cipher as _Cipher
    from cryptography.hazmat.primitives.ciphers import algorithms as _algorithms
    from cryptography.hazmat.primitives.ciphers import modes as _modes
except ImportError:  # only account mode needs it
    _Cipher = None

MAX_BODY = 16 * 1024 * 1024


class Script:
    def __init__(self, routes):
        self._routes = routes
        self._used = {}
        self._lock = threading.Lock()

    def next_response(self, path):
        with self._lock:
            answers = self._routes.get(path)
            if not answers:
                return {"status": 404, "body": "not found"}
            index = self._used.get(path, 0)
            self._used[path] = index + 1
            return answers[min(index, len(answers) - 1)]

    def update(self, routes):
        """Sets the answers of the given paths, each from its first answer again."""
        with self._lock:
            for path, answers in routes.items():
                self._routes[path] = answers
                self._used.pop(path, None)


def _form(body):
    """Form pairs, each value percent-decoded once (a "+" stays a "+")."""
    out = {}
    for pair in body.split("&"):
        if not pair:
            continue
        name, _, value = pair.partition("=")
        out[urllib.parse.unquote(name)] = urllib.parse.unquote(value)
    return out


def _vector(text):
    text = (text or "")[:16]
    return (text + "0" * (16 - len(text))).encode("utf-8")


def unscramble(text):
    """The scramble reversed: pad count, ten-digit length, groups rotated right by one."""
    plain = base64.b64decode(text, validate=True).decode("utf-8")
    pad, length, groups = int(plain[0]), int(plain[1:11]), plain[11:]
    if len(groups) % 4:
        raise ValueError("ragged groups")
    chars = "".join(groups[i + 1:i + 4] + groups[i] for i in range(0, len(groups), 4))
    chars = chars[:len(chars) - pad] if pad else chars
    if len(chars) != length:
        raise ValueError("length does not match")
    return chars


def decrypt_credential(value, key, vector_text):
    if _Cipher is None:
        raise RuntimeError("account mode needs python3-cryptography")
    cipher = base64.b64decode(value, validate=True)
    decryptor = _Cipher(_algorithms.AES(key.encode("ascii")), _modes.CBC(_vector(vector_text))).decryptor()
    padded = decryptor.update(cipher) + decryptor.finalize()
    unpadder = _padding.PKCS7(128).unpadder()
    return unscramble((unpadder.update(padded) + unpadder.finalize()).decode("ascii"))


def _envelope(status, code, errors=(), message=""):
    return {"status": status, "code": code, "errorCount": len(errors),
            "errors": [{"description": e} for e in errors], "message": message}


class SsoToken:
    def __init__(self, index, account):
        self.index = index
        self.account = account
        self.event = threading.Event()
        self.outcome = None  # "release" or "expire"
        self.app_password = None


class Accounts:
    # Matched at the end of the path, whatever base path the client's origin adds.
    LOGIN_PATH = "/login/v3/validateLogin"
    RIGHTS_PATH = "/userType"
    TWOFA_PATH = "/login/v1/twofa"
    TOKEN_PATH = "/api/sso/token"
    VERSION_PATH = "/v1/getOSVersion/mac"
    CONTROL = "/__control/sso/"
    PAGE = "/hlvnew/sso/token/"
    ACCOUNT_CONTROL = "/__control/account"

    def __init__(self, table, sso_hold=60.0):
        self._key = table["aes_key"]
        self._accounts = table.get("accounts", [])
        self._latest = table.get("latest_version")
        self._sso_hold = sso_hold
        self._tokens = {}
        self._issued = {}
        self._lock = threading.Lock()
        for n, account in enumerate(self._accounts):
            if account.get("token"):
                answer = self._login_answer(n, account)
                answer["access_token"] = account["token"]
                self._issued[account["token"]] = (account, answer)

    def handles(self, path):
        # The single sign-on paths only for a table with such an account, so that a script
        # keeps answering them otherwise.
        sso = any(a.get("sso") or a.get("sso_error") for a in self._accounts)
        return (path.endswith(self.LOGIN_PATH) or path.endswith(self.RIGHTS_PATH)
                or path == self.ACCOUNT_CONTROL
                or (sso and (path.endswith(self.TWOFA_PATH) or path.endswith(self.TOKEN_PATH)
                             or self.TOKEN_PATH + "/" in path or path.startswith(self.CONTROL)
                             or path.startswith(self.PAGE)))
                or (self._latest is not None and path.endswith(self.VERSION_PATH)))

    def _decode(self, form, name):
        try:
            return decrypt_credential(form[name], self._key, form.get("id"))
        except Exception:  # any malformed value is simply "not decoded"
            return None

    def answer(self, path, target, body, entry, record):
        """The envelope to answer with, or ("raw", status, content type, text). record()
        writes the request's entry; it is called before an answer that waits."""
        if path.endswith(self.LOGIN_PATH):
            return self._login(body, entry)
        if path == self.ACCOUNT_CONTROL:
            return self._update_account(body)
        if path.endswith(self.TWOFA_PATH):
            return self._sso_twofa(body, entry)
        if path.endswith(self.TOKEN_PATH):
            return self._sso_token(target, entry)
        if self.TOKEN_PATH + "/" in path:
            token = urllib.parse.unquote(path.split(self.TOKEN_PATH + "/", 1)[1])
            return self._sso_sign_in(token, record)
        if path.startswith(self.CONTROL):
            return self._control(path[len(self.CONTROL):])
        if path.startswith(self.PAGE):
            return self._page(path[len(self.PAGE):])
        if path.endswith(self.VERSION_PATH):
            return ("raw", 200, "application/json", json.dumps({"versionNumber": self._latest}))
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query)
        return self._rights((query.get("token") or [None])[0])

    def _update_account(self, body):
        """Merges {"login": {...}} into the sign-in answer of the account {"email"} for its
        next sign-in."""
        try:
            change = json.loads(body)
            email, login = change["email"], change["login"]
            if not isinstance(login, dict):
                raise ValueError("login is not an object")
        except (ValueError, KeyError, TypeError):
            return ("raw", 400, "text/plain", "bad change")
        with self._lock:
            for account in self._accounts:
                if account.get("email") == email:
                    account.setdefault("login", {}).update(login)
                    return ("raw", 200, "text/plain", "updated")
        return ("raw", 404, "text/plain", "no such account")

    def _issue(self, n, account):
        answer = self._login_answer(n, account)
        with self._lock:
            self._issued[answer["access_token"]] = (account, answer)
        return _envelope("OK", 200, message=json.dumps(answer))

    @staticmethod
    def _two_step_text(n, account):
        twofa = account["twofa"]
        desc = "2FA EMAIL Enabled" if twofa.get("kind") == "email" else "2FA SMS Enabled"
        return json.dumps({"desc": desc, "maskPhoneNum": twofa.get("maskPhoneNum", ""),
                           "maskEmail": twofa.get("maskEmail", ""),
                           "app_password": "app-password-%d" % n})

    @staticmethod
    def _two_step_form(form):
        return {k: v for k, v in form.items() if k not in ("username", "password")}

    def _two_step(self, n, account, form):
        """The verify and resend steps of an account with two-step verification."""
        step = form.get("verify_2fa")
        if step == "2":
            kind = "email" if form.get("resendType") == "email" else "sms"
            return _envelope("OK", 200, message="Resent the %s passcode" % kind)
        if step == "1":
            if form.get("passcode") == account["twofa"]["code"]:
                return self._issue(n, account)
            return _envelope("UNAUTHORIZED", 401, ["Invalid Passcode"])
        return _envelope("OK", 200, message=self._two_step_text(n, account))

    def _login(self, body, entry):
        form = _form(body)
        username = self._decode(form, "username")
        password = self._decode(form, "password")
        entry["decoded"] = {"username": username, "password": password}
        entry["form"] = self._two_step_form(form)
        for n, account in enumerate(self._accounts):
            if account["email"] == username and account.get("password") == password:
                if account.get("twofa"):
                    return self._two_step(n, account, form)
                if form.get("verify_2fa") != "0":
                    return _envelope("BAD_REQUEST", 400, ["2FA not enabled for this account"])
                return self._issue(n, account)
        if form.get("verify_2fa") != "0":
            return _envelope("BAD_REQUEST", 400, ["2FA not enabled for this account"])
        return _envelope("FORBIDDEN", 403, ["Invalid username"])

    def _sso_token(self, target, entry):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query,
                                      keep_blank_values=True)
        form = {k: v[0] for k, v in query.items()}
        email = self._decode(form, "email")
        entry["decoded"] = {"username": email}
        for n, account in enumerate(self._accounts):
            if account["email"] != email:
                continue
            if account.get("sso_error"):
                return _envelope("BAD_REQUEST", 400, [account["sso_error"]])
            if not account.get("sso"):
                return _envelope("BAD_REQUEST", 400, ["NON_SSO_USER"])
            token = "sso-%d-%s" % (n, secrets.token_hex(8))
            with self._lock:
                self._tokens[token] = SsoToken(n, account)
            return _envelope("OK", 200, message={"email": email, "userId": str(n),
                                                  "ssoToken": token})
        return _envelope("BAD_REQUEST", 400, ["Invalid username"])

    def _sso_sign_in(self, token, record):
        with self._lock:
            held = self._tokens.get(token)
        record()
        if held is None:
            return _envelope("UNAUTHORIZED", 401, ["session expired"])
        held.event.wait(self._sso_hold)
        if held.outcome != "release":
            return ("raw", 504, "text/html", "<html><body>Gateway Timeout</body></html>")
        if held.account.get("twofa"):
            return _envelope("OK", 200, message=self._two_step_text(held.index, held.account))
        return self._issue(held.index, held.account)

    def _sso_twofa(self, body, entry):
        form = _form(body)
        username = self._decode(form, "username")
        entry["decoded"] = {"username": username}
        entry["form"] = {k: v for k, v in form.items() if k != "username"}
        for n, account in enumerate(self._accounts):
            if account["email"] == username and account.get("sso") and account.get("twofa"):
                if form.get("app_password") != "app-password-%d" % n:
                    return _envelope("UNAUTHORIZED", 401, ["Invalid app password"])
                return self._two_step(n, account, form)
        return _envelope("BAD_REQUEST", 400, ["2FA not enabled for this account"])

    def _control(self, rest):
        action, _, token = rest.partition("/")
        token = urllib.parse.unquote(token)
        with self._lock:
            held = self._tokens.get(token)
        if held is None or action not in ("release", "expire"):
            return ("raw", 404, "text/plain", "unknown")
        held.outcome = action
        held.event.set()
        return ("raw", 200, "text/plain", "released")

    def _page(self, token):
        token = urllib.parse.unquote(token)
        quoted = urllib.parse.quote(token, safe="")
        return ("raw", 200, "text/html; charset=utf-8",
                "<!doctype html><html><head><title>Halvane sign-on</title></head><body>"
                "<h1>Your organisation's sign-in</h1><p>Signing in with token %s.</p>"
                "<form method=\"post\" action=\"/__control/sso/release/%s\">"
                "<button id=\"signin\" type=\"submit\">Sign in</button></form>"
                "</body></html>" % (html.escape(token), quoted))

    @staticmethod
    def _login_answer(n, account):
        answer = {"access_token": "token-%d-%s" % (n, account["email"]),
                  "userType": "User", "proxy_topic": "topic-%d" % n,
                  "broker_server": "localhost", "first_name": "Demo",
                  "last_name": "User", "trust_token": "",
                  "userPreferences": json.dumps({"is_admin": False, "sso_flag": False})}
        answer.update(account.get("login", {}))
        return answer

    def _rights(self, token):
        with self._lock:
            issued = self._issued.get(token)
        if issued is None:
            return _envelope("UNAUTHORIZED", 401, ["Error: No such Active Token Found"])
        account, login = issued
        answer = {"topic": login.get("proxy_topic"), "userType": login.get("userType"),
                  "first_name": login.get("first_name"), "last_name": login.get("last_name"),
                  "file_transfer": "1", "block_remote_input": "1", "blank_host_screen": "1",
                  "remote_reboot": "1", "sys_auth": "0",
                  "userPreferences": login.get("userPreferences")}
        answer.update(account.get("userType", {}))
        return _envelope("OK", 200, message=json.dumps(answer))


def _multipart_parts(content_type, body):
    head = ("Content-Type: %s\r\nMIME-Version: 1.0\r\n\r\n" % content_type).encode("utf-8")
    message = _BytesParser(policy=_email_policy.HTTP).parsebytes(head + body)
    if not message.is_multipart():
        return None
    parts = []
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        payload = part.get_payload(decode=True) or b""
        parts.append([name, payload.decode("utf-8", "replace")])
    return parts


class Recorder:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")
        self._lock = threading.Lock()

    def write(self, entry):
        with self._lock:
            self._file.write(json.dumps(entry) + "\n")
            self._file.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeBackend"
    sys_version = ""

    def setup(self):
        # The handshake happens here rather than in accept() so that a refused handshake
        # is recorded and does not stop the server.
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError) as e:
            self.server.recorder.write({"tls_error": str(e)})
            self.handshake_failed = True
        else:
            self.handshake_failed = False
        super().setup()

    def handle(self):
        if self.handshake_failed:
            return
        try:
            super().handle()
        except (ssl.SSLError, ConnectionError):
            pass

    def log_message(self, fmt, *args):
        pass

    # A demo or test adds answers while the server runs; such a request is not recorded.
    SCRIPT_CONTROL = "/__control/script"

    def _update_script(self, body):
        try:
            routes = json.loads(body.decode("utf-8"))
            if not isinstance(routes, dict) or not all(isinstance(v, list)
                                                       for v in routes.values()):
                raise ValueError("not a script")
            self.server.script.update(routes)
            status, text = 200, b"updated"
        except ValueError:
            status, text = 400, b"bad script"
        self.send_response_only(status)
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text)

    def _read_body(self):
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        try:
            n = int(length)
        except ValueError:
            return b""
        if n < 0 or n > MAX_BODY:
            return b""
        return self.rfile.read(n)

    def _serve(self):
        body = self._read_body()
        entry = {
            "method": self.command,
            "target": self.path,
            "version": self.request_version,
            "headers": ["%s: %s" % (k, v) for k, v in self.headers.items()],
            "body_b64": base64.b64encode(body).decode("ascii"),
            "body": body.decode("utf-8", "replace"),
        }
        content_type = self.headers.get("Content-Type", "")
        if content_type.lower().startswith("multipart/form-data"):
            try:
                entry["parts"] = _multipart_parts(content_type, body)
            except Exception as e:  # a body the parser refuses is recorded as such
                entry["parts_error"] = str(e)
        path = urllib.parse.urlsplit(self.path).path
        if path == self.SCRIPT_CONTROL:
            self._update_script(body)
            return
        accounts = self.server.accounts
        if accounts is not None and accounts.handles(path):
            recorded = []

            def record():
                if not recorded:
                    recorded.append(True)
                    self.server.recorder.write(entry)
            envelope = accounts.answer(path, self.path, entry["body"], entry, record)
            if isinstance(envelope, tuple):
                _, status, content_type, text = envelope
                answer = {"status": status, "headers": [["Content-Type", content_type]],
                          "body": text}
            else:
                answer = {"headers": [["Content-Type", "application/json"]],
                          "body": json.dumps(envelope)}
            record()
        else:
            self.server.recorder.write(entry)
            answer = self.server.script.next_response(path)
        if answer.get("drop"):
            self.close_connection = True
            self.request.shutdown(socket.SHUT_RDWR)
            return
        if answer.get("hold"):
            # Wait for the client to give up; read() returns when it closes.
            self.close_connection = True
            try:
                self.rfile.read(1)
            except OSError:
                pass
            return
        if "body_b64" in answer:
            payload = base64.b64decode(answer["body_b64"])
        else:
            payload = answer.get("body", "").encode("utf-8")
        self.send_response_only(answer.get("status", 200))
        headers = answer.get("headers", [])
        for name, value in headers:
            self.send_header(name, value)
        if not any(name.lower() == "content-length" for name, _ in headers):
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = _serve


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context, script, recorder, accounts=None):
        super().__init__(address, Handler)
        self.context = context
        self.script = script
        self.recorder = recorder
        self.accounts = accounts

    def get_request(self):
        sock, addr = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), addr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script")
    parser.add_argument("--accounts")
    parser.add_argument("--record", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--sso-hold", type=float, default=60.0)
    args = parser.parse_args()

    if not args.script and not args.accounts:
        parser.error("--script or --accounts is needed")
    routes = {}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            routes = json.load(f)
    script = Script(routes)
    accounts = None
    if args.accounts:
        with open(args.accounts, encoding="utf-8") as f:
            accounts = Accounts(json.load(f), args.sso_hold)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)

    server = Server((args.host, 0), context, script, Recorder(args.record), accounts)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
