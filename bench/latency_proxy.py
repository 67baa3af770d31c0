#!/usr/bin/env python3
"""A loopback TCP proxy that delays every chunk by a fixed time each way and
counts round trips, for the latency benchmark.

    latency_proxy.py LISTEN_PORT TARGET_HOST TARGET_PORT DELAY_MS STATS_FILE

A round trip is counted each time the client sends after the server has
sent something since the client last did (the greeting's first answer
included): a pipelined window of commands is one round trip, a command that
waits for the previous answer is one more. After every connection the totals
so far are written to STATS_FILE as "connections N" and "round_trips N".
"""

import asyncio
import sys


class Stats:
    def __init__(self, path):
        self.path = path
        self.connections = 0
        self.round_trips = 0

    def save(self):
        with open(self.path + ".tmp", "w") as f:
            f.write("connections %d\nround_trips %d\n" % (self.connections, self.round_trips))
        import os
        os.replace(self.path + ".tmp", self.path)


async def pump(reader, writer, delay, on_chunk):
    """Forwards what reader gives, each chunk `delay` seconds later, in order."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        if not writer.is_closing():
            writer.write_eof() if writer.can_write_eof() else None

    task = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            on_chunk()
            queue.put_nowait((loop.time() + delay, data))
    finally:
        queue.put_nowait((0, None))
        try:
            await task
        except (ConnectionError, OSError):
            pass


async def main():
    listen_port, host, port, delay_ms, stats_path = sys.argv[1:6]
    delay = int(delay_ms) / 1000.0
    stats = Stats(stats_path)
    stats.save()

    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection(host, int(port))
        except OSError:
            client_writer.close()
            return
        stats.connections += 1
        # The server spoke since the client last sent.
        state = {"server_spoke": False}

        def from_client():
            if state["server_spoke"]:
                stats.round_trips += 1
                state["server_spoke"] = False

        def from_server():
            state["server_spoke"] = True

        try:
            await asyncio.gather(
                pump(client_reader, server_writer, delay, from_client),
                pump(server_reader, client_writer, delay, from_server),
                return_exceptions=True)
        finally:
            for w in (client_writer, server_writer):
                try:
                    w.close()
                except OSError:
                    pass
            stats.save()

    server = await asyncio.start_server(handle, "127.0.0.1", int(listen_port))
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
