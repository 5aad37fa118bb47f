import importlib
import re


def test_version_and_docstring(lxkit2):
    assert lxkit2.__version__ == "2.3.3"
    assert lxkit2.lxkit2.__version__ == "2.3.3"
    doc = lxkit2.lxkit2.__doc__
    assert ".. currentmodule:: lxkit2" in doc
    listed = re.findall(r"^    (\w+)$", doc, flags=re.M)
    assert listed == ["LxApi", "LxAuth", "LxAccount", "LxNz", "LxNzStock", "LxSim", "LxCtp",
                      "LxJees", "LxRohon", "LxYiDa", "TargetPosTask", "LxMarketMaker"]


def test_importing_again_returns_the_same_module(lxkit2):
    assert importlib.import_module("lxkit2.lxkit2") is lxkit2.lxkit2
    assert importlib.reload(lxkit2) is lxkit2
    assert lxkit2.__version__ == "2.3.3"


def test_mac_address_text(lxkit2):
    from lxkit2 import _utils

    mac = _utils.get_mac_address()
    assert isinstance(mac, str)
    assert re.fullmatch(r"[0-9a-f]{2}(:[0-9a-f]{2}){5}", mac)
