#!/usr/bin/env python3
"""An agent drives the real diruzu executable over its local harness, with
Python's http.client, on the default virtual desktop: it observes, grounds
Notes' "New Note" button, acts on its mark, reads the history, runs a long
task to the end and cancels another. The first argument is the built
executable."""

import os
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from diruzu_process import DiruzuProcess  # noqa: E402

# Grounding reads the on-device detector's targets, which it keeps only
# while the user has switched accurate grounding on.
ACCURATE_GROUNDING = {"isAccurateGroundingEnabled": True}

EXECUTABLE = None


class HarnessEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.diruzu = DiruzuProcess(EXECUTABLE, settings=ACCURATE_GROUNDING)

    @classmethod
    def tearDownClass(cls):
        cls.diruzu.stop()

    def request(self, method, path, body=None):
        status, answer = self.diruzu.request(method, path, body)
        self.assertEqual(status, 200, answer)
        return answer

    def target_labels(self):
        answer = self.request("GET", "/v1/targets")
        self.assertTrue(answer["ok"], answer)
        return [target["label"] for target in answer["targets"]]

    def wait_for_task(self, task_id, limit=60):
        deadline = time.monotonic() + limit
        while True:
            task = self.request("GET", "/v1/tasks/" + task_id)["task"]
            if task["status"] not in ("queued", "running") or time.monotonic() > deadline:
                return task
            time.sleep(0.1)

    def test_an_agent_makes_a_new_note_then_runs_and_cancels_tasks(self):
        self.assertEqual(self.request("GET", "/v1/health"), {"ok": True, "service": "diruzu-harness"})

        observed = self.request("GET", "/v1/observe")
        self.assertTrue(observed["ok"])
        self.assertEqual(observed["activeAppName"], "TextEdit")

        grounded = self.request("POST", "/v1/ground-target", {"query": "New Note", "app": "Notes"})
        self.assertTrue(grounded["ok"], grounded)
        self.assertEqual(grounded["activeAppName"], "Notes")
        self.assertEqual(grounded["target"]["label"], "New Note")
        self.assertIn("Milk, eggs, coffee", self.target_labels())

        acted = self.request("POST", "/v1/act", {"goal": "start a new note", "app": "Notes", "type": "click",
                                                 "target_mark": grounded["target"]["targetMark"],
                                                 "validate_state_change": True})
        self.assertTrue(acted["ok"], acted)
        self.assertEqual(acted["plannedStep"]["label"], "New Note")
        self.assertEqual(acted["workflowOutcome"]["status"], "completed")
        self.assertTrue(acted["validation"]["stateChanged"])
        self.assertIn("targetCount", acted)  # the compact answer unless asked for the targets
        self.assertNotIn("targets", acted)
        # The note body is empty: its text is gone from the screen.
        self.assertNotIn("Milk, eggs, coffee", self.target_labels())

        history = self.request("GET", "/v1/action-history")
        self.assertIn(acted["trace_id"], [attempt["trace_id"] for attempt in history["attempts"]])

        started = self.request("POST", "/v1/tasks", {
            "prompt": "note the milk", "app": "Notes", "trace_id": "trace_end_to_end",
            "steps": [{"type": "click", "label": "New Note", "settle_delay_ms": 200},
                      {"type": "type", "value": "Milk"}]})
        self.assertTrue(started["ok"], started)
        finished = self.wait_for_task(started["task"]["id"])
        self.assertEqual(finished["status"], "completed", finished)
        self.assertEqual(finished["completedStepCount"], 2)
        # The typed word is on screen (recognised with the caret beside it).
        labels = self.target_labels()
        self.assertTrue([label for label in labels if "milk" in label.lower()], labels)
        events = self.request("GET", "/v1/tasks/%s/events" % finished["id"])["events"]
        self.assertEqual([event["type"] for event in events],
                         ["created", "started", "step_started", "action_completed", "step_started",
                          "action_completed", "completed"])
        self.assertEqual({event["trace_id"] for event in events}, {"trace_end_to_end"})

        waiting = self.request("POST", "/v1/tasks", {
            "title": "wait a while", "app": "Notes",
            "steps": [{"type": "click", "label": "New Note", "settle_delay_ms": 30000},
                      {"type": "type", "value": "x"}]})
        self.assertTrue(waiting["ok"], waiting)
        cancelled = self.request("POST", "/v1/tasks/%s/cancel" % waiting["task"]["id"])
        self.assertTrue(cancelled["ok"], cancelled)
        self.assertEqual(cancelled["task"]["status"], "cancelled")
        listed = self.request("GET", "/v1/tasks")
        self.assertNotIn("activeTaskID", listed)
        self.assertEqual({task["id"]: task["status"] for task in listed["tasks"]},
                         {finished["id"]: "completed", waiting["task"]["id"]: "cancelled"})
        # The typed text of a step never reaches the output in the clear.
        self.assertFalse([line for line in self.diruzu.output() if "Milk\"" in line])


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    unittest.main(verbosity=2)
