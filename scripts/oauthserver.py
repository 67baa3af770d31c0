#!/usr/bin/env python3
"""The test run's OAuth 2.0 provider on loopback, for scripts/mailserver.py.

    oauthserver.py STATE_DIR INTROSPECT_PORT TOKEN_PORT CERT KEY

Two listeners on 127.0.0.1:
- INTROSPECT_PORT, plain HTTP: token introspection (RFC 7662) for Dovecot's
  oauth2 passdb. POST /introspect with token=...; the answer names the user
  the token belongs to and whether it is still active.
- TOKEN_PORT, HTTPS with CERT/KEY: a device authorization endpoint
  (RFC 8628, POST /device) and a token endpoint (POST /token) for the
  device-code grant and refresh tokens (RFC 6749 section 6).

Tokens are files in STATE_DIR/tokens, named by the token, holding
"user expiry kind" (expiry in epoch seconds): `mailserver.py add-token`
writes access tokens there, the token endpoint writes the ones it issues.

The client id chooses what the device grant does, "SCENARIO:USER":
  ok        the user approved before the first poll
  pending   two polls answered authorization_pending, then approved
  slow      the first poll answered slow_down, then approved
  denied    access_denied
  expired   expired_token
  revoked   approved, but every access token issued is already inactive
A refresh answers a new access token and a new refresh token; the old
refresh token is spent. Requests are appended to STATE_DIR/requests.log
(secrets included: the tests look for them in the program's logs only).
"""

import json
import os
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOST = "127.0.0.1"
ACCESS_LIFETIME = 3600


class State:
    def __init__(self, directory):
        self.directory = directory
        self.tokens = os.path.join(directory, "tokens")
        os.makedirs(self.tokens, exist_ok=True)
        self.lock = threading.Lock()
        self.devices = {}  # device_code -> {"client", "polls"}

    def write_token(self, token, user, lifetime, kind):
        path = os.path.join(self.tokens, token)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            f.write("%s %d %s\n" % (user, int(time.time()) + lifetime, kind))
        os.replace(path + ".tmp", path)

    def read_token(self, token):
        if not token or "/" in token or token.startswith("."):
            return None
        try:
            with open(os.path.join(self.tokens, token), encoding="utf-8") as f:
                user, expiry, kind = f.read().split()
        except (OSError, ValueError):
            return None
        return user, int(expiry), kind

    def spend(self, token):
        try:
            os.remove(os.path.join(self.tokens, token))
        except OSError:
            pass

    def log(self, text):
        with self.lock:
            with open(os.path.join(self.directory, "requests.log"), "a",
                      encoding="utf-8") as f:
                f.write(text + "\n")


def make_handler(state):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):  # noqa: A002 (the base's name)
            state.log(format % args)

        def answer(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def form(self):
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length).decode()
            state.log("%s %s" % (self.path, raw))
            return {k: v[0] for k, v in urllib.parse.parse_qs(raw).items()}

        def do_POST(self):  # noqa: N802 (the base's name)
            fields = self.form()
            if self.path == "/introspect":
                return self.introspect(fields)
            if self.path == "/device":
                return self.device(fields)
            if self.path == "/token":
                return self.token(fields)
            return self.answer(404, {"error": "not_found"})

        def introspect(self, fields):
            found = state.read_token(fields.get("token", ""))
            if found is None or found[2] != "access" or found[1] <= time.time():
                return self.answer(200, {"active": False})
            return self.answer(200, {"active": True, "username": found[0],
                                     "scope": "mail"})

        def device(self, fields):
            client = fields.get("client_id", "")
            if ":" not in client:
                return self.answer(400, {"error": "invalid_client"})
            code = secrets.token_urlsafe(24)
            with state.lock:
                state.devices[code] = {"client": client, "polls": 0}
            return self.answer(200, {
                "device_code": code,
                "user_code": "QBTE-" + secrets.token_hex(2).upper(),
                "verification_uri": "https://%s/activate" % HOST,
                "expires_in": 600,
                "interval": 1,
            })

        def issue(self, user, scenario):
            access = secrets.token_urlsafe(32)
            refresh = secrets.token_urlsafe(32)
            lifetime = -1 if scenario == "revoked" else ACCESS_LIFETIME
            state.write_token(access, user, lifetime, "access")
            state.write_token(refresh, user + ":" + scenario, 86400 * 30, "refresh")
            return self.answer(200, {"access_token": access, "token_type": "Bearer",
                                     "expires_in": ACCESS_LIFETIME,
                                     "refresh_token": refresh, "scope": "mail"})

        def token(self, fields):
            grant = fields.get("grant_type", "")
            if grant == "refresh_token":
                found = state.read_token(fields.get("refresh_token", ""))
                if found is None or found[2] != "refresh":
                    return self.answer(400, {"error": "invalid_grant"})
                state.spend(fields["refresh_token"])
                user, _, scenario = found[0].rpartition(":")
                return self.issue(user, scenario)
            if grant != "urn:ietf:params:oauth:grant-type:device_code":
                return self.answer(400, {"error": "unsupported_grant_type"})
            with state.lock:
                device = state.devices.get(fields.get("device_code", ""))
                if device is None:
                    return self.answer(400, {"error": "invalid_grant"})
                device["polls"] += 1
                polls = device["polls"]
            scenario, _, user = device["client"].partition(":")
            if scenario == "pending" and polls <= 2:
                return self.answer(400, {"error": "authorization_pending"})
            if scenario == "slow" and polls == 1:
                return self.answer(400, {"error": "slow_down"})
            if scenario == "denied":
                return self.answer(400, {"error": "access_denied"})
            if scenario == "expired":
                return self.answer(400, {"error": "expired_token"})
            with state.lock:
                state.devices.pop(fields["device_code"], None)
            return self.issue(user, scenario)

    return Handler


def main(argv):
    if len(argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    state = State(argv[1])
    handler = make_handler(state)
    introspection = ThreadingHTTPServer((HOST, int(argv[2])), handler)
    tokens = ThreadingHTTPServer((HOST, int(argv[3])), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(argv[4], argv[5])
    tokens.socket = context.wrap_socket(tokens.socket, server_side=True)
    threading.Thread(target=introspection.serve_forever, daemon=True).start()
    tokens.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
