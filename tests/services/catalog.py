"""What the test services know: users, broker packages and binding outcomes.

Tests import these tables to build their cases, so the services and the tests
never disagree about a password or a package.
"""
from dataclasses import dataclass, field

CLIENT_ID = "morvex_lx"
REALM_PATH = "/auth/realms/morvextech"
TOKEN_PATH = REALM_PATH + "/protocol/openid-connect/token"
GRANT_ACCOUNTS_PATH = REALM_PATH + "/rest/update-grant-accounts/"
ACCESS_TOKEN_SECONDS = 300
REFRESH_TOKEN_SECONDS = 1800


@dataclass
class ServiceUser:
    user_id: str
    password: str
    accounts: list = field(default_factory=list)
    enabled: bool = True
    # The service hands this user an access token that is not a signed JWT.
    malformed_token: bool = False
    # The service hands this user a signed token whose expiry has passed.
    expired_token: bool = False
    # The service answers this user's login with something other than a token
    # reply (one of the HOSTILE_REPLIES below).
    hostile_reply: str = ""
    # The service takes this long to answer this user's login.
    reply_delay_seconds: float = 0.0


USERS = {
    "alice": ServiceUser("5f0c2b1e-8d4a-4c1b-9a57-3e2d6c9b7a10", "alice-pass-1", ["1001", "1002"]),
    "bob": ServiceUser("0b7d9e42-61f3-4e8a-b2c5-7a1d3f6e9c28", "bob pass 2"),
    "carol": ServiceUser("c4a1e7d2-3b9f-4d06-8e5a-2f7c1b6d9e34", "carol-pass-3", enabled=False),
    "mallory": ServiceUser("9e3d7c1a-2f6b-4a85-b1d4-6c8e2a7f5b93", "mallory-pass-4", malformed_token=True),
    "dave": ServiceUser("1d5e8b3c-7a2f-4c69-9e01-4b8d2c7f6a35", "dave-pass-5", expired_token=True),
    "deep": ServiceUser("7c2b9e4d-1a6f-4d38-8b5e-9f3a6c1d2e47", "deep-pass-6", hostile_reply="nested"),
    "huge": ServiceUser("3e8d1f6a-9c4b-4e27-a5d3-8b1c7e4f9a62", "huge-pass-7", hostile_reply="oversized"),
    # Answers after the client's 10 s login time-out.
    "sloth": ServiceUser("5a9c3e7b-2d8f-4b16-9e4a-7c1f3b8d6e59", "sloth-pass-8", reply_delay_seconds=15.0),
}

# Login replies that no real service sends: JSON opening a million levels
# (the closing half would take the reply past the client's 1 MiB limit), and
# a reply far larger than any token reply.
HOSTILE_REPLIES = {
    "nested": b'{"access_token": ' + b"[" * 1_000_000,
    "oversized": b'{"access_token": "' + b"a" * (3 << 20) + b'"}',
}

INVALID_CREDENTIALS = "Invalid user credentials"
ACCOUNT_DISABLED = "Account disabled"
INVALID_CLIENT_CREDENTIALS = "Invalid client or Invalid client credentials"
INVALID_REFRESH_TOKEN = "Invalid refresh token"

# Broker id -> (status, body bytes, content type, delay seconds). The body of
# a package is the JSON object whose member named by the broker id describes it.
PACKAGE_LX = b'{"9999": {"category": ["FUTURE", "LX"], "url": "tcp://127.0.0.1:41205"}, "other": 1}'
PACKAGE_BOM = b'\xef\xbb\xbf{"8888": {"category": ["LX"], "url": "tcp://127.0.0.1:41206"}}'
PACKAGE_WRONG_CASE = b'{"7777": {"category": ["FUTURE", "lx"], "url": "tcp://127.0.0.1:41207"}}'
PACKAGE_LONGER_CATEGORY = b'{"6666": {"category": ["LXKIT"], "url": "tcp://127.0.0.1:41208"}}'
PACKAGE_WRONG_TYPE = b'{"3333": {"category": "LX", "url": "tcp://127.0.0.1:41209"}}'
PACKAGE_SPECIAL_ID = '{"中信 期货/1": {"category": ["LX"], "url": "tcp://127.0.0.1:41210"}}'.encode("utf-8")
SLOW_PACKAGE_DELAY_SECONDS = 4.0
NOT_FOUND_PAGE = b"<html><head><title>404 Not Found</title></head><body><h1>404 Not Found</h1></body></html>"

BROKER_PACKAGES = {
    "9999": (200, PACKAGE_LX, "application/json", 0.0),
    "8888": (200, PACKAGE_BOM, "application/json", 0.0),
    "7777": (200, PACKAGE_WRONG_CASE, "application/json", 0.0),
    "6666": (200, PACKAGE_LONGER_CATEGORY, "application/json", 0.0),
    "3333": (200, PACKAGE_WRONG_TYPE, "application/json", 0.0),
    "中信 期货/1": (200, PACKAGE_SPECIAL_ID, "application/json", 0.0),
    "5555": (200, b'{"5555": {"category": ["LX"], "url": "tcp://127.0.0.1:41211"}}', "application/json",
             SLOW_PACKAGE_DELAY_SECONDS),
}
# A package that answers with a redirect to the "9999" package and a small page.
REDIRECTING_BROKER = "4444"

# Account -> (status, body) for bindings the service refuses; any other account
# is bound to the token's user and answered 200.
BINDING_OUTCOMES = {
    "refused-1": (400, '{"error": "期货账户不存在"}'),
    "created-1": (201, '{"error": "账户已创建"}'),
    "empty-204": (204, ""),
    "plain-500": (500, "internal error"),
    "no-error-400": (400, '{"message": "no error member"}'),
}
REDIRECTING_ACCOUNT = "redirect-1"
INVALID_TOKEN_ERROR = "无效的访问令牌"
