#!/usr/bin/env python3
"""An independent cTrader Open API peer for cross-checks: Python's standard
library only (socket, ssl, hashlib), its own WebSocket framing, serving the
same fixture account as the C++ stand-in. Prints "listening ws(s)://127.0.0.1:P"
and serves until SIGTERM.

    peer.py FIXTURE [--cert PEM --key PEM]
"""
import base64
import hashlib
import json
import signal
import socket
import ssl
import struct
import sys
import threading

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_message(conn):
    """(opcode, payload) of the next complete message; control frames as they come."""
    parts, first_op = [], None
    while True:
        b0, b1 = recv_exact(conn, 2)
        fin, op = b0 & 0x80, b0 & 0x0F
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", recv_exact(conn, 2))[0]
        elif n == 127:
            n = struct.unpack(">Q", recv_exact(conn, 8))[0]
        mask = recv_exact(conn, 4) if b1 & 0x80 else b"\0\0\0\0"
        raw = recv_exact(conn, n)
        payload = bytes(c ^ mask[i % 4] for i, c in enumerate(raw))
        if op >= 8:
            return op, payload
        if first_op is None:
            first_op = op
        parts.append(payload)
        if fin:
            return first_op, b"".join(parts)


def send_message(conn, op, payload):
    head = bytes([0x80 | op])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    conn.sendall(head + payload)


def integer(v):
    if isinstance(v, bool) or v is None:
        return None
    try:
        return int(v)
    except (TypeError, ValueError):
        return None


class Account:
    def __init__(self, data):
        self.d = data

    def window(self, key, time_of, req, paged):
        lo, hi = integer(req.get("fromTimestamp")), integer(req.get("toTimestamp"))
        rows = [r for r in self.d.get(key, []) if time_of(r) is not None and lo <= time_of(r) < hi]
        rows.sort(key=time_of)
        size = max(int(self.d.get("pageSize", 1000)), 1)
        out = {key: rows[:size] if paged else rows}
        if paged:
            out["hasMore"] = len(rows) > size
        return out

    def answer(self, ptype, p):
        d = self.d
        ids = {integer(a.get("ctidTraderAccountId")) for a in d.get("ctidTraderAccount", [])}
        if ptype == 2100:
            ok = p.get("clientId") == d.get("clientId") and p.get("clientSecret") == d.get("clientSecret")
            return (2101, {}) if ok else (2142, {"errorCode": "CH_CLIENT_AUTH_FAILURE"})
        if ptype == 2149:
            if p.get("accessToken") != d.get("accessToken"):
                return 2142, {"errorCode": "CH_ACCESS_TOKEN_INVALID"}
            out = {"accessToken": p["accessToken"], "ctidTraderAccount": d.get("ctidTraderAccount", [])}
            if "permissionScope" in d:
                out["permissionScope"] = d["permissionScope"]
            return 2150, out
        if integer(p.get("ctidTraderAccountId")) not in ids:
            return 2142, {"errorCode": "CH_CTID_TRADER_ACCOUNT_NOT_FOUND"}
        if ptype == 2102:
            if p.get("accessToken") != d.get("accessToken"):
                return 2142, {"errorCode": "CH_ACCESS_TOKEN_INVALID"}
            return 2103, {"ctidTraderAccountId": p["ctidTraderAccountId"]}
        if ptype == 2121:
            return 2122, {"ctidTraderAccountId": p["ctidTraderAccountId"], "trader": d.get("trader", {})}
        if ptype == 2112:
            return 2113, {"asset": d.get("asset", [])}
        if ptype == 2114:
            out = {"symbol": d.get("symbol", [])}
            if p.get("includeArchivedSymbols") is True:
                out["archivedSymbol"] = d.get("archivedSymbol", [])
            return 2115, out
        if ptype == 2116:
            wanted = {integer(i) for i in p.get("symbolId", [])}
            return 2117, {"symbol": [s for s in d.get("details", []) if integer(s.get("symbolId")) in wanted]}
        if ptype == 2133:
            return 2134, self.window("deal", lambda r: integer(r.get("executionTimestamp")), p, True)
        if ptype == 2175:
            def order_time(r):
                t = integer(r.get("utcLastUpdateTimestamp"))
                return t if t is not None else integer((r.get("tradeData") or {}).get("openTimestamp"))
            return 2176, self.window("order", order_time, p, True)
        if ptype == 2143:
            return 2144, self.window("depositWithdraw", lambda r: integer(r.get("changeBalanceTimestamp")), p, False)
        if ptype == 2124:
            return 2125, {"position": d.get("position", [])}
        if ptype == 2187:
            return 2188, {"moneyDigits": d.get("pnlMoneyDigits", 2), "positionUnrealizedPnL": d.get("positionUnrealizedPnL", [])}
        if ptype == 2137:
            bars = d.get("trendbar", {}).get(str(integer(p.get("symbolId"))), [])
            lo, hi = integer(p.get("fromTimestamp")), integer(p.get("toTimestamp"))
            return 2138, {"trendbar": [b for b in bars if lo <= integer(b["utcTimestampInMinutes"]) * 60000 < hi]}
        return 2142, {"errorCode": "UNSUPPORTED_MESSAGE"}


def serve(conn, account):
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                return
            request += chunk
        key = ""
        for line in request.decode("latin-1").split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "sec-websocket-key":
                key = value.strip()
        accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode())
        while True:
            op, payload = read_message(conn)
            if op == 8:
                send_message(conn, 8, b"")
                return
            if op == 9:
                send_message(conn, 10, payload)
                continue
            if op != 1:
                continue
            frame = json.loads(payload)
            ptype = integer(frame.get("payloadType"))
            if ptype == 51:
                continue
            rtype, body = account.answer(ptype, frame.get("payload") or {})
            out = {"payloadType": rtype, "payload": body}
            if "clientMsgId" in frame:
                out["clientMsgId"] = frame["clientMsgId"]
            send_message(conn, 1, json.dumps(out, separators=(",", ":")).encode())
    except (EOFError, OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    account = Account(json.load(open(args[0])))
    tls = None
    if "--cert" in args and "--key" in args:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args[args.index("--cert") + 1], args[args.index("--key") + 1])
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"listening {'wss' if tls else 'ws'}://127.0.0.1:{server.getsockname()[1]}", flush=True)
    while True:
        conn, _ = server.accept()
        if tls:
            try:
                conn = tls.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                conn.close()
                continue
        threading.Thread(target=serve, args=(conn, account), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
