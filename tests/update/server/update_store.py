"""Update store of the account test server.

Keeps one published release and hands it out the way the account server does:

  publish_begin  {"code", "sha256", "size", "version"} -> {"public", "upload"}
  publish_chunk  {"data", "offset", "upload"}          -> {}
  publish_end    {"upload"}                            -> {}   (signs the manifest)
  update_info    {}                                    -> the signed manifest
                                                          {"version", "size", "sha256", "sig"}
  update_chunk   {"offset"}                            -> {"data": Base64 of the next bytes}

HANDLERS maps each operation to a method taking the request body; a handler returns the
reply's result members or raises UpdateError with the reply's "err" text. handle() turns that
into a reply object ({"ok": true, ...} or {"ok": false, "err": ...}); the account server adds
the request's "id".

Switches make the store misbehave: flip_byte (one byte of the download differs from the
signed release), extra (bytes sent beyond the signed size) and bad_base64 (chunks that are not
Base64).

Run alone, it serves requests as JSON lines on standard input and output (one request object
with "op" and the body's members per line), for tests of the update client:
  python3 update_store.py [--flip] [--extra N] [--bad-base64] [--chunk N] [--code C]
or prints a manifest signed with the test key:
  python3 update_store.py manifest <file> <version>
"""

import base64
import hashlib
import json
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

# SHA-256 of "nyro test release key"; test builds of nyro trust its public half
# (tests/update/support/test_key.h).
TEST_KEY_SEED = bytes.fromhex(
    "bfca1c585fd156d5ce25706a3dcab0167dbe5a54e9d9105225d9d9241e647a80")

PUBLISH_CHUNK_LIMIT = 150000 * 4 // 3 + 4


class UpdateError(Exception):
    """A refused request; the message is the reply's "err" text."""


def signed_text(version, size, sha256):
    return "nyro-update-v1|%s|%d|%s" % (version, size, sha256)


class UpdateStore:
    def __init__(self, seed=TEST_KEY_SEED, chunk_size=65536, publish_code="123456"):
        self.key = Ed25519PrivateKey.from_private_bytes(seed)
        self.chunk_size = chunk_size
        self.publish_code = publish_code
        self.flip_byte = False
        self.extra = 0
        self.bad_base64 = False
        self.release = None   # bytes of the published release
        self.manifest = None  # its signed manifest
        self.uploads = {}     # upload handle -> {"version", "sha256", "size", "data"}
        self.next_upload = 1
        self.HANDLERS = {
            "publish_begin": self.publish_begin,
            "publish_chunk": self.publish_chunk,
            "publish_end": self.publish_end,
            "update_info": self.update_info,
            "update_chunk": self.update_chunk,
        }

    def public_hex(self):
        raw = self.key.public_key().public_bytes(
            serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        return raw.hex()

    def sign_manifest(self, version, data):
        sha = hashlib.sha256(data).hexdigest()
        sig = self.key.sign(signed_text(version, len(data), sha).encode("utf-8"))
        return {"version": version, "size": len(data), "sha256": sha, "sig": sig.hex()}

    def handle(self, op, body):
        handler = self.HANDLERS.get(op)
        if handler is None:
            return {"ok": False, "err": "unknown operation"}
        try:
            result = handler(body)
        except UpdateError as refused:
            return {"ok": False, "err": str(refused)}
        reply = {"ok": True}
        reply.update(result)
        return reply

    # --- publishing ---

    def publish_begin(self, body):
        if body.get("code") != self.publish_code:
            raise UpdateError("wrong code")
        version, sha, size = body.get("version"), body.get("sha256"), body.get("size")
        if not isinstance(version, str) or not isinstance(sha, str) or \
                not isinstance(size, int) or isinstance(size, bool) or size < 0:
            raise UpdateError("bad release")
        handle = "upload-%d" % self.next_upload
        self.next_upload += 1
        self.uploads[handle] = {"version": version, "sha256": sha, "size": size,
                                "data": bytearray()}
        return {"public": self.public_hex(), "upload": handle}

    def _upload(self, body):
        upload = self.uploads.get(body.get("upload"))
        if upload is None:
            raise UpdateError("no such upload")
        return upload

    def publish_chunk(self, body):
        upload = self._upload(body)
        data = body.get("data")
        if not isinstance(data, str) or len(data) > PUBLISH_CHUNK_LIMIT:
            raise UpdateError("bad chunk")
        try:
            chunk = base64.b64decode(data, validate=True)
        except ValueError:
            raise UpdateError("bad chunk")
        if body.get("offset") != len(upload["data"]) or \
                len(upload["data"]) + len(chunk) > upload["size"]:
            raise UpdateError("bad chunk")
        upload["data"] += chunk
        return {}

    def publish_end(self, body):
        upload = self._upload(body)
        data = bytes(upload["data"])
        if len(data) != upload["size"] or hashlib.sha256(data).hexdigest() != upload["sha256"]:
            raise UpdateError("the upload does not match its digest")
        del self.uploads[body.get("upload")]
        self.release = data
        self.manifest = self.sign_manifest(upload["version"], data)
        return {}

    # --- downloading ---

    def update_info(self, body):
        if self.manifest is None:
            raise UpdateError("nothing published")
        return dict(self.manifest)

    def update_chunk(self, body):
        if self.release is None:
            raise UpdateError("nothing published")
        offset = body.get("offset")
        if not isinstance(offset, int) or isinstance(offset, bool) or offset < 0:
            raise UpdateError("bad offset")
        if self.bad_base64:
            return {"data": "!!!!"}
        served = bytearray(self.release)
        if self.flip_byte and served:
            served[len(served) // 2] ^= 0x01
        served += b"\x5a" * self.extra
        chunk = bytes(served[offset:offset + self.chunk_size])
        return {"data": base64.b64encode(chunk).decode("ascii")}


def serve_lines(store, lines, out):
    for line in lines:
        if not line.strip():
            continue
        try:
            request = json.loads(line)
        except ValueError:
            reply = {"ok": False, "err": "bad request"}
        else:
            op = request.pop("op", None) if isinstance(request, dict) else None
            reply = store.handle(op, request if isinstance(request, dict) else {})
        out.write(json.dumps(reply, sort_keys=True) + "\n")
        out.flush()


def main(argv):
    if len(argv) == 4 and argv[1] == "manifest":
        with open(argv[2], "rb") as release:
            print(json.dumps(UpdateStore().sign_manifest(argv[3], release.read()), sort_keys=True))
        return 0
    store = UpdateStore()
    args = argv[1:]
    while args:
        flag = args.pop(0)
        if flag == "--flip":
            store.flip_byte = True
        elif flag == "--bad-base64":
            store.bad_base64 = True
        elif flag == "--extra":
            store.extra = int(args.pop(0))
        elif flag == "--chunk":
            store.chunk_size = int(args.pop(0))
        elif flag == "--code":
            store.publish_code = args.pop(0)
        else:
            print("unknown flag " + flag, file=sys.stderr)
            return 2
    serve_lines(store, sys.stdin, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
