# SPDX-License-Identifier: Apache-2.0
"""Shared fixtures and checks for the whole-program robustness tests.

Each test runs tressel-batch over a scenario's files while something goes
wrong (a failing system call, a kill, a power cut) and then checks what the
program promises whatever happens:

- every listed file holds either its whole old or its whole new content,
  with its permission bits;
- a file left old was reported as failed, and a file not reported as failed
  (when the run got as far as reporting) holds its new content;
- a file with nothing to replace keeps its bytes, inode and times;
- no temporary file is left behind, except after a kill or power cut, and
  then only under the documented name (.NAME.tressel-XXXXXX), or where the
  report says it could not be removed;
- the program ends with a status of its own (0 or 1), never by a signal.
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

MIB = 1 << 20

# The exit status of a test that cannot run here (CTest's SKIP_RETURN_CODE).
SKIP = 77

# The window the runs read, search and write large files in, made small
# (TRESSEL_STREAM_WINDOW) so that every scenario has a file larger than it.
STREAM_WINDOW = 16 * 1024


def stream_env(env):
    """`env` with the small window set."""
    return dict(env, TRESSEL_STREAM_WINDOW=str(STREAM_WINDOW))


def windowed_file():
    """A file larger than the window, with matches across its edges: (old, new)."""
    size = 3 * STREAM_WINDOW + 5
    content = bytearray(b"a line of text\n" * (size // 15 + 1))[:size]
    w = STREAM_WINDOW
    for at in (0, w - 1, w + 7, 2 * w - 2, 2 * w + 1, size - 3):
        content[at:at + 3] = b"cat"
    old = bytes(content)
    return old, replaced(old)

TEMP_NAME = re.compile(r"^\.(.*)\.tressel-[A-Za-z0-9]{6}$")


class Scenario:
    """A set of files and the batch run over them.

    files: relative path -> (old bytes, new bytes); new is None for a file in
    which nothing is replaced. args: tressel-batch's arguments before the
    file names. owners: relative path -> (uid, gid) given to the file.
    """

    def __init__(self, name, files, args, modes=None, owners=None):
        self.name = name
        self.files = files
        self.args = args
        self.modes = modes or {}
        self.owners = owners or {}
        # For a scenario that takes a run back: the run made before each try.
        self.undoes = None
        # For a scenario that applies an undone run again: `undoes` is the
        # run, made and undone before each try.
        self.redo = False
        # A preview of the run: nothing may be written.
        self.preview = False

    def targets(self, root):
        return [os.path.join(root, p) for p in self.files]

    def command(self, batch, root):
        if self.undoes is not None:
            return [batch, "--redo-last" if self.redo else "--undo-last"]
        return [batch] + (["--preview"] if self.preview else []) + self.args + ["--", "cat", "dog"] + self.targets(root)


def preview_scenario(run):
    """Previewing `run`: every file must keep its bytes, inode and times."""
    s = Scenario("preview-" + run.name, {rel: (old, None) for rel, (old, _) in run.files.items()}, run.args,
                 run.modes, run.owners)
    s.preview = True
    return s


def undo_scenario(run):
    """Taking back `run`: before each try the run is made (without faults),
    then --undo-last is what is tried; the old content is the run's new one
    and the restored content the run's old one."""
    files = {rel: (old if new is None else new, None if new is None else old)
             for rel, (old, new) in run.files.items()}
    s = Scenario("undo-" + run.name, files, [], run.modes, run.owners)
    s.undoes = run
    return s


def redo_scenario(run):
    """Applying `run` again after its undo: before each try the run is made
    and undone (without faults), then --redo-last is what is tried; old and
    new content are the run's own."""
    s = Scenario("redo-" + run.name, dict(run.files), [], run.modes, run.owners)
    s.undoes = run
    s.redo = True
    return s


def prepare(scenario, batch, root, env):
    """Makes what a scenario takes back or applies again: its run, and for
    a redo the run's undo."""
    run = scenario.undoes
    if run is None:
        return
    commands = [run.command(batch, root)] + ([[batch, "--undo-last"]] if scenario.redo else [])
    for command in commands:
        p = subprocess.run(command, capture_output=True, env=env)
        if p.returncode != 0:
            raise RuntimeError("%s failed: %s" % (command[1], p.stderr.decode()))


def replaced(text, find=b"cat", replacement=b"dog"):
    return text.replace(find, replacement)


