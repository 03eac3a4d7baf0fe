#!/usr/bin/env python3
"""GET /v1/health while 200 connections flood the harness server with
requests that never complete, and the server's memory meanwhile.

Two floods, 8 s each, from 4 separate processes of 50 connections, in
rounds: each connection of a round sends its bytes (in 64 KiB writes) until
the server closes it, and the next round opens once all of a round are
closed:
  headers  a 4 MB header block without its blank line;
  bodies   a complete header block declaring a 4194304-byte body, then
           4,000,000 bytes of it, and holds on (the server closes the oldest
           once all of them hold more than its budget; the last ones stay
           until the round's time is up).
One probe opens a new connection every 50 ms and times GET /v1/health from
connect to the end of the reply; the server's resident memory (VmRSS) is
sampled at the same pace and compared with its value at rest.
Goal: every probe under 50 ms, memory at most 100 MB above rest.

    taskset -c 2-7 python3 bench/harness_header_flood.py [BUILD_DIR]

Needs harness_test_server built (./scripts/build harness_test_server)."""

import multiprocessing
import os
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree

CONNECTIONS = 200
PROCESSES = 4
FLOOD_SECONDS = 8.0
PROBE_INTERVAL = 0.05
HEALTH_GOAL_MS = 50.0
MEMORY_GOAL_MB = 100.0
CHUNK = b"a" * 65536


def start_server(build):
    path = os.path.join(build, "bin", "harness_test_server")
    if not os.access(path, os.X_OK):
        sys.exit("%s is not built" % path)
    output = tempfile.TemporaryFile(mode="w+")
    process = subprocess.Popen([path], stdout=output, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        output.seek(0)
        for line in output:
            if line.startswith("port "):
                return process, int(line.split()[1]), output
        if process.poll() is not None:
            break
        time.sleep(0.05)
    process.kill()
    sys.exit("the server printed no port")


def resident_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def flood(port, kind, count, seconds):
    """Rounds of `count` connections sending what `kind` names, each until the
    server closes it; a new round starts once a round is closed, until time
    is up."""
    selector = selectors.DefaultSelector()
    end = time.monotonic() + seconds

    def open_one():
        sock = socket.socket()
        sock.setblocking(False)
        sock.connect_ex(("127.0.0.1", port))
        if kind == "headers":
            head = b"GET /v1/health HTTP/1.1\r\nX-Flood: "
        else:
            head = b"POST /v1/act HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n"
        state = {"sock": sock, "pending": head, "left": 4_000_000}
        selector.register(sock, selectors.EVENT_WRITE | selectors.EVENT_READ, state)

    rounds = 0
    while time.monotonic() < end:
        if not selector.get_map():
            rounds += 1
            for _ in range(count):
                open_one()
        for key, events in selector.select(timeout=0.1):
            state = key.data
            sock = state["sock"]
            closed = False
            if events & selectors.EVENT_READ:
                try:
                    closed = sock.recv(65536) == b""
                except OSError:
                    closed = True
            if not closed and events & selectors.EVENT_WRITE:
                if not state["pending"] and state["left"] > 0:
                    state["pending"] = CHUNK[: min(len(CHUNK), state["left"])]
                    state["left"] -= len(state["pending"])
                if state["pending"]:
                    try:
                        sent = sock.send(state["pending"])
                        state["pending"] = state["pending"][sent:]
                    except BlockingIOError:
                        pass
                    except OSError:
                        closed = True
                elif state["left"] == 0:
                    # All sent: only wait to be closed.
                    selector.modify(sock, selectors.EVENT_READ, state)
            if closed:
                selector.unregister(sock)
                sock.close()
    for key in list(selector.get_map().values()):
        key.fileobj.close()
    return rounds


def probe(port):
    """Milliseconds of one GET /v1/health on a new connection."""
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        reply = b""
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                break
            reply += chunk
    if b"diruzu-harness" not in reply:
        raise RuntimeError("unexpected reply: %r" % reply[:200])
    return (time.perf_counter() - start) * 1000.0


def measure(port, pid, kind, rest_mb):
    workers = [multiprocessing.Process(target=flood, args=(port, kind, CONNECTIONS // PROCESSES, FLOOD_SECONDS))
               for _ in range(PROCESSES)]
    for worker in workers:
        worker.start()
    times, peak = [], rest_mb
    end = time.monotonic() + FLOOD_SECONDS
    time.sleep(0.5)  # let the flood build up
    while time.monotonic() < end - 0.2:
        times.append(probe(port))
        peak = max(peak, resident_mb(pid))
        time.sleep(PROBE_INTERVAL)
    for worker in workers:
        worker.join()
    times.sort()
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    print("%-8s probes %3d  health median %.2f ms  p99 %.2f ms  max %.2f ms  memory peak %+.1f MB over rest"
          % (kind, len(times), statistics.median(times), p99, times[-1], peak - rest_mb))
    return times[-1] <= HEALTH_GOAL_MS and peak - rest_mb <= MEMORY_GOAL_MB


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    server, port, output = start_server(build)
    try:
        for _ in range(20):
            probe(port)
        rest_mb = resident_mb(server.pid)
        print("at rest: %.1f MB" % rest_mb)
        met = [measure(port, server.pid, kind, rest_mb) for kind in ("headers", "bodies")]
        print("goal (max under %.0f ms, memory under +%.0f MB): %s"
              % (HEALTH_GOAL_MS, MEMORY_GOAL_MB, "met" if all(met) else "NOT met"))
        return 0 if all(met) else 1
    finally:
        server.terminate()
        server.wait(10)
        output.close()


if __name__ == "__main__":
    sys.exit(main())
