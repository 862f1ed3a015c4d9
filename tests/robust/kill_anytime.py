#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Kills batch runs with SIGKILL at random moments and checks the promises.

Each scenario's run (a batch, --undo-last taking one back, or a --preview)
is timed once; then the run is started again and again
and killed after a random delay from 0 to a little past its whole length,
and robust.check() is applied (with interrupted=True: temporary files may be
left, under the documented name only). The seed is printed, so a failure can
be repeated with --seed.

Usage: kill_anytime.py --batch PATH [--seed N] [--jobs N]
                       [--kills small=200,large=60,group=100,undo-small=60,undo-group=30,redo-small=60,preview-group=30,undo-delta=60,redo-delta=40]
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import robust


def state(fixture):
    """How far the run got: 'none', 'some' or 'all' of the files rewritten."""
    done = sum(1 for rel, (old, new) in fixture.scenario.files.items()
               if new is not None and robust.read(fixture.path(rel)) == new)
    total = sum(1 for _, new in fixture.scenario.files.values() if new is not None)
    return "none" if done == 0 else "all" if done == total else "some"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--batch", required=True)
    ap.add_argument("--kills", default="small=200,large=60,group=100,undo-small=60,undo-group=30,redo-small=60,"
                                        "preview-group=30,undo-delta=60,redo-delta=40")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    print("seed %d" % seed)
    makers = {"small": robust.small_scenario, "large": robust.large_scenario,
              "group": lambda: robust.group_scenario(1000),
              "undo-small": lambda: robust.undo_scenario(robust.small_scenario()),
              "undo-group": lambda: robust.undo_scenario(robust.group_scenario(1000)),
              "redo-small": lambda: robust.redo_scenario(robust.small_scenario()),
              "preview-group": lambda: robust.preview_scenario(robust.group_scenario(1000)),
              # The journal on a tmpfs of its own keeps these files as deltas.
              "undo-delta": lambda: robust.undo_scenario(robust.delta_scenario()),
              "redo-delta": lambda: robust.redo_scenario(robust.delta_scenario())}
    problems = 0
    total = 0
    apart = None  # the tmpfs for the journals of the delta scenarios
    for item in args.kills.split(","):
        key, count = item.split("=")
        scenario = makers[key]()
        state_parent = None
        if key.endswith("-delta"):
            if apart is None:
                apart = tempfile.mkdtemp(prefix="tressel-journal-apart-")
                if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", apart],
                                                       capture_output=True).returncode != 0:
                    os.rmdir(apart)
                    apart = ""
            if not apart:
                print("%s: left out: a journal on another file system needs a tmpfs mounted (root)" % key)
                continue
            state_parent = apart
        began = time.monotonic()
        fixtures = [robust.Fixture(scenario, batch=args.batch, state_parent=state_parent) for _ in range(args.jobs)]
        # The length of a whole run, to spread the kills over.
        start = time.monotonic()
        subprocess.run(fixtures[0].command(), capture_output=True, env=fixtures[0].env)
        length = time.monotonic() - start
        rng = random.Random("%d-%s" % (seed, key))
        delays = [rng.uniform(0, length * 1.2) for _ in range(int(count))]
        free = list(fixtures)
        lock = threading.Lock()
        seen = {"none": 0, "some": 0, "all": 0}

        def one(delay):
            with lock:
                fx = free.pop()
            try:
                fx.restore()
                p = subprocess.Popen(fx.command(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=fx.env)
                time.sleep(delay)
                p.send_signal(signal.SIGKILL)
                p.wait()
                found = robust.check(fx, None, interrupted=True)
                with lock:
                    seen[state(fx)] += 1
                return delay, found
            finally:
                with lock:
                    free.append(fx)

        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for delay, found in pool.map(one, delays):
                if found:
                    problems += 1
                    print("FAIL %s: killed after %.4f s:" % (scenario.name, delay))
                    for p in found[:10]:
                        print("    " + p)
        for fx in fixtures:
            fx.remove()
        total += len(delays)
        print("%s: %d kills over a run of %.3f s; files rewritten when killed: none %d, some %d, all %d (%.0f s)"
              % (scenario.name, len(delays), length, seen["none"], seen["some"], seen["all"],
                 time.monotonic() - began))
    if apart:
        subprocess.run(["umount", apart], capture_output=True)
        shutil.rmtree(apart, ignore_errors=True)
    print("in all: %d kills, %d broke a promise" % (total, problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
