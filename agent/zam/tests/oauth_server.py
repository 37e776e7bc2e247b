#!/usr/bin/env python3
"""A small OAuth 2.0 identity server for the identity library's tests.

Serves on 127.0.0.1 (a free port, written to --port-file once listening):
  POST /token, /pre/token  client-credentials and refresh-token grants (RFC 6749),
                           clients authenticate with HTTP Basic
  POST /revoke             token revocation (RFC 7009)
  GET  /accounts           the accounts of the bearer token's client
Every request is appended to --log as one JSON line (path, grant, client,
tokens issued or revoked), so tests can see what reached the server.
--client ID:SECRET (repeatable) lists the clients; --slow ID:SECONDS makes
token requests of that client wait before answering.
"""

import argparse
import base64
import json
import secrets
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class State:
    def __init__(self, clients, slow, log_path):
        self.clients = clients
        self.slow = slow
        self.log_path = log_path
        self.lock = threading.Lock()
        self.access = {}   # access token -> client id
        self.refresh = {}  # refresh token -> client id
        self.refresh_access = {}  # refresh token -> access tokens made from it

    def log(self, entry):
        with self.lock, open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, format, *args):  # quiet: the JSON log says it all
        pass

    def answer(self, status, body, headers=()):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def form(self):
        length = int(self.headers.get("Content-Length", "0"))
        text = self.rfile.read(length).decode()
        return {k: v[0] for k, v in urllib.parse.parse_qs(text).items()}

    def client(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Basic "):
            return None
        try:
            user, _, password = base64.b64decode(header[6:]).decode().partition(":")
        except ValueError:
            return None
        user = urllib.parse.unquote_plus(user)
        password = urllib.parse.unquote_plus(password)
        if self.state.clients.get(user) != password:
            return None
        return user

    def do_POST(self):
        path = urllib.parse.urlparse(self.path).path
        form = self.form()
        client = self.client()
        entry = {"method": "POST", "path": path, "client": client, "form": form}
        if client is None:
            entry["result"] = "invalid_client"
            self.state.log(entry)
            self.answer(401, {"error": "invalid_client", "error_description": "client authentication failed"},
                        [("WWW-Authenticate", 'Basic realm="ostrel-test"')])
            return
        if path in ("/token", "/pre/token"):
            self.token(client, form, entry)
        elif path == "/revoke":
            self.revoke(client, form, entry)
        else:
            self.state.log(entry)
            self.answer(404, {"error": "not_found"})

    def token(self, client, form, entry):
        delay = self.state.slow.get(client)
        if delay:
            time.sleep(delay)
        grant = form.get("grant_type")
        with self.state.lock:
            if grant == "refresh_token":
                refresh = form.get("refresh_token")
                if self.state.refresh.get(refresh) != client:
                    entry["result"] = "invalid_grant"
                    status, body = 400, {"error": "invalid_grant"}
                else:
                    access = "at-" + secrets.token_hex(16)
                    self.state.access[access] = client
                    self.state.refresh_access[refresh].append(access)
                    entry.update(result="issued", access_token=access)
                    status, body = 200, {"access_token": access, "token_type": "Bearer", "expires_in": 3600}
            elif grant == "client_credentials":
                access = "at-" + secrets.token_hex(16)
                refresh = "rt-" + secrets.token_hex(16)
                self.state.access[access] = client
                self.state.refresh[refresh] = client
                self.state.refresh_access[refresh] = [access]
                entry.update(result="issued", access_token=access, refresh_token=refresh)
                body = {"access_token": access, "token_type": "Bearer", "expires_in": 3600, "refresh_token": refresh}
                if "scope" in form:
                    body["scope"] = form["scope"]
                status = 200
            else:
                entry["result"] = "unsupported_grant_type"
                status, body = 400, {"error": "unsupported_grant_type"}
        self.state.log(entry)
        self.answer(status, body)

    def revoke(self, client, form, entry):
        token = form.get("token", "")
        with self.state.lock:
            if self.state.refresh.get(token) == client:
                del self.state.refresh[token]
                for access in self.state.refresh_access.pop(token, []):
                    self.state.access.pop(access, None)
                entry["result"] = "revoked"
            elif self.state.access.get(token) == client:
                del self.state.access[token]
                entry["result"] = "revoked"
            else:
                entry["result"] = "unknown"
        self.state.log(entry)
        self.answer(200, {})

    def do_GET(self):
        path = urllib.parse.urlparse(self.path).path
        header = self.headers.get("Authorization", "")
        token = header[7:] if header.startswith("Bearer ") else ""
        with self.state.lock:
            client = self.state.access.get(token)
        entry = {"method": "GET", "path": path, "client": client}
        if path != "/accounts":
            self.state.log(entry)
            self.answer(404, {"error": "not_found"})
            return
        if client is None:
            entry["result"] = "invalid_token"
            self.state.log(entry)
            self.answer(401, {"error": "invalid_token"}, [("WWW-Authenticate", 'Bearer error="invalid_token"')])
            return
        entry["result"] = "accounts"
        self.state.log(entry)
        self.answer(200, {"accounts": [{"guid": "user-" + client, "name": "Test User"}]})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--client", action="append", default=[])
    parser.add_argument("--slow", action="append", default=[])
    arguments = parser.parse_args()
    clients = dict(c.split(":", 1) for c in arguments.client)
    slow = {s.split(":", 1)[0]: float(s.split(":", 1)[1]) for s in arguments.slow}
    Handler.state = State(clients, slow, arguments.log)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(arguments.port_file + ".tmp", "w") as port_file:
        port_file.write(str(server.server_address[1]))
    import os
    os.rename(arguments.port_file + ".tmp", arguments.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
