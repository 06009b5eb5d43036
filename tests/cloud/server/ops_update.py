"""Update distribution on the account test server: the update store of the update tests
(tests/update/server/update_store.py) answers "publish_begin", "publish_chunk", "publish_end",
"update_info" and "update_chunk" through the server's own request dispatch. No sign-in is
needed: publishing is guarded by the store's authenticator code, and any client may ask for the
published release.

Switches on the server's standard input, one a line, each answered with "ok":
  flip_byte on|off   one byte of the download differs from the signed release
  extra <n>          n bytes are sent beyond the signed size
  bad_base64 on|off  chunks carry text that is not Base64
"""

import importlib.util
import os

STORE_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                          "update", "server", "update_store.py")


def load_store_module():
    spec = importlib.util.spec_from_file_location("update_store", STORE_PATH)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def operation(store, op):
    """A handler of the server's table that hands the request's body to the store."""

    def handler(server, conn, message):
        body = {key: value for key, value in message.items() if key not in ("op", "id")}
        reply = store.handle(op, body)
        if reply.get("ok") is not True:
            raise server.Refused(reply.get("err", "failed"))
        return {key: value for key, value in reply.items() if key != "ok"}

    return handler


def register(server):
    store = load_store_module().UpdateStore()
    server.update_store = store
    for op in store.HANDLERS:
        server.ops[op] = operation(store, op)

    def switch(name):
        def command(server, rest):
            setattr(store, name, rest == "on")
        return command

    server.commands["flip_byte"] = switch("flip_byte")
    server.commands["bad_base64"] = switch("bad_base64")
    server.commands["extra"] = lambda server, rest: setattr(store, "extra", int(rest))
