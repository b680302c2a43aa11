#!/usr/bin/python3
"""WebSocket peer for the link tests.

Listens on 127.0.0.1 on a free port (printed as "PORT <n>"), plain or with
TLS. By path:
  /script  sends a fixed series of messages, then serves commands
  /reject  refuses the upgrade with 403
  /slow/<rate>/<total>  reads about <rate> bytes/s; once <total> bytes came,
           answers b"got <n> <sha256 hex>" for all it read
  /stall   never reads
  others   only serve commands
Commands are the client's binary messages: b"close" closes cleanly,
b"abort" drops the TCP connection without a close message (also
mid-flood), b"badtext"
sends a text frame that is not UTF-8, b"bigping" a ping frame longer than
125 bytes (both written raw, then the peer waits for the client's close),
b"flood" starts a stream of 64 KiB messages of b"F" that lasts until
b"stop", which the peer answers with b"got:" and the messages it received
meanwhile, joined by b"|"; anything else is echoed back unchanged.
"""
import argparse
import asyncio
import hashlib
import http
import ssl

import websockets


# Server frames are unmasked: FIN + opcode, length, payload.
RAW_FRAMES = {
    b"badtext": b"\x81\x02\xc3\x28",
    b"bigping": b"\x89\x7e\x00\x80" + b"p" * 128,
}


async def script(ws):
    await ws.send(b"\x00\x01\x02\xff")
    await ws.send("\u00e9")
    await ws.send("")
    await ws.send(["ab", "cd", "ef"])  # one text message in three frames
    await ws.send(b"")
    pong = await ws.ping()
    await asyncio.wait_for(pong, 5)
    await ws.send(b"end")


async def flood(ws):
    block = b"F" * 65536
    while True:
        await ws.send(block)


async def slow(ws, rate, total):
    loop = asyncio.get_running_loop()
    digest = hashlib.sha256()
    count = 0
    start = loop.time()
    async for msg in ws:
        digest.update(msg)
        count += len(msg)
        delay = start + count / rate - loop.time()
        if delay > 0:
            await asyncio.sleep(delay)
        if count >= total:
            await ws.send(b"got %d %s" % (count, digest.hexdigest().encode()))


async def handler(ws):
    if ws.path.startswith("/slow/"):
        rate, total = ws.path.split("/")[2:4]
        await slow(ws, int(rate), int(total))
        return
    if ws.path == "/stall":
        await ws.wait_closed()
        return
    if ws.path == "/script":
        await script(ws)
    flooding = None
    received = []
    async for msg in ws:
        if msg == b"flood":
            flooding = asyncio.ensure_future(flood(ws))
            continue
        if msg == b"stop" and flooding:
            flooding.cancel()
            flooding = None
            await ws.send(b"got:" + b"|".join(received))
            received = []
            continue
        if msg == b"abort":
            ws.transport.abort()
            return
        if flooding:
            received.append(msg)
            continue
        if msg == b"close":
            await ws.close()
            return
        if msg in RAW_FRAMES:
            ws.transport.write(RAW_FRAMES[msg])
            continue
        await ws.send(msg)


def refuse(path, headers):
    if path == "/reject":
        return http.HTTPStatus.FORBIDDEN, [], b"refused\n"
    return None


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context,
                                process_request=refuse) as server:
        port = server.sockets[0].getsockname()[1]
        print(f"PORT {port}", flush=True)
        await asyncio.Future()


asyncio.run(main())
