#!/usr/bin/env python3
"""POST /v1/act clicks judged from the screen after them, against the real
diruzu executable, on the "honest" desktop: 21 clicks over Python's
http.client on the editor's Save, Save All and Save As… in turn, so that each
click writes another status line, each with validate_state_change. Prints the
median and p90 of the client's time per request and how many answers said
ok (every click changes the screen, so every answer should).
Goal: median at most 1000 ms.

    taskset -c 2-7 ./scripts/with-test-session python3 bench/harness_act_click_verdict.py [BUILD_DIR]

Needs the diruzu executable built (cmake --build build --target diruzu)."""

import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "app"))
from diruzu_process import DiruzuProcess  # noqa: E402

DESKTOP = os.path.join(ROOT, "tests", "fixtures", "desktops", "honest-desktop.json")
# The harness acts on the on-device detector's targets only while accurate
# grounding is on.
SETTINGS = {"isAccurateGroundingEnabled": True, "hasScreenContentPermission": True}
BUTTONS = ["Save", "Save All", "Save As…"]
RUNS = 21
GOAL_MS = 1000.0


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    executable = os.path.join(build, "bin", "diruzu")
    if not os.access(executable, os.X_OK):
        sys.exit("%s is not built" % executable)
    diruzu = DiruzuProcess(executable, arguments=("--desktop", DESKTOP), settings=SETTINGS)
    times, confirmed = [], 0
    try:
        diruzu.request("GET", "/v1/targets", timeout=300)  # the agent looks before it acts
        for run in range(RUNS):
            body = {"goal": "press a button", "app": "Editor", "type": "click",
                    "target_label": BUTTONS[run % len(BUTTONS)], "validate_state_change": True}
            started = time.perf_counter()
            status, answer = diruzu.request("POST", "/v1/act", body, timeout=300)
            elapsed = (time.perf_counter() - started) * 1000
            times.append(elapsed)
            confirmed += 1 if status == 200 and answer.get("ok") else 0
            print("run %2d  %7.1f ms  ok %s  reason %s" % (run + 1, elapsed, answer.get("ok"), answer.get("reason")))
    finally:
        diruzu.stop()
    ordered = sorted(times)
    median = statistics.median(times)
    print("click   median %7.1f  p90 %7.1f  min %7.1f  max %7.1f ms  ok %d of %d"
          % (median, ordered[int(len(ordered) * 0.9) - 1], ordered[0], ordered[-1], confirmed, len(times)))
    met = median <= GOAL_MS and confirmed == len(times)
    print("goal: median <= %.0f ms with every click confirmed: %s" % (GOAL_MS, "met" if met else "MISSED"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
