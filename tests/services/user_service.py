"""A stand-in for the user service: an OpenID Connect token endpoint (password
and refresh grants) that issues HS256-signed access tokens, and the endpoint
that binds a trading account to the user of a bearer token."""
import base64
import copy
import hashlib
import hmac
import json
import secrets
import threading
import time
import urllib.parse

from . import catalog
from .recording import Reply, json_reply


def _base64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def _base64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class UserService:
    def __init__(self, host, client_secret):
        self.host = host
        self._client_secret = client_secret
        self._signing_key = secrets.token_bytes(32)
        self._users = copy.deepcopy(catalog.USERS)
        self._refresh_tokens = {}
        self._lock = threading.Lock()

    # ---- tokens ---------------------------------------------------------

    def _sign(self, claims):
        header = _base64url(json.dumps({"alg": "HS256", "typ": "JWT", "kid": "lxkit2-test"}).encode())
        payload = _base64url(json.dumps(claims, ensure_ascii=False).encode("utf-8"))
        signing_input = f"{header}.{payload}".encode("ascii")
        signature = _base64url(hmac.new(self._signing_key, signing_input, hashlib.sha256).digest())
        return f"{header}.{payload}.{signature}"

    def verified_claims(self, token):
        """The claims of a token this service signed and that has not expired, else None."""
        parts = token.split(".")
        if len(parts) != 3:
            return None
        expected = hmac.new(self._signing_key, f"{parts[0]}.{parts[1]}".encode("ascii"), hashlib.sha256).digest()
        try:
            if not hmac.compare_digest(expected, _base64url_decode(parts[2])):
                return None
            claims = json.loads(_base64url_decode(parts[1]))
        except ValueError:
            return None
        return claims if claims.get("exp", 0) > time.time() else None

    def _issue(self, user_name):
        user = self._users[user_name]
        if user.hostile_reply:
            return Reply(200, catalog.HOSTILE_REPLIES[user.hostile_reply])
        now = int(time.time())
        claims = {
            "exp": now - 60 if user.expired_token else now + catalog.ACCESS_TOKEN_SECONDS,
            "iat": now,
            "iss": f"https://{self.host}{catalog.REALM_PATH}",
            "sub": user.user_id,
            "typ": "Bearer",
            "azp": catalog.CLIENT_ID,
            "preferred_username": user_name,
            "grants": {"accounts": list(user.accounts)},
        }
        refresh_token = secrets.token_urlsafe(32)
        self._refresh_tokens[refresh_token] = (user_name, now + catalog.REFRESH_TOKEN_SECONDS)
        access_token = "not-a-jwt" if user.malformed_token else self._sign(claims)
        reply = json_reply(200, {
            "access_token": access_token,
            "expires_in": catalog.ACCESS_TOKEN_SECONDS,
            "refresh_expires_in": catalog.REFRESH_TOKEN_SECONDS,
            "refresh_token": refresh_token,
            "token_type": "Bearer",
            "scope": "profile",
        })
        reply.delay_seconds = user.reply_delay_seconds
        return reply

    # ---- endpoints ------------------------------------------------------

    def _token(self, body):
        form = {name: values[0] for name, values in urllib.parse.parse_qs(
            body.decode("utf-8", errors="replace"), keep_blank_values=True).items()}
        def refuse(status, error, text):
            return json_reply(status, {"error": error, "error_description": text})

        if form.get("client_id") != catalog.CLIENT_ID:
            return refuse(401, "invalid_client", catalog.INVALID_CLIENT_CREDENTIALS)
        # A public client sends no secret; a secret that is sent must be the right one.
        if "client_secret" in form and not hmac.compare_digest(form["client_secret"], self._client_secret):
            return refuse(401, "unauthorized_client", catalog.INVALID_CLIENT_CREDENTIALS)
        grant_type = form.get("grant_type")
        with self._lock:
            if grant_type == "password":
                user = self._users.get(form.get("username", ""))
                if user is None or not hmac.compare_digest(form.get("password", ""), user.password):
                    return refuse(401, "invalid_grant", catalog.INVALID_CREDENTIALS)
                if not user.enabled:
                    return refuse(400, "invalid_grant", catalog.ACCOUNT_DISABLED)
                return self._issue(form["username"])
            if grant_type == "refresh_token":
                # Refresh tokens are used once: each refresh hands out a new one.
                user_name, expiry = self._refresh_tokens.pop(form.get("refresh_token", ""), (None, 0))
                if user_name is None or expiry < time.time():
                    return refuse(400, "invalid_grant", catalog.INVALID_REFRESH_TOKEN)
                return self._issue(user_name)
        return refuse(400, "unsupported_grant_type", f"Unsupported grant_type {grant_type}")

    def _bind(self, account, headers):
        authorization = headers.get("Authorization", "")
        claims = self.verified_claims(authorization[len("Bearer "):]) if authorization.startswith("Bearer ") else None
        if claims is None:
            return json_reply(401, {"error": catalog.INVALID_TOKEN_ERROR})
        if account in catalog.BINDING_OUTCOMES:
            status, body = catalog.BINDING_OUTCOMES[account]
            return Reply(status, body)
        if account == catalog.REDIRECTING_ACCOUNT:
            return json_reply(302, {"error": "账户地址已迁移"}, headers=[("Location", "/elsewhere")])
        with self._lock:
            user = self._users[claims["preferred_username"]]
            if account not in user.accounts:
                user.accounts.append(account)
            return json_reply(200, {"accounts": list(user.accounts)})

    def answer(self, method, path, headers, body):
        if path == catalog.TOKEN_PATH:
            return self._token(body) if method == "POST" else json_reply(405, {"error": "method not allowed"})
        if path.startswith(catalog.GRANT_ACCOUNTS_PATH):
            if method != "PUT":
                return json_reply(405, {"error": "method not allowed"})
            return self._bind(urllib.parse.unquote(path[len(catalog.GRANT_ACCOUNTS_PATH):]), headers)
        return json_reply(404, {"error": "not found"})
