#!/usr/bin/python3
"""An OAuth 2.0 identity server for the identity library's tests, built on
Debian's python3-authlib (run it with /usr/bin/python3).

Serves on 127.0.0.1 (a free port, written to --port-file once listening):
  POST /token, /pre/token  client-credentials and refresh-token grants
                           (RFC 6749 4.4 and 6); clients authenticate with
                           HTTP Basic; "user_account_guid" and
                           "service_account_guid" bind the token to an
                           account, and its refresh token keeps that binding
  POST /revoke             token revocation (RFC 7009): a refresh token ends
                           its access tokens too, an access token only itself
  GET  /accounts           the account of the bearer token (RFC 6750)
Every request is appended to --log as one JSON line (method, path, client,
form, result, the tokens issued and the account they are bound to), so tests
can see what reached the server and in which order.

Per client (ID:VALUE, repeatable): --client ID:SECRET lists the clients;
--slow ID:SECONDS delays its token answers; --slow-accounts ID:SECONDS delays
its accounts answers (after logging "waiting"); --expires ID:SECONDS sets
expires_in (default 3600) and the server refuses the token afterwards;
--token-size ID:BYTES makes its access tokens that long.
"""

import argparse
import base64
import hmac
import json
import os
import secrets
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# The tests speak plain HTTP on the loopback interface.
os.environ["AUTHLIB_INSECURE_TRANSPORT"] = "1"

from authlib.oauth2 import OAuth2Error, OAuth2Request, ResourceProtector  # noqa: E402
from authlib.oauth2.rfc6749 import AuthorizationServer, ClientMixin, TokenMixin, grants  # noqa: E402
from authlib.oauth2.rfc6750 import BearerTokenGenerator, BearerTokenValidator  # noqa: E402
from authlib.oauth2.rfc7009 import RevocationEndpoint  # noqa: E402


def per_client(values, convert):
    return {v.split(":", 1)[0]: convert(v.split(":", 1)[1]) for v in values}


class Settings:
    def __init__(self, arguments):
        self.clients = per_client(arguments.client, str)
        self.slow = per_client(arguments.slow, float)
        self.slow_accounts = per_client(arguments.slow_accounts, float)
        self.expires = per_client(arguments.expires, int)
        self.token_size = per_client(arguments.token_size, int)
        self.log_path = arguments.log
        self.log_lock = threading.Lock()

    def log(self, entry):
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")


class Client(ClientMixin):
    def __init__(self, client_id, secret):
        self.client_id = client_id
        self.secret = secret

    def get_client_id(self):
        return self.client_id

    def check_client_secret(self, client_secret):
        return hmac.compare_digest(self.secret, client_secret)

    def check_endpoint_auth_method(self, method, endpoint):
        return method == "client_secret_basic"

    def check_grant_type(self, grant_type):
        return grant_type in ("client_credentials", "refresh_token")

    def get_allowed_scope(self, scope):
        return scope


class Account:
    """Who a token speaks for: the account ids of the client-credentials request."""

    def __init__(self, user, service):
        self.user = user
        self.service = service


class RefreshToken(TokenMixin):
    def __init__(self, value, client_id, scope, account, expires_in):
        self.value = value
        self.client_id = client_id
        self.scope = scope
        self.account = account
        self.expires_in = expires_in
        self.revoked = False
        self.access_tokens = []

    def check_client(self, client):
        return client.client_id == self.client_id

    def get_scope(self):
        return self.scope

    def get_expires_in(self):
        return self.expires_in

    def is_expired(self):
        return False

    def is_revoked(self):
        return self.revoked


class AccessToken(TokenMixin):
    def __init__(self, value, client_id, scope, account, expires_in):
        self.value = value
        self.client_id = client_id
        self.scope = scope
        self.account = account
        self.expires_at = time.time() + expires_in
        self.expires_in = expires_in
        self.revoked = False

    def check_client(self, client):
        return client.client_id == self.client_id

    def get_scope(self):
        return self.scope

    def get_expires_in(self):
        return self.expires_in

    def is_expired(self):
        return time.time() >= self.expires_at

    def is_revoked(self):
        return self.revoked


