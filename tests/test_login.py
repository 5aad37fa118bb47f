"""User login (LxAuth): the local user store and the OpenID Connect user service."""
import base64
import hashlib
import json
import os
import stat
import urllib.parse
import uuid

import pytest

from services import catalog

EMPTY_CREDENTIALS = "用户权限认证失败, 用户名或密码不能为空, 请输入正确的恒钧账户信息."
REFUSED = "用户权限认证失败. "
WRONG_PASSWORD = "用户名或密码错误"
UNREACHABLE = "无法连接用户服务"


def sent_form(request):
    return {name: values[0] for name, values in urllib.parse.parse_qs(request["body"], keep_blank_values=True).items()}


def header(request, name):
    return next((value for key, value in request["headers"] if key.lower() == name.lower()), None)


# ---- local user store ------------------------------------------------------


def test_first_local_login_creates_the_user_and_later_logins_need_its_password(lxkit2, local_user_store):
    lxkit2.LxAuth("trader", "first secret")
    lxkit2.LxAuth("trader", "first secret")
    with pytest.raises(ValueError) as refused:
        lxkit2.LxAuth("trader", "another secret")
    assert str(refused.value) == REFUSED + WRONG_PASSWORD
    assert stat.S_IMODE(os.stat(local_user_store).st_mode) == 0o600


def test_local_store_keeps_salted_hashes_and_no_password(lxkit2, local_user_store):
    password = "plain-text-password-42"
    lxkit2.LxAuth("first", password)
    lxkit2.LxAuth("second", password)
    text = local_user_store.read_bytes()
    encodings = [password.encode(), base64.b64encode(password.encode()),
                 base64.urlsafe_b64encode(password.encode()).rstrip(b"="), password.encode().hex().encode()]
    assert not [encoding for encoding in encodings if encoding in text]
    users = json.loads(text)["users"]
    assert [users["first"][key] for key in ("kdf", "memory_kib", "passes", "lanes")] == ["argon2id", 19456, 2, 4]
    assert users["first"]["salt"] != users["second"]["salt"]
    assert users["first"]["hash"] != users["second"]["hash"]
    assert users["first"]["user_id"] != users["second"]["user_id"]


def test_local_store_with_loose_permissions_is_narrowed(lxkit2, local_user_store):
    lxkit2.LxAuth("trader", "secret")
    os.chmod(local_user_store, 0o644)
    lxkit2.LxAuth("trader", "secret")
    assert stat.S_IMODE(os.stat(local_user_store).st_mode) == 0o600


