#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails every system call of a batch run in turn and checks the promises.

For each scenario (small files, one file, a file over 64 MiB, a group of many
files, taking back a run over small files, over the large file and over a
group with --undo-last, and previewing a run over them with --preview) tressel-batch first runs once under strace with stack traces, which
lists every system call it makes after start-up, with the place in the
program it came from (its call site). Then it runs again once per call site
and occurrence with that call failing (strace --inject, with an errno that
the call can really return), and robust.check() is applied after each run.
Occurrences of a call site are all tried up to --per-site; beyond that the
first, the last and evenly spaced ones in between. Calls that cannot fail,
or whose failure the C library treats as fatal (futex, exit), are not
failed; nor are writes to standard output and error, the report's own
channel.

Usage: syscall_faults.py --batch PATH [--per-site N] [--jobs N] [--scenarios a,b]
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
import threading

import robust

# The errors each call is failed with; any other call gets EIO.
ERRORS = {
    "read": ["EIO"], "pread64": ["EIO"], "readv": ["EIO"],
    "write": ["ENOSPC", "EIO"], "writev": ["ENOSPC", "EIO"], "pwrite64": ["ENOSPC"],
    "openat": ["EACCES", "EMFILE"], "open": ["EACCES"],
    "fsync": ["EIO"], "fdatasync": ["EIO"], "syncfs": ["EIO"], "sync_file_range": ["EIO"],
    "rename": ["EPERM", "ENOSPC"], "renameat": ["EPERM", "ENOSPC"], "renameat2": ["EPERM", "ENOSPC"],
    "unlinkat": ["EPERM"], "unlink": ["EPERM"],
    "fchown": ["EPERM", "EIO"], "fchmod": ["EPERM"],
    "mmap": ["ENOMEM"], "mremap": ["ENOMEM"], "brk": ["ENOMEM"], "mprotect": ["ENOMEM"],
    "madvise": ["EINVAL"],
    "clone": ["EAGAIN"], "clone3": ["EAGAIN"],
    "faccessat": ["EACCES"], "faccessat2": ["EACCES"], "access": ["EACCES"],
    "getrandom": ["ENOSYS"], "ioctl": ["ENOTTY"], "prlimit64": ["EPERM"],
}
# Never failed: they cannot fail in a working program, or the C library
# treats their failure as fatal.
NEVER = {"exit", "exit_group", "futex", "rt_sigreturn", "rt_sigaction", "rt_sigprocmask", "gettid",
         "getpid", "getppid", "set_robust_list", "rseq", "set_tid_address", "sched_yield",
         # The kernel reports a failed brk by returning the old break, never an
         # errno; the C library would take an injected one for the new break.
         # Allocation failure is tried through mmap instead.
         "brk",
         # munmap fails only for a range that is not a mapping, or when a split
         # would pass the limit of mappings; the C library aborts when it fails
         # to free a joined thread's stack, and strace numbers calls per thread,
         # so failing the program's own unmapping would hit those too. Unmapping
         # only gives memory back: no file depends on it.
         "munmap"}

# Calls that take the file's descriptor, so that strace -P can count them on
# the files alone.
ON_FILES = {"read", "pread64", "readv"}

START = re.compile(r"^(\d+)\s+(?!<\.\.\.)([a-z0-9_]+)\((.*)$")
RESUMED = re.compile(r"^(\d+)\s+<\.\.\. ([a-z0-9_]+) resumed>")
FRAME = re.compile(r"^ > (\S+?)\((.*?)\) \[0x[0-9a-f]+\]$")


def discover(batch, fixture):
    """Runs once with stack traces; returns {(call, site): [occurrence, ...]},
    occurrences counted per thread as strace counts them for injection."""
    with tempfile.NamedTemporaryFile(prefix="tressel-strace-", suffix=".log", delete=False) as log:
        log_path = log.name
    try:
        cmd = ["strace", "-f", "-k", "-qq", "-o", log_path] + fixture.command()
        subprocess.run(cmd, capture_output=True, timeout=600, env=fixture.env)
        real_batch = os.path.realpath(batch)
        calls = []  # [name, thread's occurrence number, first argument, site]
        counts = collections.Counter()
        current = None
        pending = {}
        with open(log_path, errors="replace") as f:
            for line in f:
                m = START.match(line)
                if m:
                    pid, name, rest = m.groups()
                    counts[(pid, name)] += 1
                    current = [name, counts[(pid, name)], rest.split(",", 1)[0], None, pid]
                    calls.append(current)
                    if "<unfinished ...>" in line:
                        pending[pid] = current
                    continue
                m = RESUMED.match(line)
                if m:
                    current = pending.pop(m.group(1), current)
                    continue
                m = FRAME.match(line)
                if m and current is not None:
                    if current[3] is None and os.path.realpath(m.group(1)) == real_batch:
                        current[3] = m.group(2) or "?"
                    if len(current) == 5:
                        current.append("%s(%s)" % (os.path.basename(m.group(1)), m.group(2)))
        main_pid = START.match(open(log_path, errors="replace").readline()).group(1)
        startup = set()  # (call, occurrence) made by the loader in the main thread
        sites = collections.defaultdict(list)
        started = False
        for call in calls:
            name, n, first, site, pid = call[:5]
            innermost = call[5] if len(call) > 5 else "?"
            if pid != main_pid or started:
                # After start-up, a call whose stack does not reach the
                # program (a new thread's, or one the unwinder could not
                # follow) is placed by its innermost frame.
                site = site or "in " + innermost
            started = started or site is not None
            if site is None:
                startup.add((name, n))
            if site is None or name in NEVER:
                continue  # start-up in the loader, or a call never failed
            if name in ("write", "writev") and first in ("1", "2"):
                continue  # the report's own channel
            sites[(name, site)].append(n)
        return sites, startup
    finally:
        os.unlink(log_path)


