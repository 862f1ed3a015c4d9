#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Cuts the power after each system call of a batch run in turn.

The files live on powerfs (tests/robust/powerfs), which passes everything
through to a real directory and keeps apart what a power cut would leave:
only what fsync, fdatasync and the syncs of directories made durable. For
each system call the run makes, in order, a fresh copy of the scenario is
mounted, the run is killed as that call begins (strace --inject with
signal=KILL), the file system is unmounted, which cuts the power, and what
survived is checked with robust.check(): every file whole old or whole new,
temporary files only under the documented name. A last run goes to the end
before the cut: then every file it reported done must hold its new content.
This checks the order of the syncs and renames, not only that they happen.
The undo journal lives on the mount too; one scenario cuts the power while a
run is being taken back (--undo-last), the run itself made through the mount
first. Another does the same with the journal on another file system (off
the mount), so that undo copies the old content back instead of linking it;
two more with files that such a journal keeps as deltas, cutting the power
during the undo and during the redo that rebuild them.

Skips (exit 77) where FUSE cannot be used: no /dev/fuse, no fusermount3,
not root.

Usage: power_loss.py --batch PATH --powerfs PATH [--jobs N] [--scenarios small,single,group,undo-small,undo-apart,redo-small,undo-delta,redo-delta]
"""

import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import robust

CALL = re.compile(r"^(\d+)\s+(?!<\.\.\.)([a-z0-9_]+)\(")


class Mount:
    """A fresh copy of the scenario on powerfs; cut() unmounts it and
    returns the directory holding what survived."""

    def __init__(self, batch, powerfs, scenario):
        self.base = tempfile.mkdtemp(prefix="tressel-power-")
        backing = os.path.join(self.base, "backing")
        os.mkdir(backing)
        # The files and the undo journal (the fixture's state folder beside
        # them) both live on the mount, so the journal's syncs count too.
        self.fixture = robust.Fixture(scenario, parent=backing, batch=batch, make_run=False)
        self.mnt = os.path.join(self.base, "mnt")
        self.out = os.path.join(self.base, "survived")
        os.mkdir(self.mnt)
        self.daemon = subprocess.Popen([powerfs, backing, self.mnt, self.out],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not os.path.ismount(self.mnt):
            if self.daemon.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("powerfs did not mount: %s" % self.daemon.stderr.read().decode())
            time.sleep(0.005)
        name = os.path.basename(self.fixture.root)
        self.root = os.path.join(self.mnt, name)  # the files, as the runs see them
        self.survived = os.path.join(self.out, name)
        # A journal apart from the files, off the mount, holds copies of the
        # old content, which undo must copy back and sync file by file.
        state = os.path.join(self.base, "state-apart") if getattr(scenario, "journal_apart", False) \
            else os.path.join(self.mnt, name + "-state")
        self.env = robust.stream_env(dict(os.environ, XDG_STATE_HOME=state))
        # The run to take back (and its undo, to redo), through the mount, before the power can go.
        robust.prepare(scenario, batch, self.root, self.env)

    def cut(self):
        for _ in range(200):
            if subprocess.run(["fusermount3", "-u", self.mnt], capture_output=True).returncode == 0:
                break
            time.sleep(0.02)  # still busy with the killed run's last requests
        self.daemon.wait(timeout=30)
        return self.survived

    def remove(self):
        if os.path.ismount(self.mnt):
            subprocess.run(["fusermount3", "-u", "-z", self.mnt], capture_output=True)
        self.fixture.remove()
        shutil.rmtree(self.base, ignore_errors=True)


def command(batch, mount):
    return mount.fixture.scenario.command(batch, mount.root)


def count_calls(batch, powerfs, scenario):
    """The run's system calls in order, as (name, occurrence of that name)."""
    m = Mount(batch, powerfs, scenario)
    log = os.path.join(m.base, "strace.log")
    try:
        subprocess.run(["strace", "-f", "-qq", "-o", log] + command(batch, m), capture_output=True, timeout=300,
                       env=m.env)
        m.cut()
        counts = collections.Counter()
        calls = []
        main = None
        with open(log, errors="replace") as f:
            for line in f:
                c = CALL.match(line)
                if not c:
                    continue
                pid, name = c.groups()
                main = main or pid
                if pid != main:
                    continue  # other threads: their numbers would also hit the main thread's
                counts[name] += 1
                if name not in ("exit_group", "exit"):
                    calls.append((name, counts[name]))
        return calls
    finally:
        m.remove()


def cut_at(batch, powerfs, scenario, call):
    """Kills the run as `call` begins (None: lets it finish), cuts the power
    and checks what survived."""
    m = Mount(batch, powerfs, scenario)
    try:
        if call is None:
            p = subprocess.run(command(batch, m), capture_output=True, timeout=300, env=m.env)
            outcome = robust.Outcome(p.returncode, p.stdout, p.stderr)
        else:
            name, when = call
            subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + name,
                            "-e", "inject=%s:signal=KILL:when=%d" % (name, when)] + command(batch, m),
                           capture_output=True, timeout=300, env=m.env)
            outcome = None
        survived = m.cut()
        return robust.check(m.fixture, outcome, interrupted=call is not None, root=survived, listed_root=m.root)
    finally:
        m.remove()


def undo_apart_scenario():
    s = robust.undo_scenario(robust.group_scenario(6, dirs=2))
    s.name = "undo-apart"
    s.journal_apart = True
    return s


def delta_scenario(redo):
    """Undo (or redo) from deltas: the journal off the mount keeps only the
    replaced ranges, and the other content is rebuilt from the file at the
    path and the delta."""
    run = robust.delta_scenario()
    s = robust.redo_scenario(run) if redo else robust.undo_scenario(run)
    s.name = "redo-delta" if redo else "undo-delta"
    s.journal_apart = True
    return s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--batch", required=True)
    ap.add_argument("--powerfs", required=True)
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--scenarios", default="small,single,group,undo-small,undo-apart,redo-small,undo-delta,redo-delta")
    args = ap.parse_args()
    why = None
    if not os.path.exists("/dev/fuse"):
        why = "/dev/fuse is missing"
    elif shutil.which("fusermount3") is None:
        why = "fusermount3 is not installed (scripts/install-deps installs fuse3)"
    elif os.geteuid() != 0:
        why = "mounting the test file system needs root"
    if why:
        print("SKIP: " + why)
        return robust.SKIP
    robust.require_tool("strace")

    makers = {"small": robust.small_scenario, "single": robust.single_scenario,
              "group": lambda: robust.group_scenario(30, dirs=2),
              "undo-small": lambda: robust.undo_scenario(robust.small_scenario()),
              "undo-apart": undo_apart_scenario,
              "redo-small": lambda: robust.redo_scenario(robust.small_scenario()),
              "undo-delta": lambda: delta_scenario(False),
              "redo-delta": lambda: delta_scenario(True)}
    problems = 0
    total = 0
    for key in args.scenarios.split(","):
        scenario = makers[key]()
        calls = count_calls(args.batch, args.powerfs, scenario) + [None]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = pool.map(lambda c: (c, cut_at(args.batch, args.powerfs, scenario, c)), calls)
            for call, found in results:
                if found:
                    problems += 1
                    when = "after the run" if call is None else "as %s #%d began" % call
                    print("FAIL %s: power cut %s:" % (scenario.name, when))
                    for p in found[:10]:
                        print("    " + p)
        total += len(calls)
        print("%s: %d power cuts (one before each system call of the run, one after it)" % (scenario.name, len(calls)))
    print("in all: %d power cuts, %d broke a promise" % (total, problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
