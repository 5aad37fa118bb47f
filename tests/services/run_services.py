"""Starts the test services on ephemeral ports of 127.0.0.1 and prints, as one
JSON line, where they are:

    {"user_host": ..., "file_host": ..., "untrusted_user_host": ...,
     "ca_file": ..., "client_secret": ..., "records": {service: path}}

The untrusted user service presents a certificate of an authority that the
CA file does not hold. The services stop when standard input closes, so they
never outlive the test run that started them.

    python tests/services/run_services.py WORK_DIRECTORY
"""
import json
import pathlib
import sys
import uuid

# Run as a script, the package's parent folder is not on the path yet.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

from services import file_service  # noqa: E402
from services.certificates import make_server_identity  # noqa: E402
from services.recording import RecordingHttpsServer, RequestRecorder  # noqa: E402
from services.user_service import UserService  # noqa: E402


def main(work_directory):
    work_directory = pathlib.Path(work_directory)
    work_directory.mkdir(parents=True, exist_ok=True)
    trusted = make_server_identity(work_directory, "trusted")
    untrusted = make_server_identity(work_directory, "untrusted")
    client_secret = str(uuid.uuid4())

    def start(name, identity, answer_for):
        recorder = RequestRecorder(name, work_directory / f"{name}.requests.jsonl")
        server = RecordingHttpsServer(identity, recorder, None)
        server.answer = answer_for(server.host)
        server.start()
        return server

    servers = {
        "user": start("user", trusted, lambda host: UserService(host, client_secret).answer),
        "file": start("file", trusted, lambda host: file_service.answer),
        "untrusted_user": start("untrusted_user", untrusted, lambda host: UserService(host, client_secret).answer),
    }
    print(json.dumps({
        "user_host": servers["user"].host,
        "file_host": servers["file"].host,
        "untrusted_user_host": servers["untrusted_user"].host,
        "ca_file": str(trusted.ca_file),
        "client_secret": client_secret,
        "records": {name: str(server.recorder.path) for name, server in servers.items()},
    }), flush=True)
    sys.stdin.read()
    for server in servers.values():
        server.stop()


if __name__ == "__main__":
    main(sys.argv[1])