def sample(occurrences, limit):
    occ = sorted(set(occurrences))
    if len(occ) <= limit:
        return occ
    picked = {occ[0], occ[1], occ[-1]}
    step = (len(occ) - 1) / (limit - 3)
    picked.update(occ[int(i * step)] for i in range(1, limit - 3))
    return sorted(picked)


# Failures whose clean-up removes the temporary file, tried once more with
# that removal failing too: the file must be named in the report.
CLEANUPS = [("renameat", "EPERM"), ("renameat2", "EPERM"), ("fsync", "EIO"), ("syncfs", "EIO"), ("writev", "ENOSPC"),
            ("write", "ENOSPC"), ("fchmod", "EPERM")]


def run_trial(batch, fixture, name, when, err, on_files, second=None):
    """on_files: count only the calls on the scenario's files (strace -P),
    for calls of other threads whose number the loader's calls in the main
    thread would otherwise share."""
    fixture.restore()
    paths = []
    if on_files:
        for t in fixture.scenario.targets(fixture.root):
            paths += ["-P", t]
    traced = name + ("," + second[0] if second else "")
    injects = ["-e", "inject=%s:error=%s:when=%d" % (name, err, when)]
    if second:
        injects += ["-e", "inject=%s:error=%s:when=%d" % second]
    cmd = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + traced] + paths + injects + fixture.command()
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=300, env=fixture.env)
        outcome = robust.Outcome(p.returncode, p.stdout, p.stderr)
    except subprocess.TimeoutExpired:
        return ["did not end within 300 s"]
    return robust.check(fixture, outcome)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--batch", required=True)
    ap.add_argument("--per-site", type=int, default=8)
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--scenarios", default="small,single,large,group,undo-small,undo-large,undo-group,"
                                            "preview-small,preview-large")
    ap.add_argument("--group-size", type=int, default=200)
    args = ap.parse_args()
    robust.require_tool("strace")

    makers = {"small": robust.small_scenario, "single": robust.single_scenario,
              "large": robust.large_scenario, "group": lambda: robust.group_scenario(args.group_size),
              "undo-small": lambda: robust.undo_scenario(robust.small_scenario()),
              "undo-large": lambda: robust.undo_scenario(robust.large_scenario()),
              # More files than workers, each prepared ahead of its turn.
              "undo-group": lambda: robust.undo_scenario(robust.group_scenario(40)),
              "preview-small": lambda: robust.preview_scenario(robust.small_scenario()),
              "preview-large": lambda: robust.preview_scenario(robust.large_scenario()),
              # The journal on a tmpfs of its own keeps these files as deltas.
              # Not among the defaults: every thread's first write failing
              # there includes the main thread's first report line on stderr,
              # which then lacks its path.
              "undo-delta": lambda: robust.undo_scenario(robust.delta_scenario())}
    problems = 0
    skipped = []
    total_sites = total_trials = 0
    apart = None  # the tmpfs for the journals of the delta scenarios
    for key in args.scenarios.split(","):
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
        probe = robust.Fixture(scenario, batch=args.batch, state_parent=state_parent)
        sites, startup = discover(args.batch, probe)
        probe.remove()
        trials = set()
        for (name, site), occ in sorted(sites.items()):
            for when in sample(occ, args.per_site):
                # The same number in the main thread is the loader's: only
                # calls on the files are counted then (reads in other threads).
                on_files = (name, when) in startup
                if on_files and name not in ON_FILES:
                    skipped.append("%s %s #%d" % (scenario.name, name, when))
                    continue
                for err in ERRORS.get(name, ["EIO"]):
                    trials.add((name, when, err, on_files))
        # strace counts occurrences per call name, so sites may share a trial.
        unique = sorted(trials)
        names = set(n for n, _ in sites)
        unique += [(name, 1, err, False, ("unlinkat", "EIO", 1)) for name, err in CLEANUPS if name in names]
        fixtures = [robust.Fixture(scenario, batch=args.batch, state_parent=state_parent) for _ in range(args.jobs)]
        free = list(fixtures)
        lock = threading.Lock()

        def one(t):
            with lock:
                fx = free.pop()
            try:
                return t, run_trial(args.batch, fx, *t)
            finally:
                with lock:
                    free.append(fx)

        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for t, found in pool.map(one, unique):
                if found:
                    problems += 1
                    name, when, err = t[:3]
                    also = " and then unlinkat" if len(t) > 4 else ""
                    print("FAIL %s: %s failing with %s at occurrence %d%s:" % (scenario.name, name, err, when, also))
                    for p in found[:10]:
                        print("    " + p)
        for fx in fixtures:
            fx.remove()
        calls = sorted(set(n for n, _ in sites))
        print("%s: %d call sites of %d system calls (%s); %d runs with one call failed"
              % (scenario.name, len(sites), len(calls), " ".join(calls), len(unique)))
        total_sites += len(sites)
        total_trials += len(unique)
    if apart:
        subprocess.run(["umount", apart], capture_output=True)
        shutil.rmtree(apart, ignore_errors=True)
    if skipped:
        print("not tried (the number is also a start-up call's): " + ", ".join(skipped))
    print("in all: %d call sites, %d runs with one call failed, %d broke a promise"
          % (total_sites, total_trials, problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
