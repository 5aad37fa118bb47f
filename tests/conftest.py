import pytest


@pytest.fixture(scope="session")
def lxkit2():
    import lxkit2 as module

    return module
