"""Throw-away certificate authorities and server certificates made with openssl.

Two authorities are made: the trusted one, whose bundle the tests hand to the
client, and a second one that nobody trusts, for a server the client must refuse.
Both server certificates name 127.0.0.1 and localhost.
"""
import pathlib
import subprocess
from dataclasses import dataclass

_DAYS = "2"
_KEY_OPTIONS = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
_SERVER_EXTENSIONS = (
    "basicConstraints=critical,CA:FALSE\n"
    "keyUsage=critical,digitalSignature\n"
    "extendedKeyUsage=serverAuth\n"
    "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
)


@dataclass(frozen=True)
class ServerIdentity:
    ca_file: pathlib.Path
    certificate_file: pathlib.Path
    key_file: pathlib.Path


def _openssl(*arguments):
    subprocess.run(["openssl", *arguments], check=True, capture_output=True)


def make_server_identity(directory, name):
    """A new authority `name` and a server certificate it signed, in `directory`."""
    directory = pathlib.Path(directory)
    ca_key, ca_file = directory / f"{name}-ca.key", directory / f"{name}-ca.pem"
    key_file, request_file = directory / f"{name}-server.key", directory / f"{name}-server.csr"
    certificate_file, extensions_file = directory / f"{name}-server.pem", directory / f"{name}-server.ext"
    _openssl("req", "-x509", *_KEY_OPTIONS, "-keyout", str(ca_key), "-out", str(ca_file), "-days", _DAYS,
             "-subj", f"/CN=lxkit2 test authority {name}",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    _openssl("req", "-new", *_KEY_OPTIONS, "-keyout", str(key_file), "-out", str(request_file),
             "-subj", "/CN=127.0.0.1")
    extensions_file.write_text(_SERVER_EXTENSIONS)
    _openssl("x509", "-req", "-in", str(request_file), "-CA", str(ca_file), "-CAkey", str(ca_key),
             "-CAcreateserial", "-out", str(certificate_file), "-days", _DAYS, "-extfile", str(extensions_file))
    return ServerIdentity(ca_file, certificate_file, key_file)
