#!/usr/bin/env python3
"""The harness server reached from other processes: curl, http.client and raw
sockets against harness_test_server (its path is the first argument), which
serves a scripted engine on a free loopback port and prints its events."""

import http.client
import json
import socket
import subprocess
import sys
import threading
import time
import unittest

SERVER = None


class Server:
    def __init__(self, path):
        self.process = subprocess.Popen([path], stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.port = None
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            if line.startswith("port "):
                self.port = int(line.split()[1])
                break
        if self.port is None:
            self.process.kill()
            raise RuntimeError("the server printed no port: %r" % self.lines)
        self.lock = threading.Lock()
        threading.Thread(target=self._collect, daemon=True).start()

    def _collect(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def mark(self, settle=0.3):
        # Lets the lines of earlier requests arrive first.
        time.sleep(settle)
        with self.lock:
            return len(self.lines)

    def lines_since(self, mark, settle=0.3):
        time.sleep(settle)
        with self.lock:
            return self.lines[mark:]

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def connect():
    return socket.create_connection(("127.0.0.1", SERVER.port), timeout=5)


def read_all(sock):
    reply = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return reply
        reply += chunk


def status_of(reply):
    return int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/1.1 ") else None


def body_of(reply):
    return json.loads(reply.split(b"\r\n\r\n", 1)[1])


def curl(*arguments):
    """(exit code, HTTP status, body) of one curl call to the server."""
    result = subprocess.run(["curl", "-s", "-o", "-", "-w", "\n%{http_code}", *arguments],
                            capture_output=True, timeout=60)
    body, _, code = result.stdout.rpartition(b"\n")
    return result.returncode, int(code), body


class CurlChecks(unittest.TestCase):
    def url(self, path):
        return "http://127.0.0.1:%d%s" % (SERVER.port, path)

    def test_foreign_requests_are_refused_before_the_engine(self):
        cases = [
            (["-H", "Origin: https://evil.example"], 'Origin "https://evil.example" is not local'),
            (["-H", "Host: evil.example:19474"], 'Host header "evil.example:19474" is not local'),
            (["-H", "Sec-Fetch-Site: cross-site"],
             'Sec-Fetch-Site "cross-site" means a foreign web page sent this request'),
        ]
        for headers, message in cases:
            with self.subTest(headers=headers):
                mark = SERVER.mark()
                code, status, body = curl(*headers, "-H", "Content-Type: text/plain",
                                          "--data-binary", '{"goal":"click"}', self.url("/v1/act"))
                self.assertEqual((code, status), (0, 403))
                self.assertEqual(json.loads(body),
                                 {"ok": False, "reason": "untrusted_origin", "message": message})
                lines = SERVER.lines_since(mark)
                self.assertIn("event request refused", lines)
                self.assertFalse([line for line in lines if line.startswith(("engine", "caption"))
                                  or line.startswith("event response")], lines)

    def test_a_page_of_another_local_port_is_refused(self):
        mark = SERVER.mark()
        code, status, body = curl("-H", "Origin: http://127.0.0.1:8080", "-H", "Sec-Fetch-Site: same-site",
                                  "-H", "Content-Type: text/plain", "--data-binary", '{"goal":"click"}',
                                  self.url("/v1/workflow-plan"))
        self.assertEqual((code, status), (0, 403))
        self.assertEqual(json.loads(body)["message"], 'Origin "http://127.0.0.1:8080" is not local')
        self.assertFalse([line for line in SERVER.lines_since(mark) if line.startswith("engine")])

    def test_replies_carry_no_cors_header_and_long_heads_get_431(self):
        result = subprocess.run(["curl", "-s", "-i", self.url("/v1/health")], capture_output=True, timeout=30)
        head = result.stdout.split(b"\r\n\r\n", 1)[0].lower()
        self.assertTrue(head.startswith(b"http/1.1 200 ok"), head)
        self.assertNotIn(b"access-control", head)
        code, status, body = curl("-H", "X-Big: " + "a" * 70000, self.url("/v1/health"))
        self.assertEqual((code, status), (0, 431))
        self.assertEqual(json.loads(body)["reason"], "header_too_large")

    def test_answers_by_route_method_and_body(self):
        cases = [
            (["--data-binary", "{}", self.url("/v1/ground-target")], 400, "missing_target_query"),
            (["--data-binary", "", self.url("/v1/ground-target")], 400, "invalid_request"),
            ([self.url("/V1/observe")], 404, "not_found"),
            (["-X", "OPTIONS", self.url("/v1/health")], 404, "not_found"),
            (["--data-binary", "", self.url("/v1/capabilities")], 404, "not_found"),
            ([self.url("/v1/observe")], 200, None),
        ]
        for arguments, status, reason in cases:
            with self.subTest(arguments=arguments):
                code, got, body = curl(*arguments)
                self.assertEqual((code, got), (0, status))
                if reason:
                    self.assertEqual(json.loads(body)["reason"], reason)
        # HEAD is not served either; curl reads only the head.
        result = subprocess.run(["curl", "-s", "-I", self.url("/v1/health")], capture_output=True, timeout=30)
        self.assertTrue(result.stdout.startswith(b"HTTP/1.1 404 Not Found\r\n"), result.stdout)

    def test_request_size_limit(self):
        # Only Host and Content-Length go with the body, so the request's size
        # is known to the byte.
        bare = ["-H", "User-Agent:", "-H", "Accept:", "-H", "Content-Type:", "-H", "Expect:",
                "-X", "GET", "-w", "\n%{size_request} %{size_upload}"]
        for total, served in [(4194304, True), (4194305, False)]:
            with self.subTest(total=total):
                head = len("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 4100000\r\n\r\n"
                           % SERVER.port)
                body = b"x" * (total - head)
                mark = SERVER.mark()
                result = subprocess.run(["curl", "-s", "-o", "-", *bare, "--data-binary", "@-",
                                         self.url("/v1/health")],
                                        input=body, capture_output=True, timeout=60)
                output, _, sent = result.stdout.rpartition(b"\n")
                self.assertEqual([int(part) for part in sent.split()], [head, total - head])
                if served:
                    self.assertEqual(result.returncode, 0)
                    self.assertEqual(json.loads(output), {"ok": True, "service": "diruzu-harness"})
                else:
                    self.assertEqual(result.returncode, 52, "curl: empty reply from server")
                    self.assertEqual(output, b"")
                    self.assertFalse([line for line in SERVER.lines_since(mark)
                                      if line.startswith(("event request", "event response"))])


class SocketChecks(unittest.TestCase):
    def test_split_writes_with_pauses_make_one_request(self):
        with connect() as sock:
            for part in [b"GET /v1/he", b"alth HTTP/1.1\r", b"\nHost: 127.0.0.1\r\n", b"\r\n"]:
                sock.sendall(part)
                time.sleep(0.15)
            reply = read_all(sock)
        self.assertEqual(status_of(reply), 200)
        self.assertEqual(body_of(reply), {"ok": True, "service": "diruzu-harness"})

    def test_body_shorter_than_its_length_waits_for_the_rest(self):
        cases = [
            (b"GET /v1/health HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc", b"de", "service", "diruzu-harness"),
            (b"POST /v1/act HTTP/1.1\r\nContent-Length: 12\r\n\r\n{\"goal\":", b"\"w\"}", "goal", "w"),
        ]
        for start, rest, key, value in cases:
            with self.subTest(start=start), connect() as sock:
                sock.sendall(start)
                sock.settimeout(0.5)
                with self.assertRaises(socket.timeout):
                    sock.recv(1)
                sock.settimeout(5)
                sock.sendall(rest)
                reply = read_all(sock)
                self.assertEqual(status_of(reply), 200)
                self.assertEqual(body_of(reply)[key], value)

    def test_half_close_mid_head_routes_what_arrived(self):
        with connect() as sock:
            sock.sendall(b"GET /v1/hea")
            sock.shutdown(socket.SHUT_WR)
            reply = read_all(sock)
        self.assertEqual(status_of(reply), 404)
        self.assertEqual(body_of(reply), {"ok": False, "reason": "not_found"})

    def test_two_acts_in_flight_each_get_their_own_answer(self):
        slow = http.client.HTTPConnection("127.0.0.1", SERVER.port, timeout=10)
        fast = http.client.HTTPConnection("127.0.0.1", SERVER.port, timeout=10)
        slow.request("POST", "/v1/act", body=json.dumps({"goal": "slow one"}))
        fast.request("POST", "/v1/act", body=json.dumps({"goal": "fast two"}))
        fast_reply = fast.getresponse()
        self.assertEqual(json.loads(fast_reply.read())["goal"], "fast two")
        slow_reply = slow.getresponse()
        self.assertEqual(json.loads(slow_reply.read())["goal"], "slow one")
        self.assertEqual((fast_reply.status, slow_reply.status), (200, 200))
        slow.close()
        fast.close()

    def test_idle_connections_do_not_keep_health_from_answering(self):
        idle = [connect() for _ in range(200)]
        try:
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                started = time.monotonic()
                connection = http.client.HTTPConnection("127.0.0.1", SERVER.port, timeout=2)
                connection.request("GET", "/v1/health")
                reply = connection.getresponse()
                self.assertEqual((reply.status, json.loads(reply.read())),
                                 (200, {"ok": True, "service": "diruzu-harness"}))
                connection.close()
                time.sleep(max(0.0, 0.1 - (time.monotonic() - started)))
            # Still held open: the server has closed none of them.
            for sock in idle:
                sock.setblocking(False)
                with self.assertRaises(BlockingIOError):
                    sock.recv(1)
        finally:
            for sock in idle:
                sock.close()


if __name__ == "__main__":
    SERVER = Server(sys.argv.pop(1))
    try:
        unittest.main(verbosity=2)
    finally:
        SERVER.stop()