def unpadded(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def write_store(store, users):
    store.parent.mkdir(parents=True, exist_ok=True)
    store.write_text(json.dumps({"format": "lxkit2-local-users-1", "users": users}))
    os.chmod(store, 0o600)


def pbkdf2_record(password, iterations=100000):
    salt = os.urandom(16)
    return {"user_id": "user-of-an-earlier-version", "kdf": "pbkdf2-sha256", "iterations": iterations,
            "salt": unpadded(salt), "hash": unpadded(hashlib.pbkdf2_hmac("sha256", password.encode(), salt, iterations))}


def test_an_earlier_pbkdf2_record_signs_in_and_moves_to_argon2id(lxkit2, local_user_store):
    write_store(local_user_store, {"trader": pbkdf2_record("old secret")})
    before = local_user_store.read_text()
    with pytest.raises(ValueError, match=WRONG_PASSWORD):
        lxkit2.LxAuth("trader", "wrong secret")
    assert local_user_store.read_text() == before
    lxkit2.LxAuth("trader", "old secret")
    record = json.loads(local_user_store.read_text())["users"]["trader"]
    assert (record["kdf"], record["user_id"], "iterations" in record) == ("argon2id", "user-of-an-earlier-version", False)
    lxkit2.LxAuth("trader", "old secret")
    with pytest.raises(ValueError, match=WRONG_PASSWORD):
        lxkit2.LxAuth("trader", "wrong secret")


@pytest.mark.parametrize("change", [
    {"iterations": 99999},                                  # PBKDF2 below its floor
    {"kdf": "argon2id", "memory_kib": 1024, "passes": 2, "lanes": 1},   # too little memory
    {"kdf": "argon2id", "memory_kib": 7168, "passes": 4, "lanes": 1},   # too little work
    {"kdf": "argon2id", "memory_kib": 1 << 30, "passes": 2, "lanes": 1},  # a terabyte
    {"kdf": "argon2id", "memory_kib": 19456, "passes": 2},              # no lanes
    {"kdf": "md5"},
    {"hash": "c2hvcnQ"},
])
def test_a_weak_or_malformed_hash_record_is_damage_and_left_untouched(lxkit2, local_user_store, change):
    record = pbkdf2_record("secret")
    record.update(change)
    write_store(local_user_store, {"trader": record})
    before = local_user_store.read_text()
    with pytest.raises(RuntimeError, match="local_users.json"):
        lxkit2.LxAuth("trader", "secret")
    assert local_user_store.read_text() == before


def test_damaged_local_store_is_refused_and_left_untouched(lxkit2, local_user_store):
    local_user_store.parent.mkdir(parents=True)
    local_user_store.write_text("{not json")
    with pytest.raises(RuntimeError, match="local_users.json"):
        lxkit2.LxAuth("trader", "secret")
    assert local_user_store.read_text() == "{not json"


# ---- empty credentials -----------------------------------------------------


@pytest.mark.parametrize("user_name, password", [("", "alice-pass-1"), ("alice", ""), ("", "")])
def test_empty_user_name_or_password_is_refused_before_any_request(lxkit2, user_service, user_name, password):
    with pytest.raises(ValueError) as refused:
        lxkit2.LxAuth(user_name, password)
    assert str(refused.value) == EMPTY_CREDENTIALS
    assert user_service.requests("user") == []


def test_empty_password_creates_no_local_user(lxkit2, local_user_store):
    with pytest.raises(ValueError, match="^" + EMPTY_CREDENTIALS + "$"):
        lxkit2.LxAuth("trader", "")
    assert not local_user_store.exists()


def test_lxauth_needs_both_arguments(lxkit2, local_user_store):
    with pytest.raises(TypeError):
        lxkit2.LxAuth("trader")


# ---- the user service ------------------------------------------------------


@pytest.mark.parametrize("with_secret", [True, False], ids=["confidential", "public"])
def test_login_sends_one_password_grant(lxkit2, user_service, monkeypatch, with_secret):
    if not with_secret:
        monkeypatch.delenv("LXKIT2_CLIENT_SECRET")
    lxkit2.LxAuth("alice", catalog.USERS["alice"].password)
    [request] = user_service.requests("user")
    assert (request["method"], request["path"]) == ("POST", catalog.TOKEN_PATH)
    assert header(request, "User-Agent") == "lxkit2-python"
    expected = {"grant_type": "password", "client_id": catalog.CLIENT_ID, "username": "alice",
                "password": catalog.USERS["alice"].password}
    if with_secret:
        expected["client_secret"] = user_service.client_secret
    assert sent_form(request) == expected


@pytest.mark.parametrize("user_name, password, reason", [
    ("alice", "wrong password", catalog.INVALID_CREDENTIALS),
    ("nobody", "any password", catalog.INVALID_CREDENTIALS),
    ("alice ", catalog.USERS["alice"].password, catalog.INVALID_CREDENTIALS),  # blanks are not trimmed
    ("carol", catalog.USERS["carol"].password, catalog.ACCOUNT_DISABLED),
], ids=["wrong-password", "unknown-user", "untrimmed-name", "disabled"])
def test_refused_login_gives_the_service_reason(lxkit2, user_service, user_name, password, reason):
    with pytest.raises(ValueError) as refused:
        lxkit2.LxAuth(user_name, password)
    assert str(refused.value) == REFUSED + reason
    [request] = user_service.requests("user")
    assert sent_form(request)["username"] == user_name


def test_wrong_client_secret_is_refused(lxkit2, user_service, monkeypatch):
    monkeypatch.setenv("LXKIT2_CLIENT_SECRET", str(uuid.uuid4()))
    with pytest.raises(ValueError) as refused:
        lxkit2.LxAuth("alice", catalog.USERS["alice"].password)
    assert str(refused.value) == REFUSED + catalog.INVALID_CLIENT_CREDENTIALS


def test_token_that_is_not_a_signed_jwt_is_refused(lxkit2, user_service):
    with pytest.raises(ValueError) as refused:
        lxkit2.LxAuth("mallory", catalog.USERS["mallory"].password)
    assert str(refused.value).startswith(REFUSED + "用户服务的令牌无效: ")


@pytest.mark.parametrize("case", ["untrusted-authority", "no-extra-authority", "missing-authority-file"])
def test_tls_refuses_a_server_the_authority_did_not_sign(lxkit2, user_service, monkeypatch, tmp_path, case):
    service = "user"
    if case == "untrusted-authority":
        monkeypatch.setenv("LXKIT2_AUTH_HOST", user_service.untrusted_user_host)
        service = "untrusted_user"
    elif case == "no-extra-authority":
        monkeypatch.delenv("LXKIT2_CA_FILE")
    else:
        monkeypatch.setenv("LXKIT2_CA_FILE", str(tmp_path / "absent.pem"))
    password = catalog.USERS["alice"].password
    with pytest.raises(ValueError) as refused:
        lxkit2.LxAuth("alice", password)
    assert str(refused.value).startswith(REFUSED + UNREACHABLE)
    assert password not in str(refused.value)
    assert user_service.requests(service) == []


def test_malformed_service_host_is_refused_before_any_request(lxkit2, user_service, monkeypatch):
    monkeypatch.setenv("LXKIT2_AUTH_HOST", user_service.user_host + "/evil?")
    with pytest.raises(ValueError, match="LXKIT2_AUTH_HOST"):
        lxkit2.LxAuth("alice", catalog.USERS["alice"].password)
    assert user_service.requests("user") == []
