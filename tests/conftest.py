import signal

import pytest


@pytest.fixture(scope="session", autouse=True)
def ctrl_c_reaches_the_strategies():
    """A shell starts a command it puts in the background (`pytest ... &`)
    with Ctrl-C ignored, and an ignored signal stays ignored across fork and
    exec: every strategy the tests start and interrupt would ignore the
    SIGINT meant for it, and its interpreter would not install a handler. For
    the session the interpreter's own handler stands in for the ignore, so
    the strategies start as a terminal starts them (exec puts a caught
    signal back to its default)."""
    inherited = signal.getsignal(signal.SIGINT)
    if inherited is not signal.SIG_IGN:
        yield
        return
    signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, inherited)


@pytest.fixture(scope="session")
def lxkit2():
    import lxkit2 as module

    return module


# ---- local user and file services ------------------------------------------

from services.harness import ServiceRun  # noqa: E402

LOCAL_USER_STORE_FILE = "local_users.json"


@pytest.fixture(scope="session")
def test_services(tmp_path_factory):
    """The HTTPS user, file and untrusted user services, one set per session."""
    run = ServiceRun(tmp_path_factory.mktemp("services"))
    yield run
    run.stop()


@pytest.fixture
def user_service(test_services, monkeypatch, tmp_path):
    """Points the module at the test services; the returned view lists only
    the requests made during this test."""
    monkeypatch.setenv("LXKIT2_AUTH_HOST", test_services.user_host)
    monkeypatch.setenv("LXKIT2_FILE_HOST", test_services.file_host)
    monkeypatch.setenv("LXKIT2_CA_FILE", test_services.ca_file)
    monkeypatch.setenv("LXKIT2_CLIENT_SECRET", test_services.client_secret)
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    return test_services.since_now()


@pytest.fixture
def local_user_store(monkeypatch, tmp_path):
    """No user service: logins use a local store in a fresh configuration
    directory. Returns the path of the store file."""
    for variable in ("LXKIT2_AUTH_HOST", "LXKIT2_CLIENT_SECRET", "LXKIT2_CA_FILE"):
        monkeypatch.delenv(variable, raising=False)
    monkeypatch.setenv("APPDATA", str(tmp_path))
    return tmp_path / "lxkit2" / "configs" / LOCAL_USER_STORE_FILE