class Store:
    def __init__(self):
        self.lock = threading.RLock()
        self.access = {}
        self.refresh = {}


class ClientCredentialsGrant(grants.ClientCredentialsGrant):
    TOKEN_ENDPOINT_AUTH_METHODS = ["client_secret_basic"]

    def create_token_response(self):
        # This server issues refresh tokens with client credentials too, bound
        # to the account asked for, so a client can hold one per account.
        form = self.request.form
        account = Account(form.get("user_account_guid", ""), form.get("service_account_guid", ""))
        token = self.generate_token(user=account, scope=self.request.scope, include_refresh_token=True)
        self.request.user = account
        self.save_token(token)
        return 200, token, self.TOKEN_RESPONSE_HEADER


class RefreshTokenGrant(grants.RefreshTokenGrant):
    TOKEN_ENDPOINT_AUTH_METHODS = ["client_secret_basic"]

    def authenticate_refresh_token(self, refresh_token):
        with self.server.store.lock:
            token = self.server.store.refresh.get(refresh_token)
        if token and not token.is_revoked():
            return token
        return None

    def authenticate_user(self, credential):
        return credential.account

    def revoke_old_credential(self, credential):
        pass  # the refresh token stays valid for further refreshes


class Revocation(RevocationEndpoint):
    CLIENT_AUTH_METHODS = ["client_secret_basic"]

    def query_token(self, token_string, token_type_hint):
        store = self.server.store
        with store.lock:
            if token_type_hint == "refresh_token":
                return store.refresh.get(token_string) or store.access.get(token_string)
            return store.access.get(token_string) or store.refresh.get(token_string)

    def revoke_token(self, token, request):
        with self.server.store.lock:
            token.revoked = True
            if isinstance(token, RefreshToken):
                for access in token.access_tokens:
                    access.revoked = True
        request.revoked = True