def small_scenario():
    files = {
        "a.txt": (b"one cat\n", b"one dog\n"),
        "sub/b.txt": (b"cat cat\r\ncat\r\n", b"dog dog\r\ndog\r\n"),
        "untouched.txt": (b"no animal here\n", None),
        "owned.txt": (b"a cat owned by someone else\n", b"a dog owned by someone else\n"),
        "sub/mode.txt": (b"\x00cat\xffcat", b"\x00dog\xffdog"),
        "sub/windowed.txt": windowed_file(),
    }
    return Scenario("small", files, ["--limit", "1000"], modes={"sub/mode.txt": 0o640},
                    owners={"owned.txt": (1234, 5678)})


def single_scenario():
    return Scenario("single", {"only.txt": windowed_file(),
                               "untouched.txt": (b"nothing\n", None)}, ["--limit", "1000"])


def large_scenario(size=65 * MIB + 5):
    """One file past the size from which reads run in parallel and writes go
    in chunks, with matches on and around the piece boundaries."""
    content = bytearray(b"x" * size)
    for at in (0, 16 * MIB - 1, 32 * MIB - 2, 32 * MIB + 1, 64 * MIB - 1, size - 3):
        content[at:at + 3] = b"cat"
    old = bytes(content)
    return Scenario("large", {"large.txt": (old, replaced(old)), "untouched.txt": (b"none\n", None)},
                    ["--limit", "1000"])


def group_scenario(count=1000, dirs=4):
    files = {}
    for i in range(count):
        old = b"file %d: a cat and a cat\n" % i
        files["d%d/f%04d.txt" % (i % dirs, i)] = (old, replaced(old))
    files["d0/untouched.txt"] = (b"no match\n", None)
    files["d%d/windowed.txt" % (1 % dirs)] = windowed_file()
    return Scenario("group%d" % count, files, ["--limit", "1000"])


