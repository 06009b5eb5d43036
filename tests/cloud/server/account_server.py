#!/usr/bin/python3
"""A small account server for tests: the handshake, sealed frames, the account operations the
client sends, and switches that make it misbehave on purpose.

Started as: account_server.py --key <64 hex digits of the static private key> [--port N]
            [--relay host:port]
It prints "ready <port> <static public key hex>" and then reads one command a line on standard
input, each answered with "ok" (see Server.command). It also prints lines about what happened
("request <op>", "held <approval id> <user>", "holding <n>", "connect <from> <to> <room>"), so
tests can wait for them.

Operations live in the table Server.ops (op name -> handler(server, conn, message) returning the
reply's members or raising Refused). Every module named ops_*.py beside this file is imported
and its register(server) can add operations of its own.
"""

import argparse
import glob
import importlib.util
import json
import os
import secrets
import socket
import struct
import sys
import threading
import time

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

MAX_FRAME = 262144
FIXED_CODE = "123456"  # the one authenticator code this server accepts
TOTP_SECRET = "JBSWY3DPEHPK3PXP"

out_lock = threading.Lock()


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def raw_public(key):
    return key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def compact(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


class Refused(Exception):
    pass


def nonce(counter):
    return struct.pack("<Q", counter) + b"\0\0\0\0"


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


class Conn:
    def __init__(self, server, sock):
        self.server = server
        self.sock = sock
        self.send_lock = threading.Lock()
        self.user = None
        self.device = None
        self.device_name = ""
        self.recv_counter = 0
        self.send_counter = 0
        self.last_frame = None

    def handshake(self, static_key):
        hello = recv_exact(self.sock, 36)
        if hello[:4] != b"NYR1":
            raise ConnectionError("bad hello")
        client_public = X25519PublicKey.from_public_bytes(hello[4:])
        ephemeral = X25519PrivateKey.generate()
        self.sock.sendall(raw_public(ephemeral))
        dh1 = static_key.exchange(client_public)
        dh2 = ephemeral.exchange(client_public)
        okm = HKDF(algorithm=hashes.SHA256(), length=64, salt=b"nyro-cloud-v1",
                   info=hello[4:] + raw_public(ephemeral)).derive(dh1 + dh2)
        self.c2s = ChaCha20Poly1305(okm[:32])
        self.s2c = ChaCha20Poly1305(okm[32:])

    def read(self):
        length = struct.unpack("<I", recv_exact(self.sock, 4))[0]
        if length > MAX_FRAME:
            raise ConnectionError("frame too large")
        body = recv_exact(self.sock, length)
        text = self.c2s.decrypt(nonce(self.recv_counter), body, None)
        self.recv_counter += 1
        return text

    def send_bytes(self, text):
        """Seals and sends one text, applying the one-shot faults."""
        faults = self.server.take_faults()
        with self.send_lock:
            body = bytearray(self.s2c.encrypt(nonce(self.send_counter), text, None))
            self.send_counter += 1
            if "flip" in faults:
                body[len(body) // 2] ^= 0x01
            frame = struct.pack("<I", len(body)) + bytes(body)
            try:
                self.sock.sendall(frame)
                if "replay" in faults:
                    self.sock.sendall(frame)
            except OSError:
                pass
            self.last_frame = frame

    def send(self, value):
        self.send_bytes(compact(value).encode())

    def send_raw_length(self, length):
        """A frame header announcing `length` bytes, followed by that many bytes."""
        with self.send_lock:
            try:
                self.sock.sendall(struct.pack("<I", length) + b"\0" * length)
            except OSError:
                pass

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class Server:
    def __init__(self, static_key, port, relay):
        self.static_key = static_key
        self.wrong_key = X25519PrivateKey.generate()
        self.use_wrong_key = False
        self.accept_delay = 0.0
        self.relay = relay
        self.port = port
        self.lock = threading.RLock()
        self.conns = []
        self.listener = None
        self.faults = set()
        self.holding = False
        self.held = []
        self.users = {}
        self.sessions = {}  # token -> (user, device id)
        self.approvals = {}  # approval id -> held sign-in
        self.ops = {}
        for name in ("ping", "resume", "login", "register", "approve", "state", "logout",
                     "friend_add", "friend_accept", "friend_remove", "totp_setup",
                     "totp_confirm", "totp_off", "connect", "device", "forget_device"):
            self.ops[name] = getattr(Server, "op_" + name)
        here = os.path.dirname(os.path.abspath(__file__))
        for path in sorted(glob.glob(os.path.join(here, "ops_*.py"))):
            spec = importlib.util.spec_from_file_location(os.path.basename(path)[:-3], path)
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            module.register(self)

    # --- listening -------------------------------------------------------------------------

    def listen(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen(16)
        self.port = listener.getsockname()[1]
        self.listener = listener
        threading.Thread(target=self.accept_loop, args=(listener,), daemon=True).start()

    def accept_loop(self, listener):
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            conn = Conn(self, sock)
            with self.lock:
                self.conns.append(conn)
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            time.sleep(self.accept_delay)
            wrong = self.use_wrong_key
            conn.handshake(self.wrong_key if wrong else self.static_key)
            say("connected")
            if wrong:
                # An impostor cannot open the client's frames; it can only send its own.
                conn.send({"ev": "changed"})
            while True:
                text = conn.read()
                message = json.loads(text)
                self.handle(conn, message)
        except Exception as error:  # the connection ends on any failure
            say("ended " + type(error).__name__)
        finally:
            with self.lock:
                if conn in self.conns:
                    self.conns.remove(conn)
            conn.close()

    def take_faults(self):
        with self.lock:
            faults, self.faults = self.faults, set()
        return faults

    def handle(self, conn, message):
        op = message.get("op")
        say("request %s" % op)
        reply = {"id": message.get("id")}
        try:
            handler = self.ops.get(op)
            if handler is None:
                raise Refused("unknown operation")
            with self.lock:
                members = handler(self, conn, message)
            reply.update(members or {})
            reply["ok"] = True
        except Refused as refused:
            reply["ok"] = False
            reply["err"] = str(refused)
        with self.lock:
            if self.holding:
                self.held.append((conn, reply))
                say("holding %d" % len(self.held))
                return
        conn.send(reply)

    # --- model helpers ---------------------------------------------------------------------

    def conns_of(self, user):
        return [c for c in self.conns if c.user == user]

    def push(self, user, event, skip=None):
        for c in self.conns_of(user):
            if c is not skip:
                c.send(event)

    def adopt(self, conn, user, device):
        account = self.users[user]
        record = account["devices"].setdefault(device["id"], {"name": "", "trusted": False})
        record["name"] = device.get("name", "")
        record["host"] = bool(device.get("host"))
        conn.user = user
        conn.device = device["id"]
        token = secrets.token_hex(16)
        self.sessions[token] = (user, device["id"])
        say("session %s %s" % (user, token))
        return token

    def need_user(self, conn):
        if conn.user is None:
            raise Refused("signed out")
        return self.users[conn.user]

    # --- operations ------------------------------------------------------------------------

    def op_ping(self, conn, message):
        return {}

    def op_resume(self, conn, message):
        session = self.sessions.get(message.get("token"))
        if session is None:
            raise Refused("signed out")
        conn.user, conn.device = session
        device = message.get("device") or {}
        record = self.users[conn.user]["devices"].get(conn.device)
        if record is not None and isinstance(device, dict):
            record["name"] = device.get("name", record["name"])
        return {}

    def op_register(self, conn, message):
        user, password = message.get("user", ""), message.get("pass", "")
        if not user:
            raise Refused("bad username")
        if not password:
            raise Refused("bad password")
        if user in self.users:
            raise Refused("username taken")
        recovery = secrets.token_hex(4).upper()
        self.users[user] = {"pass": password, "recovery": recovery, "devices": {},
                            "friends": set(), "incoming": set(), "outgoing": set(),
                            "totp": False}
        device = message.get("device") or {}
        token = self.adopt(conn, user, device)
        self.users[user]["devices"][device["id"]]["trusted"] = True
        return {"token": token, "recovery": recovery}

    def op_login(self, conn, message):
        user, password = message.get("user", ""), message.get("pass", "")
        account = self.users.get(user)
        if account is None:
            raise Refused("no such user")
        if account["pass"] != password:
            raise Refused("wrong username or password")
        device = message.get("device") or {}
        known = account["devices"].get(device.get("id"))
        if message.get("recovery"):
            if message["recovery"] != account["recovery"]:
                raise Refused("wrong recovery code")
            token = self.adopt(conn, user, device)
            account["devices"][device["id"]]["trusted"] = True
            return {"token": token}
        if message.get("totp"):
            if not account["totp"] or message["totp"] != FIXED_CODE:
                raise Refused("wrong authenticator code")
            return {"token": self.adopt(conn, user, device)}
        if known is not None and known.get("trusted"):
            return {"token": self.adopt(conn, user, device)}
        # Held until a trusted device of the account approves it, now or later.
        if not any(d["trusted"] for d in account["devices"].values()):
            if account["totp"]:
                return {"need_totp": True}
            raise Refused("no trusted device online")
        approval = secrets.token_hex(8)
        self.approvals[approval] = {"user": user, "conn": conn, "device": device}
        say("held %s %s" % (approval, user))
        for c in self.conns_of(user):
            if account["devices"].get(c.device, {}).get("trusted"):
                c.send({"ev": "approve", "device": device.get("name", "")})
        return {"pending": approval, "totp": account["totp"]}

    def op_approve(self, conn, message):
        account = self.need_user(conn)
        held = self.approvals.pop(message.get("approval"), None)
        if held is None or held["user"] != conn.user:
            raise Refused("no such approval")
        mode = message.get("mode")
        if mode == "deny":
            held["conn"].send({"ev": "denied"})
            return {}
        if mode not in ("once", "always"):
            raise Refused("unknown mode")
        device = held["device"]
        token = secrets.token_hex(16)
        self.sessions[token] = (held["user"], device["id"])
        say("session %s %s" % (held["user"], token))
        record = account["devices"].setdefault(device["id"], {"name": "", "trusted": False})
        record["name"] = device.get("name", "")
        record["trusted"] = record["trusted"] or mode == "always"
        held["conn"].send({"ev": "approved", "token": token, "remember": True})
        return {}

    def op_state(self, conn, message):
        account = self.need_user(conn)
        online_devices = {(c.user, c.device) for c in self.conns if c.user}
        devices = [{"id": i, "name": d["name"], "online": (conn.user, i) in online_devices,
                    "this": i == conn.device, "trusted": d["trusted"]}
                   for i, d in sorted(account["devices"].items())]
        friends = []
        for name in sorted(account["friends"]):
            theirs = [{"id": i, "name": d["name"], "online": (name, i) in online_devices}
                      for i, d in sorted(self.users[name]["devices"].items())]
            friends.append({"user": name, "online": any(d["online"] for d in theirs),
                            "devices": theirs})
        approvals = [{"approval": a, "device": h["device"].get("name", "")}
                     for a, h in sorted(self.approvals.items()) if h["user"] == conn.user]
        return {"user": conn.user, "devices": devices, "friends": friends,
                "incoming": sorted(account["incoming"]), "outgoing": sorted(account["outgoing"]),
                "totp": account["totp"], "approvals": approvals}

    def op_logout(self, conn, message):
        self.sessions.pop(message.get("token"), None)
        conn.user = None
        conn.device = None
        return {}

    def op_friend_add(self, conn, message):
        account = self.need_user(conn)
        other = message.get("user")
        if other not in self.users or other == conn.user:
            raise Refused("no such user")
        account["outgoing"].add(other)
        self.users[other]["incoming"].add(conn.user)
        self.push(other, {"ev": "changed"})
        return {}

    def op_friend_accept(self, conn, message):
        account = self.need_user(conn)
        other = message.get("user")
        if other not in account["incoming"]:
            raise Refused("no such request")
        account["incoming"].discard(other)
        self.users[other]["outgoing"].discard(conn.user)
        account["friends"].add(other)
        self.users[other]["friends"].add(conn.user)
        self.push(other, {"ev": "changed"})
        return {}

    def op_friend_remove(self, conn, message):
        account = self.need_user(conn)
        other = message.get("user")
        for key in ("friends", "incoming", "outgoing"):
            account[key].discard(other)
            if other in self.users:
                self.users[other][key].discard(conn.user)
        self.push(other, {"ev": "changed"})
        return {}

    def op_totp_setup(self, conn, message):
        self.need_user(conn)
        return {"secret": TOTP_SECRET,
                "uri": "otpauth://totp/NYRO:%s?secret=%s&issuer=NYRO" % (conn.user, TOTP_SECRET)}

    def op_totp_confirm(self, conn, message):
        account = self.need_user(conn)
        if message.get("code") != FIXED_CODE:
            raise Refused("wrong authenticator code")
        account["totp"] = True
        return {}

    def op_totp_off(self, conn, message):
        account = self.need_user(conn)
        if message.get("code") != FIXED_CODE:
            raise Refused("wrong authenticator code")
        account["totp"] = False
        return {}

    def op_connect(self, conn, message):
        account = self.need_user(conn)
        target = message.get("user")
        if target != conn.user and target not in account["friends"]:
            raise Refused("not a friend")
        wanted = message.get("device") or ""
        candidates = [c for c in self.conns_of(target) if c is not conn and c.device and
                      (not wanted or c.device == wanted)]
        if not candidates:
            raise Refused("that PC is offline")
        peer = candidates[0]
        room, secret = secrets.token_hex(16), secrets.token_hex(32)
        own = target == conn.user
        peer.send({"ev": "incoming", "room": room, "secret": secret, "relay": self.relay,
                   "from": conn.user, "own": own})
        say("connect %s %s %s" % (conn.user, target, room))
        name = self.users[target]["devices"][peer.device]["name"]
        return {"relay": self.relay, "secret": secret, "room": room, "name": name, "own": own}

    def op_device(self, conn, message):
        account = self.need_user(conn)
        record = account["devices"].get(conn.device)
        if record is not None:
            record["name"] = message.get("name", record["name"])
            record["host"] = bool(message.get("host"))
        return {}

    def op_forget_device(self, conn, message):
        account = self.need_user(conn)
        account["devices"].pop(message.get("device"), None)
        return {}

    # --- switches --------------------------------------------------------------------------

    def command(self, line):
        """wrongkey on|off; flip; replay (one-shot faults on the next frame sent); notjson;
        badutf8; pad <body length> (an event padded to that sealed length); rawlength <n> (a
        frame header of n and n zero bytes); hold; release (held replies go out in reverse
        order); kill (drop every connection); stop; start (listen again on the same port);
        event <json> (pushed to every connection); delay <seconds> (before each handshake);
        expire (every session token becomes unknown)."""
        word, _, rest = line.partition(" ")
        with self.lock:
            conns = list(self.conns)
        if word == "wrongkey":
            self.use_wrong_key = rest == "on"
        elif word in ("flip", "replay"):
            with self.lock:
                self.faults.add(word)
        elif word == "notjson":
            for c in conns:
                c.send_bytes(b"this is not JSON {")
        elif word == "badutf8":
            for c in conns:
                c.send_bytes(b'{"ev":"changed","x":"\xff\xfe"}')
        elif word == "pad":
            size = int(rest)
            text = compact({"ev": "padding", "x": ""})
            filler = size - 16 - len(text.encode())
            for c in conns:
                c.send_bytes(compact({"ev": "padding", "x": "a" * filler}).encode())
        elif word == "rawlength":
            for c in conns:
                c.send_raw_length(int(rest))
        elif word == "hold":
            with self.lock:
                self.holding = True
        elif word == "release":
            with self.lock:
                self.holding = False
                held, self.held = self.held, []
            for conn, reply in reversed(held):
                conn.send(reply)
        elif word == "delay":
            self.accept_delay = float(rest)
        elif word == "expire":
            with self.lock:
                self.sessions.clear()
        elif word == "kill":
            for c in conns:
                c.close()
        elif word == "stop":
            if self.listener is not None:
                try:  # wakes the accepting thread, which holds the socket open otherwise
                    self.listener.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.listener.close()
                self.listener = None
            for c in conns:
                c.close()
        elif word == "start":
            self.listen()
        elif word == "event":
            for c in conns:
                c.send(json.loads(rest))
        else:
            say("unknown command " + word)
            return
        say("ok")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--relay", default="127.0.0.1:47820")
    args = parser.parse_args()
    static_key = X25519PrivateKey.from_private_bytes(bytes.fromhex(args.key))
    server = Server(static_key, args.port, args.relay)
    server.listen()
    say("ready %d %s" % (server.port, raw_public(static_key).hex()))
    for line in sys.stdin:
        line = line.strip()
        if line:
            server.command(line)


if __name__ == "__main__":
    main()