class Server(AuthorizationServer):
    def __init__(self, settings):
        super().__init__()
        self.settings = settings
        self.store = Store()
        self.register_token_generator("default", BearerTokenGenerator(
            access_token_generator=self.new_access_token,
            refresh_token_generator=lambda **kw: "rt-" + secrets.token_hex(16),
            expires_generator=lambda client, grant_type: settings.expires.get(client.client_id, 3600)))
        self.register_grant(ClientCredentialsGrant)
        self.register_grant(RefreshTokenGrant)
        self.register_endpoint(Revocation)

    def new_access_token(self, client, grant_type, user, scope):
        size = self.settings.token_size.get(client.client_id)
        if size:
            return "at-" + (secrets.token_hex(16) * (size // 32 + 1))[: size - 3]
        return "at-" + secrets.token_hex(16)

    def query_client(self, client_id):
        secret = self.settings.clients.get(client_id)
        return Client(client_id, secret) if secret is not None else None

    def save_token(self, token, request):
        client = request.client
        account = request.user
        with self.store.lock:
            if "refresh_token" in token:
                refresh = RefreshToken(token["refresh_token"], client.client_id, token.get("scope"), account,
                                       token.get("expires_in", 0))
                self.store.refresh[refresh.value] = refresh
            else:
                refresh = request.credential
            access = AccessToken(token["access_token"], client.client_id, token.get("scope"), account,
                                 token.get("expires_in", 3600))
            self.store.access[access.value] = access
            if refresh is not None:
                refresh.access_tokens.append(access)
        request.issued = token

    def create_oauth2_request(self, request):
        return request

    def handle_response(self, status, body, headers):
        return status, body, headers

    def send_signal(self, name, *args, **kwargs):
        pass


class Validator(BearerTokenValidator):
    def __init__(self, store):
        super().__init__(realm="ostrel-test")
        self.store = store

    def authenticate_token(self, token_string):
        with self.store.lock:
            return self.store.access.get(token_string)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_state = None

    def log_message(self, format, *args):  # quiet: the JSON log says it all
        pass

    def send(self, status, body, headers=()):
        data = json.dumps(body).encode() if not isinstance(body, str) else body.encode()
        self.send_response(status)
        sent = {name.lower() for name, _ in headers}
        for name, value in headers:
            self.send_header(name, value)
        if "content-type" not in sent:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def client_id(self, request):
        client = getattr(request, "client", None)
        return client.client_id if client else None

    def do_POST(self):
        server = self.server_state
        path = urllib.parse.urlparse(self.path).path
        length = int(self.headers.get("Content-Length", "0"))
        text = self.rfile.read(length).decode()
        form = {k: v[0] for k, v in urllib.parse.parse_qs(text).items()}
        request = OAuth2Request("POST", "http://127.0.0.1" + self.path, form, self.headers)
        entry = {"method": "POST", "path": path, "form": form}
        if path in ("/token", "/pre/token"):
            delay = self.basic_client_delay()
            if delay:
                time.sleep(delay)
            with server.store.lock:
                status, body, headers = server.create_token_response(request)
            entry["client"] = self.client_id(request)
            if status == 200:
                account = request.user
                entry.update(result="issued", access_token=body["access_token"],
                             account=account.user if account else None)
                if "refresh_token" in body:
                    entry["refresh_token"] = body["refresh_token"]
            else:
                entry["result"] = body.get("error")
        elif path == "/revoke":
            status, body, headers = server.create_endpoint_response("revocation", request)
            entry["client"] = self.client_id(request)
            entry["result"] = "revoked" if getattr(request, "revoked", False) else (
                body.get("error", "unknown") if isinstance(body, dict) else "unknown")
        else:
            status, body, headers = 404, {"error": "not_found"}, []
            entry["result"] = "not_found"
        server.settings.log(entry)
        self.send(status, body, headers)

    def basic_client_delay(self):
        # Which client asks (before authlib checks it), to slow its answer down.
        header = self.headers.get("Authorization", "")
        if not header.startswith("Basic "):
            return 0
        try:
            client = base64.b64decode(header[6:]).decode().partition(":")[0]
        except ValueError:
            return 0
        return self.server_state.settings.slow.get(client, 0)

    def do_GET(self):
        server = self.server_state
        path = urllib.parse.urlparse(self.path).path
        entry = {"method": "GET", "path": path}
        if path != "/accounts":
            entry["result"] = "not_found"
            server.settings.log(entry)
            self.send(404, {"error": "not_found"})
            return
        request = OAuth2Request("GET", "http://127.0.0.1" + self.path, None, self.headers)
        try:
            token = server.protector.validate_request(None, request)
        except OAuth2Error as error:
            status, body, headers = error()
            header = self.headers.get("Authorization", "")
            entry.update(result="invalid_token", refused_token=header[7:] if header.startswith("Bearer ") else "")
            server.settings.log(entry)
            self.send(status, body, headers)
            return
        entry.update(client=token.client_id, account=token.account.user, access_token=token.value)
        delay = server.settings.slow_accounts.get(token.client_id)
        if delay:
            server.settings.log(dict(entry, result="waiting"))
            time.sleep(delay)
        entry["result"] = "accounts"
        server.settings.log(entry)
        self.send(200, {"accounts": [{"guid": token.account.user, "client": token.client_id}]})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    for option in ("--client", "--slow", "--slow-accounts", "--expires", "--token-size"):
        parser.add_argument(option, action="append", default=[])
    arguments = parser.parse_args()
    server = Server(Settings(arguments))
    server.protector = ResourceProtector()
    server.protector.register_token_validator(Validator(server.store))
    Handler.server_state = server
    http = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    http.daemon_threads = True
    with open(arguments.port_file + ".tmp", "w") as port_file:
        port_file.write(str(http.server_address[1]))
    os.rename(arguments.port_file + ".tmp", arguments.port_file)
    http.serve_forever()


if __name__ == "__main__":
    main()