def delta_scenario():
    """Files whose old content a journal on another file system keeps as the
    delta of the replacements (few matches in files far larger than them),
    read whole and edited in windows; and one small file copied."""
    def sparse(size, at):
        content = bytearray((b"some text without the word\n" * (size // 27 + 1))[:size])
        for a in at:
            content[a:a + 3] = b"cat"
        return bytes(content)
    files = {
        "a.txt": sparse(6000, (0, 2999, 5997)),
        "sub/b.txt": sparse(20000, (10000,)),
        "sub/windowed.txt": windowed_file()[0],
        "tiny.txt": b"a cat\n",  # too small for a delta: copied
        "untouched.txt": (b"no animal here\n" * 100),
    }
    return Scenario("delta", {rel: (old, None if rel == "untouched.txt" else replaced(old))
                              for rel, old in files.items()}, ["--limit", "1000"])


class Fixture:
    """A directory holding a scenario's files, restored between runs."""

    def __init__(self, scenario, parent=None, batch=None, make_run=True, state_parent=None):
        self.scenario = scenario
        self.batch = batch  # needed to make the run an undo scenario takes back
        self.root = tempfile.mkdtemp(prefix="tressel-%s-" % scenario.name, dir=parent)
        # The undo journal of the runs here, apart from the user's and from
        # other fixtures', outside the directory that is checked (under
        # `state_parent` when given: another file system, say).
        self.state = self.root + "-state" if state_parent is None else \
            os.path.join(state_parent, os.path.basename(self.root) + "-state")
        self.env = stream_env(dict(os.environ, XDG_STATE_HOME=self.state))
        self.untouched_stat = {}
        for rel, (old, new) in self._start().items():
            self._write(rel, old)
        for rel, (old, new) in scenario.files.items():
            if new is None:
                st = os.lstat(self.path(rel))
                self.untouched_stat[rel] = (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
        if make_run:
            self._make_run()

    def _start(self):
        """What the files hold before each try: for an undo scenario, what
        its run starts from."""
        return (self.scenario.undoes or self.scenario).files

    def _make_run(self):
        prepare(self.scenario, self.batch, self.root, self.env)

    def command(self):
        return self.scenario.command(self.batch, self.root)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def _write(self, rel, content):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(content)
        os.chmod(p, self.scenario.modes.get(rel, 0o644))
        if rel in self.scenario.owners and os.geteuid() == 0:
            os.chown(p, *self.scenario.owners[rel])
            os.chmod(p, self.scenario.modes.get(rel, 0o644))

    def restore(self):
        """Puts every rewritten file back to its old content, removes
        temporary files and empties the journal (so that every try makes the
        same calls); files with nothing to replace are never rewritten. For
        an undo scenario, then makes the run to take back again."""
        for dirpath, _, names in os.walk(self.root):
            for n in names:
                if TEMP_NAME.match(n):
                    os.unlink(os.path.join(dirpath, n))
        shutil.rmtree(self.state, ignore_errors=True)
        for rel, (old, new) in self._start().items():
            if new is None:
                continue
            if read(self.path(rel)) != old or \
                    stat.S_IMODE(os.lstat(self.path(rel)).st_mode) != self.scenario.modes.get(rel, 0o644):
                self._write(rel, old)
        self._make_run()

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.state, ignore_errors=True)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class Outcome:
    """What one run of tressel-batch said: its exit status (negative for a
    signal), its failure lines by path, and whether it stopped as a whole."""

    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.failed = {}
        # Status 2: the settings were refused, or there was no run to undo or
        # its journal could not be read; either way no file was touched.
        self.aborted = returncode == 2
        for line in stderr.decode("utf-8", "replace").splitlines():
            if line.startswith("tressel-batch: "):
                self.aborted = True
            elif ": " in line:
                path, reason = line.split(": ", 1)
                self.failed[path] = reason
        finished = [l for l in stdout.decode("utf-8", "replace").splitlines() if l.startswith("Finished")]
        # The run reported per file only if it printed its final status or
        # failure lines (a kill can come before either).
        self.reported = bool(finished) or bool(self.failed) or self.returncode in (0, 1) and not self.aborted


def check(fixture, outcome, interrupted=False, root=None, listed_root=None):
    """Returns the list of broken promises (empty when all hold).

    interrupted: the run was killed or lost power, so it may have reported
    nothing and may leave temporary files with the documented name. root:
    where the files are to be looked at (default the fixture's directory).
    listed_root: where the run was told they are (default the same).
    """
    scenario = fixture.scenario
    root = root or fixture.root
    problems = []
    if not interrupted:
        if outcome.returncode not in (0, 1, 2):
            problems.append("ended with status %d; stderr: %s" % (outcome.returncode, outcome.stderr[-2000:]))
        if b"Sanitizer" in outcome.stderr or b"terminate called" in outcome.stderr:
            problems.append("crash report: %s" % outcome.stderr[-2000:])
    per_file = outcome is not None and outcome.reported and not outcome.aborted and not interrupted
    mentioned_leftovers = outcome is not None and b"could not be removed" in outcome.stderr
    for rel, (old, new) in scenario.files.items():
        p = os.path.join(root, rel)
        listed = os.path.join(listed_root or fixture.root, rel)
        content = read(p)
        if new is None:
            if content != old:
                problems.append("%s: nothing to replace, yet its content changed" % rel)
            elif root == fixture.root:
                st = os.lstat(p)
                if (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns) != fixture.untouched_stat[rel]:
                    problems.append("%s: nothing to replace, yet its inode or times changed" % rel)
            continue
        if content not in (old, new):
            what = "missing" if content is None else "%d bytes, neither old (%d) nor new (%d)" % (
                len(content), len(old), len(new))
            problems.append("%s: %s" % (rel, what))
            continue
        mode = stat.S_IMODE(os.lstat(p).st_mode)
        # An undo that could not give back the permissions says so ("restored, but ...").
        said = outcome is not None and any(
            l.startswith(listed + ": restored, but ") and "its permissions" in l
            for l in (outcome.stdout + outcome.stderr).decode("utf-8", "replace").splitlines())
        if mode != scenario.modes.get(rel, 0o644) and not (content == new and said):
            problems.append("%s: mode %o" % (rel, mode))
        if per_file:
            if content == old and listed not in outcome.failed:
                problems.append("%s: left old but not reported as failed" % rel)
            # Honest only when the reason says the new content is in place
            # and only its directory's sync failed.
            if content == new and listed in outcome.failed and \
                    "its directory could not be synced" not in outcome.failed[listed]:
                problems.append("%s: holds the new content but was reported as failed: %s"
                                % (rel, outcome.failed[listed]))
            if outcome.returncode == 0 and content != new:
                problems.append("%s: the run reported success, the file is old" % rel)
    names = set(os.path.basename(r) for r in scenario.files)
    for dirpath, _, entries in os.walk(root):
        for n in entries:
            if n in names:
                continue
            m = TEMP_NAME.match(n)
            if m and (interrupted or mentioned_leftovers) and any(x.startswith(m.group(1)) for x in names):
                continue
            problems.append("left behind: %s" % os.path.relpath(os.path.join(dirpath, n), root))
    return problems


def require_tool(name):
    path = shutil.which(name)
    if path is None:
        print("SKIP: %s is not installed (scripts/install-deps installs it)" % name)
        sys.exit(SKIP)
    return path
