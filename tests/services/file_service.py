"""A stand-in for the file service that serves broker packages at /<broker id>.json."""
import urllib.parse

from . import catalog
from .recording import Reply

_PACKAGE_SUFFIX = ".json"


def answer(method, path, headers, body):
    name = urllib.parse.unquote(path.lstrip("/"))
    broker_id = name[: -len(_PACKAGE_SUFFIX)] if name.endswith(_PACKAGE_SUFFIX) else None
    if method == "GET" and broker_id == catalog.REDIRECTING_BROKER:
        page = b"<html><body>Moved to <a href=\"/9999.json\">/9999.json</a></body></html>"
        return Reply(302, page, "text/html", headers=[("Location", "/9999.json")])
    if method == "GET" and broker_id in catalog.BROKER_PACKAGES:
        status, package, content_type, delay = catalog.BROKER_PACKAGES[broker_id]
        return Reply(status, package, content_type, delay_seconds=delay)
    return Reply(404, catalog.NOT_FOUND_PAGE, "text/html")
