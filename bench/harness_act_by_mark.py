#!/usr/bin/env python3
"""POST /v1/act by mark against the real diruzu executable, 30 runs over
Python's http.client, on the default virtual desktop.

Each run's time at the client is split with the timestamps of the pipeline
log (pipeline log on, millisecond resolution):
  inside = [engine pointer_action started -> engine target_matched]
           (app activation with its settle sleep, the perception pass and
           the mark lookup)
         + [workflow start -> engine action_attempt]
           (the runner's step with its mandated pauses, the settlement
           wait's polling and the post-action perception pass)
  rest   = client time - inside
           (connecting, framing, routing, decoding, events, the submission,
           encoding, sending; the mark lookup is counted inside, it is a scan
           of at most 160 targets)
Goal: rest at most 20 ms per request.

    taskset -c 2-7 ./scripts/with-test-session python3 bench/harness_act_by_mark.py [BUILD_DIR]

Needs the diruzu executable built (cmake --build build --target diruzu)."""

import datetime
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "app"))
from diruzu_process import DiruzuProcess  # noqa: E402

# Grounding reads the on-device detector's targets, which it keeps only
# while the user has switched accurate grounding on.
ACCURATE_GROUNDING = {"isAccurateGroundingEnabled": True}

RUNS = 30
GOAL_MS = 20.0


def instant(event):
    return datetime.datetime.strptime(event["timestamp"], "%Y-%m-%dT%H:%M:%S.%fZ")


def milliseconds(start, end):
    return (end - start).total_seconds() * 1000


def first(events, category, name, status=None):
    for event in events:
        if (event["category"], event["name"]) == (category, name) and status in (None, event["status"]):
            return event
    raise LookupError("no %s/%s %s event among %d" % (category, name, status or "", len(events)))


def events_of_the_request(diruzu, already):
    """The events recorded for the last request, once its response event is on disk."""
    deadline = time.monotonic() + 10
    while True:
        events = diruzu.log_events()[already:]
        if any(event["category"] == "harness" and event["name"] == "response" for event in events):
            return events
        if time.monotonic() > deadline:
            raise RuntimeError("the response event never reached the day file")
        time.sleep(0.05)


def act_once(diruzu):
    """(client ms, inside ms, answer) of one act on the mark of Notes' "New Note"."""
    status, grounded = diruzu.request("POST", "/v1/ground-target", {"query": "New Note", "app": "Notes"})
    if status != 200 or not grounded["ok"]:
        raise RuntimeError("grounding failed: %r" % grounded)
    time.sleep(0.2)  # lets the grounding's events reach the day file first
    already = len(diruzu.log_events())
    body = {"goal": "start a new note", "app": "Notes", "type": "click",
            "target_mark": grounded["target"]["targetMark"]}
    started = time.perf_counter()
    status, answer = diruzu.request("POST", "/v1/act", body)
    client = (time.perf_counter() - started) * 1000
    if status != 200 or answer.get("workflowOutcome", {}).get("status") != "completed":
        raise RuntimeError("the act did not run: %r" % answer)
    events = events_of_the_request(diruzu, already)
    inside = milliseconds(instant(first(events, "engine", "pointer_action", "started")),
                          instant(first(events, "engine", "target_matched"))) \
        + milliseconds(instant(first(events, "workflow", "start")),
                       instant(first(events, "engine", "action_attempt")))
    return client, inside, answer


def describe(name, values):
    ordered = sorted(values)
    return "%-7s mean %7.1f  median %7.1f  p90 %7.1f  min %7.1f  max %7.1f ms" % (
        name, statistics.mean(values), statistics.median(values), ordered[int(len(ordered) * 0.9) - 1],
        ordered[0], ordered[-1])


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    executable = os.path.join(build, "bin", "diruzu")
    if not os.access(executable, os.X_OK):
        sys.exit("%s is not built" % executable)
    diruzu = DiruzuProcess(executable, settings=ACCURATE_GROUNDING)
    try:
        act_once(diruzu)  # warm-up: Notes comes to the front, the note is cleared
        clients, insides, rests = [], [], []
        for run in range(RUNS):
            client, inside, _ = act_once(diruzu)
            clients.append(client)
            insides.append(inside)
            rests.append(client - inside)
            print("run %2d  client %7.1f  inside %7.1f  rest %5.1f ms"
                  % (run + 1, client, inside, client - inside))
    finally:
        diruzu.stop()
    print(describe("client", clients))
    print(describe("inside", insides))
    print(describe("rest", rests))
    worst = max(rests)
    verdict = "met" if worst <= GOAL_MS else "MISSED"
    print("goal: rest <= %.0f ms per request: %s (worst %.1f ms)" % (GOAL_MS, verdict, worst))
    return 0 if worst <= GOAL_MS else 1


if __name__ == "__main__":
    sys.exit(main())
