#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""tressel-batch's command line, run as a user or a script runs it.

    command_line_test.py PATH-TO-tressel-batch VERSION

Each case of the table gets a fresh scratch folder (the current directory of
the run) holding the files its setup makes, and a fresh undo journal
(XDG_STATE_HOME); it runs one or more command lines and checks the exit
status, what went to standard output and standard error, and the files.
"""

import base64
import json
import os
import pty
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1])
VERSION = sys.argv[2]

# The version of the --json fields, as the man page gives it.
JSON_VERSION = 2

# Every "outcome" an entry may have, as the man page lists them.
OUTCOMES = {"rewritten", "would rewrite", "no match", "same file", "failed", "stopped"}


def _strict_value(v):
    # A lone surrogate (a \udcXX escape) has no UTF-8 form: encoding fails.
    if isinstance(v, str):
        v.encode("utf-8")
    elif isinstance(v, list):
        for x in v:
            _strict_value(x)


def _strict_object(pairs):
    for k, v in pairs:
        _strict_value(k)
        _strict_value(v)
    obj = dict(pairs)
    if len(obj) != len(pairs):
        raise ValueError("a key given twice: %r" % pairs)
    if obj.get("type") == "summary" and obj.get("version") != JSON_VERSION:
        raise ValueError("a summary without \"version\": %d: %r" % (JSON_VERSION, obj))
    if obj.get("type") == "entry" and "outcome" in obj and obj["outcome"] not in OUTCOMES:
        raise ValueError("an outcome outside the documented set: %r" % obj)
    return obj


def _no_constant(name):
    raise ValueError("not JSON: %s" % name)


def strict_json_lines(data):
    """Each line of data (bytes) as one JSON object, read as strictly as jq
    or a strict parser reads it."""
    return [json.loads(line, object_pairs_hook=_strict_object, parse_constant=_no_constant)
            for line in data.decode("utf-8").splitlines()]


def name_bytes(value):
    """A name or text of --json back as its bytes: a string, or {"bytes": base64}."""
    if isinstance(value, dict):
        return base64.b64decode(value["bytes"], validate=True)
    return value.encode("utf-8")


class Run:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def lines(self):
        return self.out.decode("utf-8", "surrogateescape").splitlines()

    def json_lines(self):
        # Every line of standard output must be one strict JSON object.
        return strict_json_lines(self.out)


class Case:
    def __init__(self, root):
        self.root = root
        self.env = dict(os.environ, XDG_STATE_HOME=os.path.join(root, ".state"), LC_ALL="C.UTF-8")
        for var in ("NO_COLOR", "TERM"):
            self.env.pop(var, None)
        self.problems = []

    def path(self, name):
        return os.path.join(self.root, name)

    def write(self, name, data):
        p = self.path(os.fsdecode(name) if isinstance(name, bytes) else name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return p

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run(self, *args, stdin=b"", env=None, stdout=None, stderr=None, tty=None, as_user=None, binary=None,
            open_files=None):
        """Runs the tool. tty: "out" or "err" puts that stream on a terminal;
        as_user: a uid to run it as (and the same gid), for root;
        open_files: the limit on open files it gets (soft and hard)."""
        e = dict(self.env, **(env or {}))
        master = None
        kw = {}
        if tty:
            master, slave = pty.openpty()
            kw["stdout" if tty == "out" else "stderr"] = slave
        if stdout is not None:
            kw["stdout"] = stdout
        if stderr is not None:
            kw["stderr"] = stderr
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        if as_user is not None:
            kw.update(user=as_user, group=as_user, extra_groups=[])
        if open_files is not None:
            kw["preexec_fn"] = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
        p = subprocess.Popen([binary or BIN, *args], cwd=self.root, env=e, stdin=subprocess.PIPE, **kw)
        if tty:
            os.close(slave)
        out, err = p.communicate(stdin, timeout=300)
        if tty:
            seen = b""
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            os.close(master)
            if tty == "out":
                out = seen
            else:
                err = seen
        return Run(p.returncode, out or b"", err or b"")

    def expect(self, what, cond, detail=""):
        if not cond:
            self.problems.append("%s %s" % (what, detail))


def check_run(c, r, code, what):
    c.expect(what, r.code == code, "exit %d, expected %d; stderr: %r" % (r.code, code, r.err[-500:]))


# ---- the cases ---------------------------------------------------------------

def help_and_version(c):
    r = c.run("--help")
    check_run(c, r, 0, "--help")
    c.expect("--help on stdout", r.out.startswith(b"usage: tressel-batch") and b"--files-from" in r.out, r.out[:200])
    c.expect("--help, stderr", r.err == b"", r.err)
    r = c.run("cat", "dog", "--help")
    check_run(c, r, 0, "--help after FIND")
    r = c.run("--version")
    check_run(c, r, 0, "--version")
    c.expect("--version text", r.out.startswith(("tressel-batch (Tressel) %s\n" % VERSION).encode()), r.out)


def options_after_find(c):
    c.write("a.txt", "CAT cat cat")
    c.write("--odd", "cat")
    r = c.run("cat", "dog", "a.txt", "--ignore-case", "--limit", "2", "--", "--odd")
    check_run(c, r, 0, "options after FIND")
    c.expect("options after FIND applied", c.read("a.txt") == b"dog dog cat", c.read("a.txt"))
    c.expect("a name after -- is a file", c.read("--odd") == b"dog", c.read("--odd"))
    c.expect("entry lines", r.lines() == ["a.txt: 2 replacements; the limit stopped 1 more", "--odd: 1 replacement", "Finished"], r.lines())
    # The same where the environment asks getopt to stop at the first operand.
    c.write("a.txt", "CAT cat cat")
    r = c.run("cat", "dog", "a.txt", "-i", env={"POSIXLY_CORRECT": "1"})
    check_run(c, r, 0, "options after FIND with POSIXLY_CORRECT")
    c.expect("POSIXLY_CORRECT: options after FIND applied", c.read("a.txt") == b"dog dog dog", c.read("a.txt"))


def refusals(c):
    c.write("a.txt", "cat")
    table = [
        (["", "dog", "a.txt"], b"tressel-batch: the find text is empty\n"),
        (["--limit", "ten", "cat", "dog", "a.txt"],
         b'tressel-batch: --limit must be a number of 1 or more, such as 99 (it is "ten")\n'),
        (["--limit=", "cat", "dog", "a.txt"], b"tressel-batch: --limit is empty"),
        (["--limit", "0", "cat", "dog", "a.txt"], b'tressel-batch: --limit must be 1 or more (it is "0")\n'),
        (["--regex", "(cat", "dog", "a.txt"],
         b"tressel-batch: the find text is not a valid regular expression: missing )"),
        (["--regex", "cat", "$x", "a.txt"],
         b'tressel-batch: the replacement has a "$" that is not followed by a group number, {name} or another "$"'
         b" (type $$ for a dollar sign)\n"),
        (["--regex", "(c)(a)t", "$3", "a.txt"],
         b"tressel-batch: the replacement refers to group 3, but the regular expression has only 2 groups\n"),
        (["--encoding", "no-such", "cat", "dog", "a.txt"],
         b'tressel-batch: --encoding "no-such" names no encoding; use a name such as UTF-8, windows-1252 or KOI8-R\n'),
        (["--encoding=UTF-16", "cat", "dog", "a.txt"],
         b'tressel-batch: --encoding "UTF-16" does not say the byte order of files without a byte-order mark'),
        (["--bogus", "cat", "dog", "a.txt"], b"tressel-batch: unknown option --bogus"),
        (["-Z", "cat", "dog", "a.txt"], b"tressel-batch: unknown option -Z"),
        (["--color=sometimes", "cat", "dog", "a.txt"], b"tressel-batch: --color takes auto, always or never"),
        (["cat", "dog"], b"tressel-batch: no FILE given"),
        (["cat", "dog", "a.txt", "--limit"], b"tressel-batch: --limit needs a value"),
        (["--undo-last", "cat"], b"tressel-batch: --undo-last takes no"),
        (["--history", "--undo-last"], b"tressel-batch: --history, --undo-last and --undo are used one at a time"),
        (["-0", "cat", "dog", "a.txt"], b"tressel-batch: -0 is for --files-from"),
        (["--files-from", "missing.list", "cat", "dog"], b"tressel-batch: --files-from: cannot open missing.list"),
        (["--undo-last"], b"tressel-batch: there is no run to undo"),
        (["--regex", "(c)at", "\\q$1", "a.txt"],
         b'tressel-batch: the replacement has "\\q", which is not an escape: use \\U, \\L, \\E, \\u or \\l to change'
         b" case, or \\\\ for a backslash\n"),
    ]
    for args, said in table:
        r = c.run(*args)
        check_run(c, r, 2, repr(args))
        c.expect("%r: message" % args, r.err.startswith(said), r.err)
        c.expect("%r: stdout" % args, r.out == b"", r.out)
    c.expect("refusals wrote nothing", c.read("a.txt") == b"cat", c.read("a.txt"))


def folders(c):
    tree = {
        "d/a.txt": "cat", "d/b.md": "cat", "d/.h.txt": "cat", "d/sub/c.txt": "cat",
        "d/skip/e.txt": "cat", "d/bin.txt": b"cat\0", "f.txt": "cat",
    }
    table = [
        # options, the files rewritten
        (["--include", "*.txt"], {"d/a.txt", "d/sub/c.txt", "d/skip/e.txt", "f.txt"}),
        (["--include", "*.txt", "--include", "*.md", "--exclude", "skip"], {"d/a.txt", "d/b.md", "d/sub/c.txt", "f.txt"}),
        (["--include=*.txt", "--hidden", "--binary"], set(tree) - {"d/b.md"}),
        ([], set(tree) - {"d/.h.txt", "d/bin.txt"}),
    ]
    for opts, rewritten in table:
        for name, data in tree.items():
            c.write(name, data)
        r = c.run("cat", "dog", "d/", "f.txt", "--no-journal", *opts)
        check_run(c, r, 0, "folder %r" % opts)
        got = {n for n in tree if c.read(n).startswith(b"dog")}
        c.expect("folder %r rewrote" % opts, got == rewritten, sorted(got ^ rewritten))
    # A folder's files are named below it as given.
    c.expect("walked names", "d/a.txt: 1 replacement" in r.lines(), r.lines())


def path_patterns(c):
    tree = {
        "p/a.c": "cat", "p/src/b.c": "cat", "p/src/deep/c.c": "cat", "p/lib/src/d.c": "cat",
        "p/My Docs/e.txt": "cat", "p/My/f.txt": "cat", "p/build/g.c": "cat", "p/sub/build": "cat",
    }
    every = set(tree)
    table = [
        # options, the files rewritten, the patterns warned as matching nothing
        (["--exclude=My Docs"], every - {"p/My Docs/e.txt"}, []),
        (["--exclude=build/"], every - {"p/build/g.c"}, []),
        (["--exclude=build"], every - {"p/build/g.c", "p/sub/build"}, []),
        (["--include=src/*.c"], {"p/src/b.c"}, []),
        (["--include=**/src/*.c"], {"p/src/b.c", "p/lib/src/d.c"}, []),
        (["--include=**/*.c"], {"p/a.c", "p/src/b.c", "p/src/deep/c.c", "p/lib/src/d.c", "p/build/g.c"}, []),
        (["--include=src/**", "--exclude=/src/deep/"], {"p/src/b.c"}, []),
        (["--include=*.c *.txt"], set(), ["--include '*.c *.txt'"]),
        (["--include=*.c", "--include=nope/*.c", "--exclude=*.gone"], {n for n in tree if n.endswith(".c")},
         ["--include 'nope/*.c'", "--exclude '*.gone'"]),
    ]
    for opts, rewritten, warned in table:
        for name, data in tree.items():
            c.write(name, data)
        r = c.run("cat", "dog", "p", "--no-journal", *opts)
        check_run(c, r, 0, "patterns %r" % opts)
        got = {n for n in tree if c.read(n).startswith(b"dog")}
        c.expect("patterns %r rewrote" % opts, got == rewritten, sorted(got ^ rewritten))
        said = [l for l in r.err.decode().splitlines() if "matched nothing" in l]
        want = ["tressel-batch: warning: %s matched nothing" % w for w in warned]
        c.expect("patterns %r warned" % opts, said == want, said)
    # A pattern matching in one of two folders is not warned about.
    for name, data in tree.items():
        c.write(name, data)
    c.write("q/src/x.h", "cat")
    r = c.run("cat", "dog", "p", "q", "--no-journal", "--include=src/*.c")
    check_run(c, r, 0, "two folders")
    c.expect("matched in one folder: no warning", b"matched nothing" not in r.err, r.err)


def files_from_stdin_one_run(c):
    names = [b"f%04d.txt" % i for i in range(3000)] + [b"new\nline.txt", b"caf\xe9.txt"]
    for n in names:
        c.write(n, b"cat\n")
    r = c.run("--files-from", "-", "-0", "cat", "dog", stdin=b"".join(n + b"\0" for n in names))
    check_run(c, r, 0, "--files-from - -0")
    c.expect("every listed file rewritten", all(c.read(os.fsdecode(n)) == b"dog\n" for n in names))
    lines = r.lines()
    c.expect("one line per entry", len(lines) == len(names) + 1, len(lines))
    c.expect("a name with a line break stays on one line", '"new\\nline.txt": 1 replacement' in lines)
    c.expect("a Latin-1 name is escaped", '"caf\\351.txt": 1 replacement' in lines)
    h = c.run("--history", "--json")
    check_run(c, h, 0, "--history")
    runs = h.json_lines()
    c.expect("one run in the history", len(runs) == 1 and runs[0]["files"] == len(names), runs)
    u = c.run("--undo-last", "--quiet")
    check_run(c, u, 0, "--undo-last")
    c.expect("one undo takes back every file", all(c.read(os.fsdecode(n)) == b"cat\n" for n in names))
    c.expect("quiet undo prints its summary only",
             u.lines() == ["Undone: %d of %d files restored" % (len(names), len(names))], u.lines()[:3])
    h = c.run("--history", "--json")
    c.expect("history empty after the undo", h.json_lines() == [], h.out)
    # A newline-separated list; empty lines are no names.
    c.write("list", b"f0000.txt\n\nf0001.txt\n")
    r = c.run("cat", "dog", "--files-from=list")
    check_run(c, r, 0, "--files-from list")
    c.expect("newline list", r.lines() == ["f0000.txt: 1 replacement", "f0001.txt: 1 replacement", "Finished"],
             r.lines())


def json_output(c):
    c.write("a.txt", "cat cat")
    c.write(b"caf\xe9\n.txt", "no")
    r = c.run("--json", "cat", "dog", "a.txt", os.fsdecode(b"caf\xe9\n.txt"), "missing.txt", "a.txt")
    check_run(c, r, 1, "--json")
    objs = r.json_lines()
    c.expect("entries then a summary", [o["type"] for o in objs] == ["entry"] * 4 + ["summary"], objs)
    if len(objs) != 5:
        return
    a, latin, missing, again, summary = objs
    c.expect("rewritten entry", a["path"] == "a.txt" and a["outcome"] == "rewritten" and a["replacements"] == 2
             and a["undoable"] is True, a)
    c.expect("name as given, bytes back exactly",
             name_bytes(latin["path"]) == b"caf\xe9\n.txt" and isinstance(latin["path"], dict)
             and latin["outcome"] == "no match", latin)
    c.expect("failed entry", missing["outcome"] == "failed" and missing["error"], missing)
    c.expect("same file entry", again["outcome"] == "same file" and again["same_file_as"] == 1, again)
    c.expect("summary", summary["files"] == 4 and summary["failed"] == 1 and summary["replacements"] == 2
             and summary["rewritten"] == 1 and summary["exit"] == 1 and summary["run"], summary)
    c.expect("json keeps failures out of stderr lines", b"missing.txt" not in r.err, r.err)
    p = c.run("--json", "--preview", "dog", "cat", "a.txt")
    check_run(c, p, 0, "--json --preview")
    objs = p.json_lines()
    c.expect("preview json", objs and objs[0]["matches"][0]["after"]["text"] == "cat cat"
             and objs[0]["matches"][0]["after"]["mark_length"] == 3
             and objs[-1]["type"] == "summary" and objs[-1]["would_rewrite"] == 1, objs)
    # A run with nothing to replace anywhere succeeds.
    n = c.run("--json", "zebra", "cat", "a.txt")
    check_run(c, n, 0, "no match anywhere")
    c.expect("no match summary", n.json_lines()[-1]["replacements"] == 0, n.out)


def json_names_and_excerpts(c):
    # Valid UTF-8 is a string, anything else {"bytes": base64}; either way the
    # bytes read back name the file.
    names = [
        (b"caf\xc3\xa9 \xe2\x98\x95.txt", str),  # valid UTF-8
        (b"latin\xe9.txt", dict),               # a Latin-1 byte
        (b"lone\x80.txt", dict),                # a lone continuation byte
        (b"cut\xe2\x98.txt", dict),             # a sequence cut short
        (b"ctl\x01\x7f\xc2\x85.txt", str),       # C0, DEL and C1 controls
        (b'q"b\\.txt', str),                   # a quote and a backslash
    ]
    for name, _ in names:
        c.write(name, "cat")
    args = [os.fsdecode(n) for n, _ in names]
    for mode in (["--preview"], []):
        r = c.run("--json", *mode, "cat", "dog", *args)
        check_run(c, r, 0, "--json %s over odd names" % mode)
        try:
            objs = r.json_lines()
        except ValueError as e:
            c.expect("%s: strict JSON" % mode, False, e)
            continue
        entries = [o for o in objs if o["type"] == "entry"]
        c.expect("%s: one entry a name" % mode, len(entries) == len(names), objs)
        for (name, form), e in zip(names, entries):
            c.expect("%s %r: written as %s" % (mode, name, form.__name__), isinstance(e["path"], form), e)
            back = name_bytes(e["path"])
            c.expect("%s %r: the bytes back" % (mode, name), back == name, back)
            with open(os.path.join(os.fsencode(c.root), back), "rb") as f:
                c.expect("%s %r: opens the file" % (mode, name), f.read() == (b"dog" if not mode else b"cat"))
    # The control characters are escapes, never raw bytes in the line.
    c.expect("controls escaped", b"\x01" not in r.out and b"\x7f" not in r.out and b"\xc2\x85" not in r.out, r.out)

    # Excerpts: invalid bytes make the text {"bytes": ...}; the mark counts
    # bytes of it either way.
    c.write("bad.txt", b"x\xff cat \xe9\n")
    c.write("good.txt", "\u00e9\u00e9 cat\n")
    r = c.run("--json", "--preview", "cat", "dog", "bad.txt", "good.txt")
    check_run(c, r, 0, "--json --preview of invalid bytes")
    objs = r.json_lines()
    cases = [("bad.txt", dict, b"x\xff cat \xe9", b"x\xff dog \xe9"),
             ("good.txt", str, "\u00e9\u00e9 cat".encode(), "\u00e9\u00e9 dog".encode())]
    for (path, form, before, after), o in zip(cases, objs):
        m = o["matches"][0] if o.get("matches") else {}
        for side, text, changed in (("before", before, b"cat"), ("after", after, b"dog")):
            x = m.get(side, {})
            c.expect("%s %s: text as %s" % (path, side, form.__name__), isinstance(x.get("text"), form), x)
            got = name_bytes(x["text"]) if "text" in x else b""
            c.expect("%s %s: the bytes" % (path, side), got == text, got)
            c.expect("%s %s: unit" % (path, side), x.get("unit") == "bytes", x)
            c.expect("%s %s: the mark in bytes" % (path, side),
                     got[x.get("mark_start", 0):x.get("mark_start", 0) + x.get("mark_length", 0)] == changed, x)
    summary = objs[-1]
    c.expect("preview summary as the run's", summary.get("status") == "Preview: 2 replacements in 2 of 2 files"
             and summary.get("version") == JSON_VERSION, summary)

    # History: the limit as a number, a decimal one rounded up.
    for limit, want in ((None, None), ("99", 99), ("2.5", 3)):
        c.write("h.txt", "cat")
        opts = ["--limit", limit] if limit else []
        check_run(c, c.run(*opts, "cat", "dog", "h.txt"), 0, "run with --limit %s" % limit)
        h = c.run("--history", "--json").json_lines()
        if want is None:  # the default replaces every match
            c.expect("history limit %s: every match" % limit, h and h[0]["limit"] is None
                     and h[0]["every_match"] is True and h[0]["version"] == JSON_VERSION, h)
        else:
            c.expect("history limit %s: a number" % limit, h and h[0]["limit"] == want
                     and type(h[0]["limit"]) is int and h[0]["every_match"] is False and h[0]["version"] == JSON_VERSION, h)
    # Undo entries name files as the run's do.
    c.write(b"undo\xff.txt", "cat")
    check_run(c, c.run("cat", "dog", os.fsdecode(b"undo\xff.txt")), 0, "run over a Latin-1 name")
    r = c.run("--json", "--undo-last")
    check_run(c, r, 0, "--json --undo-last")
    objs = r.json_lines()
    c.expect("undo entry in bytes", objs and name_bytes(objs[0]["path"]) == os.path.join(os.fsencode(c.root),
             b"undo\xff.txt") and objs[-1]["version"] == JSON_VERSION, objs)


def colour_and_progress(c):
    c.write("a.txt", "a cat")
    esc = b"\x1b["
    table = [
        # env, options, terminal, colour expected on that stream
        ({}, [], "out", True),
        ({"NO_COLOR": "1"}, [], "out", False),
        ({"TERM": "dumb"}, [], "out", False),
        ({"NO_COLOR": "1"}, ["--color=always"], None, True),
        ({}, ["--color=never"], "out", False),
        ({}, [], None, False),
    ]
    for env, opts, tty, coloured in table:
        r = c.run("--preview", *opts, "cat", "dog", "a.txt", env=env, tty=tty)
        check_run(c, r, 0, "colour %r %r" % (env, opts))
        c.expect("colour %r %r %r" % (env, opts, tty), (esc in r.out) == coloured, r.out)
    # Progress only when standard error is a terminal.
    r = c.run("cat", "dog", "a.txt", "--no-journal", tty="err")
    c.expect("progress on a terminal", b"Working on 1 of 1" in r.err, r.err)
    c.write("a.txt", "a cat")
    r = c.run("cat", "dog", "a.txt", "--no-journal")
    c.expect("no progress on a pipe", b"Working" not in r.err and b"Working" not in r.out, (r.out, r.err))
    # Failures are red on a coloured standard error, never otherwise.
    r = c.run("cat", "dog", "missing", "--color=always")
    c.expect("red failure", b"missing: \x1b[31m" in r.err, r.err)


def quiet(c):
    c.write("a.txt", "cat")
    r = c.run("-q", "cat", "dog", "a.txt", "missing.txt")
    check_run(c, r, 1, "--quiet")
    c.expect("quiet stdout: the summary only", r.lines() == ["Finished: 1 of 2 files failed"], r.lines())
    c.expect("quiet stderr: the failure", r.err.startswith(b"missing.txt: "), r.err)
    c.expect("quiet run still rewrites", c.read("a.txt") == b"dog")


def what_was_not_kept(c):
    # Another user's writable file, rewritten by nobody: the new file is
    # nobody's own, and each account says so.
    if os.geteuid() != 0:
        print("skip what_was_not_kept: needs root to run as another user")
        return
    nobody = 65534
    os.chmod(c.root, 0o755)
    os.makedirs(c.path("shared"), mode=0o777)
    os.chmod(c.path("shared"), 0o777)
    for name in ("shared/theirs.txt", "shared/also.txt"):
        os.chmod(c.write(name, "cat"), 0o666)
    os.makedirs(c.path(".state"))
    os.chown(c.path(".state"), nobody, nobody)
    # The build may sit in a folder only root may enter: nobody runs a copy.
    binary = c.path("tressel-batch")
    shutil.copy2(BIN, binary)
    os.chmod(binary, 0o755)
    warning = "the owner and the group could not be kept: Operation not permitted"
    r = c.run("-q", "cat", "dog", "shared/theirs.txt", as_user=nobody, binary=binary)
    check_run(c, r, 0, "run as another user")
    c.expect("the line says what was not kept, even when quiet",
             r.lines() == ["shared/theirs.txt: 1 replacement; " + warning, "Finished"], r.lines())
    c.expect("the file is rewritten all the same", c.read("shared/theirs.txt") == b"dog")
    j = c.run("--json", "cat", "dog", "shared/also.txt", as_user=nobody, binary=binary)
    check_run(c, j, 0, "--json as another user")
    entry = j.json_lines()[0]
    c.expect("json says what was not kept", entry.get("metadata_warning") == warning
             and entry.get("outcome") == "rewritten", entry)
    # Now nobody's own file: kept whole.
    n = c.run("dog", "cat", "shared/theirs.txt", as_user=nobody, binary=binary)
    c.expect("nothing to say of a file kept whole", n.lines() == ["shared/theirs.txt: 1 replacement", "Finished"],
             n.lines())


def undo_an_older_run(c):
    c.write("one.txt", "cat")
    c.write("two.txt", "cat")
    check_run(c, c.run("cat", "dog", "one.txt"), 0, "first run")
    check_run(c, c.run("cat", "cow", "two.txt"), 0, "second run")
    h = c.run("--history", "--json").json_lines()
    c.expect("two runs, newest first", [r["replace"] for r in h] == ["cow", "dog"], h)
    text = c.run("--history").lines()
    c.expect("history lines", len(text) == 2 and text[1].startswith(h[1]["id"] + "  ") and "cat \u2192 dog" in text[1],
             text)
    r = c.run("--undo", h[1]["id"])
    check_run(c, r, 0, "--undo RUN")
    c.expect("older run undone", c.read("one.txt") == b"cat" and c.read("two.txt") == b"cow")
    c.expect("undo lines", r.lines()[0] == c.path("one.txt") + ": restored", r.lines())
    r = c.run("--undo", "no-such-run")
    check_run(c, r, 2, "--undo of an unknown run")


def undo_partly_and_its_words(c):
    c.write("a.txt", "cat")
    c.write("b.txt", "cat")
    check_run(c, c.run("cat", "dog", "a.txt", "b.txt"), 0, "run A")
    check_run(c, c.run("dog", "cow", "b.txt"), 0, "run B")
    h = c.run("--history", "--json").json_lines()
    older = h[1]["id"]
    r = c.run("--undo", older)
    check_run(c, r, 1, "undo of A with b.txt changed since")
    c.expect("A partly undone: summary", r.lines() == [
        c.path("a.txt") + ": restored",
        "Undone: 1 of 2 files restored; the run stays in the history, partly undone, with the old content of the files left"],
        r.lines())
    h = c.run("--history", "--json").json_lines()
    c.expect("A listed as partly undone", [(x["partly_undone"], x["files_undone"]) for x in h] == [(False, 0), (True, 1)], h)
    text = c.run("--history").lines()
    c.expect("partly undone in words", text[1].endswith("(partly undone: 1 of 2 files restored)"), text)
    check_run(c, c.run("--undo-last"), 0, "undo of B")
    r = c.run("--undo", older)
    check_run(c, r, 0, "undo of A again")
    c.expect("A finished", c.read("a.txt") == b"cat" and c.read("b.txt") == b"cat", (c.read("a.txt"), c.read("b.txt")))
    c.expect("A finished: lines", r.lines() == [
        c.path("a.txt") + ": restored by an earlier undo", c.path("b.txt") + ": restored",
        "Undone: 2 of 2 files restored (1 by an earlier undo)"], r.lines())
    c.expect("history empty", c.run("--history", "--json").out == b"")

    # Nothing to undo: --json still prints its object.
    r = c.run("--json", "--undo-last")
    check_run(c, r, 2, "--json --undo-last with nothing to undo")
    j = r.json_lines()
    c.expect("one object saying there is nothing to undo",
             len(j) == 1 and j[0]["type"] == "summary" and j[0]["nothing_to_undo"] is True
             and j[0]["error"] == "there is no run to undo" and j[0]["run"] is None and j[0]["version"] == JSON_VERSION
             and (j[0]["files"], j[0]["restored"], j[0]["left"]) == (0, 0, 0), j)

    # Damaged totals are a part of the journal, not a file of the run.
    for n in ("x.txt", "y.txt", "z.txt"):
        c.write(n, "cat")
    check_run(c, c.run("cat", "dog", "x.txt", "y.txt", "z.txt"), 0, "run of three")
    run = c.path(".state/tressel/runs/" + c.run("--history", "--json").json_lines()[0]["id"])
    with open(run + "/done", "r+b") as f:
        d = bytearray(f.read())
        d[len(d) // 2] ^= 0x40
        f.seek(0)
        f.write(d)
    r = c.run("--undo-last", "--json")
    check_run(c, r, 1, "undo with damaged totals")
    s = r.json_lines()[-1]
    c.expect("three files, one part refused", (s["files"], s["restored"], s["left"], s["journal_parts_refused"]) == (3, 3, 0, 1), s)
    c.expect("the part named", r.json_lines()[3].get("journal_part") is True, r.json_lines())
    r = c.run("--undo-last")
    c.expect("damaged totals in words",
             r.lines()[-1] == "Undone: 3 of 3 files restored (3 by an earlier undo); part of the run's journal is damaged, "
             "so the run stays in the history", r.lines())
    shutil.rmtree(c.path(".state"))

    # Every file restored, the run's folder not moved out: said so, not that the run stays for another try.
    c.write("w.txt", "cat")
    check_run(c, c.run("cat", "dog", "w.txt"), 0, "run before the trash is blocked")
    c.write(".state/tressel/trash", "not a folder")
    r = c.run("--undo-last")
    check_run(c, r, 0, "undo that cannot empty the run's folder")
    c.expect("restored, history kept in words", len(r.lines()) == 2 and r.lines()[1].startswith(
        "Undone: 1 of 1 files restored, but the run stays in the history: ") and c.read("w.txt") == b"cat", r.lines())


def full_output(c):
    c.write("a.txt", "cat")
    with open("/dev/full", "wb") as full:
        r = c.run("cat", "dog", "a.txt", stdout=full)
        c.expect("stdout full: non-zero", r.code == 1, r.code)
        c.expect("stdout full: said so", b"cannot write standard output" in r.err, r.err)
        c.expect("stdout full: the run itself done", c.read("a.txt") == b"dog")
        r = c.run("--help", stdout=full)
        c.expect("--help to a full stdout: non-zero", r.code != 0, r.code)
        r = c.run("--json", "cat", "dog", "a.txt", stdout=full)
        c.expect("json to a full stdout: non-zero", r.code == 1, r.code)
    # A reader that went away: the run is done all the same, and says so.
    c.write("a.txt", "cat")
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        r = c.run("cat", "dog", "a.txt", stdout=write_end)
    finally:
        os.close(write_end)
    c.expect("closed pipe: exit 1, not a signal", r.code == 1, r.code)
    c.expect("closed pipe: said so", b"cannot write standard output" in r.err, r.err)
    c.expect("closed pipe: the run itself done", c.read("a.txt") == b"dog")


def limits(c):
    text = "cat\n" * 150
    table = [
        # options, the line, the JSON fields past the limit, cats left
        ([], "a.txt: 150 replacements", None, 0),
        (["--limit", "all"], "a.txt: 150 replacements", None, 0),
        (["--limit=all"], "a.txt: 150 replacements", None, 0),
        (["--limit", "150"], "a.txt: 150 replacements", None, 0),
        (["--limit", "99"], "a.txt: 99 replacements; the limit stopped 51 more", 51, 51),
        (["-l", "149"], "a.txt: 149 replacements; the limit stopped 1 more", 1, 1),
    ]
    for options, line, remaining, left in table:
        c.write("a.txt", text)
        r = c.run(*options, "cat", "dog", "a.txt")
        check_run(c, r, 0, "limit %r" % options)
        c.expect("limit %r: line" % options, r.lines()[:1] == [line], r.lines())
        c.expect("limit %r: file" % options, c.read("a.txt") == (b"dog\n" * (150 - left) + b"cat\n" * left))
        c.write("a.txt", text)
        r = c.run("--preview", *options, "cat", "dog", "a.txt")
        c.expect("limit %r: preview line" % options, r.lines()[:1] == [line], r.lines()[:1])
        for args in (["--json"], ["--preview", "--json"]):
            c.write("a.txt", text)
            r = c.run(*args, *options, "cat", "dog", "a.txt")
            entry = [o for o in r.json_lines() if o.get("path") == "a.txt"]
            c.expect("limit %r %r: one entry" % (options, args), len(entry) == 1, r.out)
            if len(entry) != 1:
                continue
            e = entry[0]
            c.expect("limit %r %r: replacements" % (options, args), e.get("replacements") == 150 - left, e)
            if remaining is None:
                c.expect("limit %r %r: no limit fields" % (options, args),
                         "limit_reached" not in e and "remaining" not in e, e)
            else:
                c.expect("limit %r %r: limit fields" % (options, args),
                         e.get("limit_reached") is True and e.get("remaining") == remaining, e)
    r = c.run("--help")
    c.expect("--help: the default limit", b"(default all)" in r.out, r.out)
    r = c.run("--limit", "al", "cat", "dog", "a.txt")
    c.expect("--limit al refused", r.code == 2 and b"--limit must be a number" in r.err, (r.code, r.err))


def search_modes(c):
    table = [
        # options, FIND, REPLACE, the file before, after, exit status
        (["--word"], "count", "n", "count counter recount (count)", "n counter recount (n)", 0),
        (["-i", "--preserve-case"], "cat", "dog", "cat Cat CAT cAt", "dog Dog DOG dog", 0),
        (["--regex"], r"foo(\w+)\(", "${1}(", "fooBar(x) foo(y)", "Bar(x) foo(y)", 0),
        (["--regex"], "x*", "-", "abc", "-a-b-c-", 0),
        (["--regex"], "(a)", "$2", "a", "a", 2),  # a group the pattern lacks: refused, nothing read
        (["--regex"], "(", "x", "(", "(", 2),
        (["--regex"], "caf\\w", "tea", "caf\u00e9 cafe", "tea tea", 0),
        (["--regex"], "caf(?-u:\\w)", "tea", "caf\u00e9 cafe", "caf\u00e9 tea", 0),
        (["--regex", "--regex-engine=pcre2"], "(?<=c)at", "ow", "cat bat", "cow bat", 0),
        (["--regex", "--regex-engine", "pcre2"], r"(\w)\1", "<$1>", "book", "b<o>k", 0),
        (["--regex", "--regex-engine=re2"], "(?<=c)at", "ow", "cat", "cat", 2),  # only PCRE2 runs it
        (["--regex", "--regex-engine=perl"], "a", "b", "a", "a", 2),
    ]
    for opts, find, repl, before, after, code in table:
        c.write("m.txt", before)
        r = c.run(*opts, "--no-journal", find, repl, "m.txt")
        check_run(c, r, code, "modes %r %r" % (opts, find))
        c.expect("modes %r %r: file" % (opts, find), c.read("m.txt") == after.encode(), c.read("m.txt"))
        if code == 2:
            c.expect("modes %r %r: said why" % (opts, find), r.err.startswith(b"tressel-batch: "), r.err)
    r = c.run("--regex", "--no-journal", "(?<=c)at", "ow", "m.txt")
    c.expect("RE2 names the construct and the engine that runs it",
             b"lookbehind" in r.err and b"--regex-engine=pcre2" in r.err, r.err)
    # A runaway pattern fails its file, left as it was; the next file is done.
    runaway = b"a" * 30000 + b"b\n"
    c.write("runaway.txt", runaway)
    c.write("next.txt", b"x\naa\n")
    r = c.run("--regex", "--regex-engine=pcre2", "--no-journal", "(?m)(a|aa)+$", "Z", "runaway.txt", "next.txt")
    check_run(c, r, 1, "runaway pattern")
    c.expect("runaway file untouched", c.read("runaway.txt") == runaway)
    c.expect("runaway reason", b"runaway.txt: the pattern needs too much backtracking in this file" in r.err + r.out,
             r.err + r.out)
    c.expect("the next file done", c.read("next.txt") == b"x\nZ\n", c.read("next.txt"))


def encodings(c):
    table = [
        # options, the file before, after, the entry line, exit status
        ([], b"\xff\xfec\x00a\x00t\x00", b"\xff\xfed\x00o\x00g\x00",
         "u.txt: 1 replacement (UTF-16LE with BOM)", 0),
        (["--encoding", "windows-1252"], b"caf\xe9 cat", b"caf\xe9 dog", "u.txt: 1 replacement (windows-1252)", 0),
        (["--encoding=KOI8-R", "-i"], b"\xcb\xcf\xd4 cat", b"\xcb\xcf\xd4 dog", "u.txt: 1 replacement (KOI8-R)", 0),
        ([], b"cat", b"dog", "u.txt: 1 replacement", 0),
        (["--encoding", "no-such-encoding"], b"cat", b"cat", None, 2),
        (["--encoding=auto:windows-1252"], "caf\u00e9 cat".encode(), "caf\u00e9 dog".encode(),
         "u.txt: 1 replacement", 0),
        (["--encoding=auto:windows-1252"], b"caf\xe9 cat", b"caf\xe9 dog", "u.txt: 1 replacement (windows-1252)", 0),
        (["--encoding=auto:no-such-encoding"], b"cat", b"cat", None, 2),
    ]
    for opts, before, after, line, code in table:
        c.write("u.txt", before)
        r = c.run(*opts, "--no-journal", "cat", "dog", "u.txt")
        check_run(c, r, code, "encoding %r" % opts)
        c.expect("encoding %r: file" % opts, c.read("u.txt") == after, c.read("u.txt"))
        if line:
            c.expect("encoding %r: entry" % opts, r.lines()[:1] == [line], r.lines())
        else:
            c.expect("encoding %r: said why" % opts, r.err.startswith(b"tressel-batch: "), r.err)
    # A replacement the file's encoding cannot hold leaves the file as it was.
    c.write("u.txt", b"cat")
    r = c.run("--encoding", "windows-1252", "--no-journal", "cat", "\u043a\u043e\u0442", "u.txt")
    check_run(c, r, 1, "unencodable replacement")
    c.expect("unencodable replacement: file kept", c.read("u.txt") == b"cat", c.read("u.txt"))
    c.expect("unencodable replacement: said why", b"windows-1252" in r.err, r.err)
    c.write("u.txt", b"\xff\xfec\x00a\x00t\x00")
    j = c.run("--json", "--no-journal", "cat", "dog", "u.txt").json_lines()
    c.expect("json names the encoding", j[0].get("encoding") == "UTF-16LE with BOM", j[0])


def hard_links(c):
    # The rewrite separates the two names; the second is its own file.
    os.link(c.write("d/a", "alpha"), c.path("hl"))
    r = c.run("alpha", "beta", "d/a", "hl")
    check_run(c, r, 0, "a file and its hard link")
    c.expect("hard link lines", r.lines() == ["d/a: 1 replacement", "hl: 1 replacement", "Finished"], r.lines())
    c.expect("both names rewritten", (c.read("d/a"), c.read("hl")) == (b"beta", b"beta"), (c.read("d/a"), c.read("hl")))
    check_run(c, c.run("--undo-last"), 0, "undo of a file and its hard link")
    c.expect("both names undone", (c.read("d/a"), c.read("hl")) == (b"alpha", b"alpha"), (c.read("d/a"), c.read("hl")))


def few_descriptors(c):
    # A low limit on open files makes the run hold fewer files at once, never fail them.
    names = ["d%d/f%d" % (i % 3, i) for i in range(700)]
    for n in names:
        c.write(n, "cat %s\n" % n)
    for limit in (32, 300):
        r = c.run("-q", "cat", "dog", *names, open_files=limit)
        check_run(c, r, 0, "a run with %d open files at most" % limit)
        wrong = [n for n in names if c.read(n) != ("dog %s\n" % n).encode()]
        c.expect("every file replaced under %d open files" % limit, not wrong, wrong[:3])
        r = c.run("--undo-last", open_files=limit)
        check_run(c, r, 0, "its undo with %d open files at most" % limit)
        wrong = [n for n in names if c.read(n) != ("cat %s\n" % n).encode()]
        c.expect("every file put back under %d open files" % limit, not wrong, wrong[:3])
    r = c.run("--preview", "-q", "cat", "dog", *names, open_files=32)
    check_run(c, r, 0, "a preview with 32 open files at most")


def own_folders(c):
    # A home holding the undo journal's store and the window's settings.
    home = {"HOME": c.path("home")}
    c.env.pop("XDG_STATE_HOME")
    c.env.pop("XDG_CONFIG_HOME", None)
    c.write("home/a.txt", "one")
    check_run(c, c.run("one", "two", "home/a.txt", env=home), 0, "the run that fills the journal")
    store = c.path("home/.local/state/tressel")
    kept = [os.path.join(d, n) for d, _, names in os.walk(store) for n in names]
    before = {k: open(k, "rb").read() for k in kept}
    c.expect("the journal keeps the old content", b"one" in before.values(), before)
    c.write("home/.config/tressel/tressel.conf", "one")
    c.write("home/b.txt", "one")
    r = c.run("--hidden", "one", "two", c.path("home"), env=home)
    check_run(c, r, 0, "--hidden over the home")
    c.expect("--hidden over the home: lines", r.lines() == [c.path("home/a.txt") + ": no match",
                                                         c.path("home/b.txt") + ": 1 replacement", "Finished"],
             r.lines())
    c.expect("the journal left as it was", {k: open(k, "rb").read() for k in kept} == before)
    c.expect("the settings left as they were", c.read("home/.config/tressel/tressel.conf") == b"one")
    keptOld = [k for k, v in before.items() if v == b"one"][0]
    r = c.run("one", "two", keptOld, env=home)
    check_run(c, r, 1, "a file of the journal listed by hand")
    c.expect("a file of the journal refused",
             r.err.endswith(b": the file is in Tressel's undo journal, which is never edited\n"), r.err)
    r = c.run("--preview", "one", "two", keptOld, env=home)
    check_run(c, r, 1, "a file of the journal previewed")
    c.expect("a file of the journal refused by the preview",
             r.err.endswith(b": the file is in Tressel's undo journal, which is never edited\n"), r.err)
    check_run(c, c.run("--undo-last", env=home), 0, "undo of the walk's run")
    check_run(c, c.run("--undo-last", env=home), 0, "undo of the first run")
    c.expect("undone from the journal", c.read("home/a.txt") == b"one", c.read("home/a.txt"))


def nul_list_without_dash0(c):
    c.write("a.txt", "cat")
    c.write("b.txt", "cat")
    c.write("nul.list", b"a.txt\0b.txt\0")
    said = b"tressel-batch: the list holds NUL bytes: did you mean -0?\n"
    table = [
        # the command line, standard input
        (["--files-from", "nul.list", "cat", "dog"], b""),
        (["--files-from=-", "cat", "dog"], b"a.txt\0b.txt\0"),
        (["--preview", "--files-from", "-", "cat", "dog"], b"a.txt\0"),
    ]
    for args, stdin in table:
        r = c.run(*args, stdin=stdin)
        check_run(c, r, 2, repr(args))
        c.expect("%r: message" % args, r.err == said, r.err)
        c.expect("%r: stdout" % args, r.out == b"", r.out)
        c.expect("%r: nothing written" % args, c.read("a.txt") == b"cat" and c.read("b.txt") == b"cat")
    c.expect("no run kept", c.run("--history", "--json").out == b"")
    # With -0 the same list is read as meant.
    r = c.run("--files-from", "nul.list", "-0", "cat", "dog")
    check_run(c, r, 0, "the same list with -0")
    c.expect("-0: both rewritten", c.read("a.txt") == b"dog" and c.read("b.txt") == b"dog")


# ---- a run caught while it works ------------------------------------------------

def temp_files(c):
    """The hidden temporary files the run writes beside the files: '.NAME.tressel-XXXXXX'."""
    found = []
    for d, _, names in os.walk(c.root):
        if ".state" in d:
            continue
        found += [os.path.join(d, n) for n in names if n.startswith(".") and ".tressel-" in n]
    return found


def start(c, *args):
    e = dict(c.env)
    return subprocess.Popen([BIN, *args], cwd=c.root, env=e, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def freeze_while_writing(c, p, deadline=120):
    """Waits until the run has a temporary file, then freezes it (SIGSTOP) with
    one still there: the run has not ended. False when the run ended first."""
    end = time.monotonic() + deadline
    while time.monotonic() < end and p.poll() is None:
        if temp_files(c):
            p.send_signal(signal.SIGSTOP)
            # Stopped for sure once /proc says so.
            while p.poll() is None and not open("/proc/%d/stat" % p.pid).read().split(") ")[1].startswith("T"):
                pass
            if temp_files(c):
                return True
            p.send_signal(signal.SIGCONT)
    return False


def caught_run(c, make_files, args, signals):
    """Runs `args` over the files make_files(scale) writes, freezes it while it
    writes, sends `signals`, lets it go on, and returns (Run, files before,
    files after). A run that ended before it could be caught is tried again on
    more data."""
    for scale in (1, 2, 4, 8):
        shutil.rmtree(c.path(".state"), ignore_errors=True)
        before = make_files(scale)
        p = start(c, *args)
        if not freeze_while_writing(c, p):
            p.communicate(timeout=300)
            continue
        for sig in signals:
            p.send_signal(sig)
        p.send_signal(signal.SIGCONT)
        out, err = p.communicate(timeout=300)
        after = {n: c.read(n) for n in before}
        return Run(p.returncode, out, err), before, after
    c.expect("the run was caught while it wrote", False)
    return None, None, None


def signals_stop_a_run(c):
    big_old = b"cat " * (4 << 20)  # 16 MiB, edited in windows

    def big(scale):
        c.write("big.txt", big_old * scale)
        return {"big.txt": big_old * scale}

    def many(scale):
        files = {}
        for i in range(1500 * scale):
            files["m/f%05d.txt" % i] = b"a cat\n"
            c.write("m/f%05d.txt" % i, b"a cat\n")
        return files

    table = [
        # what, the files, extra options, signals sent, exit status
        ("SIGINT over a large file", big, [], [signal.SIGINT], {130}),
        ("SIGTERM over a large file", big, [], [signal.SIGTERM], {143}),
        ("SIGHUP over many files", many, [], [signal.SIGHUP], {129}),
        ("SIGINT over many files, --json", many, ["--json"], [signal.SIGINT], {130}),
        # A second signal while the run stops ends it at once.
        ("SIGINT then SIGTERM over many files", many, [], [signal.SIGINT, signal.SIGTERM], {130, 143}),
    ]
    for what, make, opts, sigs, codes in table:
        names = ["m"] if make is many else ["big.txt"]
        r, before, after = caught_run(c, make, [*opts, "cat", "dog", *names], sigs)
        if r is None:
            continue
        c.expect("%s: exit" % what, r.code in codes, "exit %d; stderr %r" % (r.code, r.err[-300:]))
        c.expect("%s: no temporary file left" % what, temp_files(c) == [], temp_files(c)[:3])
        new = {n for n in before if after[n] != before[n]}
        whole = all(after[n] == before[n] or after[n] == before[n].replace(b"cat", b"dog", 99) for n in before)
        c.expect("%s: each file old or new, never mixed" % what, whole)
        h = c.run("--history", "--json")
        check_run(c, h, 0, "%s: --history" % what)
        runs = h.json_lines()
        if len(sigs) > 1:
            # Ended at once, the run is not closed: an unfinished run whose
            # journal holds at least the files renamed (its entries go first).
            c.expect("%s: history of a run ended at once" % what, (runs == [] and not new) or (
                len(runs) == 1 and runs[0]["finished"] is False and runs[0]["files"] >= len(new)), (runs, len(new)))
        elif new:
            c.expect("%s: one run of the files done" % what, len(runs) == 1 and runs[0]["files"] == len(new),
                     (runs, len(new)))
        else:
            c.expect("%s: a run with nothing done is not kept" % what, runs == [], runs)
        if len(sigs) == 1:
            if "--json" in opts:
                objs = r.json_lines()
                summary = objs[-1] if objs else {}
                c.expect("%s: json summary" % what, summary.get("type") == "summary"
                         and summary.get("exit") == r.code and summary.get("rewritten") == len(new)
                         and len(objs) == len(before) + 1, summary)
            else:
                last = r.lines()[-1] if r.lines() else ""
                c.expect("%s: summary" % what, last == "Stopped: %d of %d files done" % (len(new), len(before))
                         or (last == "Finished" and len(new) == len(before)), r.lines()[-3:])
            if runs:
                c.expect("%s: the stopped run is a finished one" % what, runs[0]["finished"] is True, runs)
                u = c.run("--undo-last", "-q")
                check_run(c, u, 0, "%s: undo" % what)
                c.expect("%s: undo restores the files done" % what,
                         all(c.read(n) == before[n] for n in before))
        for n in before:
            os.remove(c.path(n))


def entries_stream(c):
    # The first entry's line comes while the second, large file still holds
    # its old content: it is not held back until the run ends.
    big_old = b"cat " * (4 << 20)

    def files(scale):
        c.write("a.txt", "no match here")
        c.write("big.txt", big_old * scale)

    for opts, first in ((["--no-journal"], b"a.txt: no match\n"), (["--no-journal", "--json"], b'{"type":"entry"')):
        for scale in (1, 2, 4, 8):
            files(scale)
            p = start(c, *opts, "cat", "dog", "a.txt", "big.txt")
            got = b""
            while b"\n" not in got:
                piece = os.read(p.stdout.fileno(), 65536)
                if not piece:
                    break
                got += piece
            p.send_signal(signal.SIGSTOP)
            while p.poll() is None and not open("/proc/%d/stat" % p.pid).read().split(") ")[1].startswith("T"):
                pass
            second_pending = p.poll() is None and c.read("big.txt") == big_old * scale
            p.send_signal(signal.SIGCONT)
            out, _ = p.communicate(timeout=300)
            if not second_pending:
                continue
            c.expect("%r: first line while the second file is written" % opts, got.startswith(first)
                     and got.count(b"\n") == 1, got[:200])
            c.expect("%r: run finished" % opts, p.returncode == 0, p.returncode)
            break
        else:
            c.expect("%r: the first line came while the second file was written" % opts, False)


def conventions(c):
    c.write("a.txt", "a cat\n" * 5000)
    esc = b"\x1b["
    table = [
        # what, arguments, environment, terminal, exit statuses, check of (out, err)
        ("--help ends with where to report bugs", ["--help"], {}, None, {0},
         lambda o, e: o.endswith(b"Report bugs to: https://tressel.org/issues\n"
                                 b"Tressel home page: https://tressel.org/\n")),
        ("--version names the licence", ["--version"], {}, None, {0},
         lambda o, e: b"Apache-2.0" in o and o.startswith(b"tressel-batch (Tressel) ")),
        ("--history with nothing", ["--history"], {}, None, {0},
         lambda o, e: o == b"" and e == b"tressel-batch: no run to undo\n"),
        ("--history --json with nothing", ["--history", "--json"], {}, None, {0}, lambda o, e: o == b""),
        ("progress on a dumb terminal", ["--no-journal", "cat", "dog", "a.txt"], {"TERM": "dumb"}, "err", {0},
         lambda o, e: b"Working on 1 of 1" in e and esc not in e),
        ("progress on another terminal", ["--no-journal", "dog", "cat", "a.txt"], {"TERM": "xterm"}, "err", {0},
         lambda o, e: b"Working on 1 of 1" in e and b"\r\x1b[K" in e),
    ]
    for what, args, env, tty, codes, check in table:
        r = c.run(*args, env=env, tty=tty)
        c.expect("%s: exit" % what, r.code in codes, (r.code, r.err[-300:]))
        c.expect(what, check(r.out, r.err), (r.out[-300:], r.err[-300:]))
    # A preview whose reader went away ends quietly: by SIGPIPE, or 0.
    for args in (["--preview", "cat", "dog", "a.txt"], ["--preview", "--json", "cat", "dog", "a.txt"]):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            r = c.run(*args, stdout=write_end)
        finally:
            os.close(write_end)
        c.expect("%r | head: quiet exit" % args, r.code in (0, -signal.SIGPIPE, 141), r.code)
        c.expect("%r | head: no message" % args, r.err == b"", r.err)
    # Through a real pipe into head.
    r = subprocess.run(["sh", "-c", '"$0" --preview --limit 99 cat dog a.txt | head -n 1; echo "status ${PIPESTATUS:-}"', BIN],
                       cwd=c.root, env=c.env, capture_output=True, timeout=300)
    c.expect("| head: the first line", r.stdout.startswith(b"a.txt: 99 replacements"), r.stdout[:200])
    c.expect("| head: no Broken pipe", b"Broken pipe" not in r.stderr and b"tressel-batch" not in r.stderr, r.stderr)


def filter_stdin(c):
    weird = b"cat\r\n\x00\xff\xfe caT\n"  # bytes kept exactly as they came
    table = [
        # options, standard input, standard output, exit status
        ([], b"a cat\ncat", b"a dog\ndog", 0),
        ([], weird, weird.replace(b"cat", b"dog"), 0),
        ([], b"no match \xff\x00", b"no match \xff\x00", 0),
        ([], b"", b"", 0),
        (["-i", "--preserve-case"], b"cat Cat CAT", b"dog Dog DOG", 0),
        (["--word"], b"cat cats cat", b"dog cats dog", 0),
        (["--regex"], b"cat cot cut", b"dog dog dog", 0),
        (["--limit", "1"], b"cat cat", b"dog cat", 0),
        ([], b"\xef\xbb\xbfcat", b"\xef\xbb\xbfdog", 0),
        ([], b"\xff\xfec\x00a\x00t\x00", b"\xff\xfed\x00o\x00g\x00", 0),
        (["--encoding", "windows-1252"], b"caf\xe9 cat", b"caf\xe9 dog", 0),
        (["--encoding=KOI8-R", "-i"], b"\xcb\xcf\xd4 CAT", b"\xcb\xcf\xd4 dog", 0),
        # Not valid in its encoding: nothing written, the reason on stderr.
        ([], b"\xff\xfec\x00\x00\xd8", b"", 1),
    ]
    for opts, data, want, code in table:
        find = "c.t" if "--regex" in opts else "cat"
        r = c.run(*opts, find, "dog", "-", stdin=data)
        check_run(c, r, code, "filter %r %r" % (opts, data))
        c.expect("filter %r %r: output" % (opts, data), r.out == want, r.out)
        if code == 0:
            c.expect("filter %r: quiet stderr" % opts, r.err == b"", r.err)
        else:
            c.expect("filter %r: said why" % opts, r.err.startswith(b"-: "), r.err)
    r = c.run("--encoding", "windows-1252", "cat", "\u043a\u043e\u0442", "-", stdin=b"cat")
    check_run(c, r, 1, "filter: unencodable replacement")
    c.expect("filter: unencodable replacement writes nothing", r.out == b"" and b"windows-1252" in r.err, r)
    c.expect("filter keeps no journal", c.run("--history", "--json").out == b"")
    # --preview and --json describe it as the entry "-".
    r = c.run("--preview", "cat", "dog", "-", stdin=b"a cat\n")
    check_run(c, r, 0, "filter --preview")
    c.expect("filter --preview lines", r.lines() == ["-: 1 replacement", "-:1:3: a cat \u2192 a dog",
                                                     "Preview: 1 replacement in 1 of 1 files"], r.lines())
    r = c.run("--preview", "--json", "cat", "dog", "-", stdin=b"a cat\n")
    objs = r.json_lines()
    c.expect("filter --preview --json", [o["type"] for o in objs] == ["entry", "summary"]
             and objs[0]["path"] == "-" and objs[0]["outcome"] == "would rewrite"
             and objs[0]["matches"][0]["line"] == 1 and objs[1]["would_rewrite"] == 1, objs)
    r = c.run("--json", "cat", "dog", "-", stdin=b"a cat\n")
    check_run(c, r, 0, "filter --json")
    c.expect("filter --json: the text on stdout", r.out == b"a dog\n", r.out)
    objs = strict_json_lines(r.err)
    c.expect("filter --json: entry and summary on stderr", [o["type"] for o in objs] == ["entry", "summary"]
             and objs[0]["path"] == "-" and objs[0]["outcome"] == "rewritten" and objs[0]["replacements"] == 1
             and objs[1]["run"] is None and objs[1]["exit"] == 0, objs)
    # "-" is given alone; a file named - is ./-.
    c.write("a.txt", "cat")
    for args in (["cat", "dog", "-", "a.txt"], ["cat", "dog", "-", "--files-from", "a.txt"]):
        r = c.run(*args, stdin=b"cat")
        check_run(c, r, 2, "filter %r" % args)
        c.expect("filter %r: nothing written" % args, r.out == b"" and c.read("a.txt") == b"cat", r.out)
    c.write("-", "cat")
    check_run(c, c.run("cat", "dog", "./-"), 0, "a file named -")
    c.expect("a file named - rewritten", c.read("-") == b"dog")


def texts_from_files(c):
    """--find-file and --replace-file: the texts byte for byte, line breaks
    and all, and the refusals of files that cannot give one."""
    c.write("nul.txt", b"ca\0t")
    c.write("empty.txt", b"")
    table = [
        # (name, file content, text files, arguments, the file afterwards)
        ("a multi-line find", b"head\none\ntwo\ntail\n", {"find.txt": b"one\ntwo\n"},
         ["--find-file", "find.txt", "1-2"], b"head\n1-2tail\n"),
        ("a replacement's final line break kept", b"a cat.", {"repl.txt": b"dog\n"},
         ["--replace-file=repl.txt", "cat"], b"a dog\n."),
        ("CR LF kept in both", b"x\r\ny\r\nz", {"find.txt": b"x\r\ny", "repl.txt": b"1\r\n2\r\n"},
         ["--find-file", "find.txt", "--replace-file", "repl.txt"], b"1\r\n2\r\n\r\nz"),
        ("a multi-line regular expression with a template", b"one\ntwo\n", {"find.txt": b"(o\\w+)\n(t\\w+)"},
         ["--regex", "--find-file", "find.txt", "\\U$2\\E\n\\u$1"], b"TWO\nOne\n"),
        ("a backslash in a literal replacement file", b"cat", {"repl.txt": b"\\U$1\\"},
         ["--replace-file", "repl.txt", "cat"], b"\\U$1\\"),
    ]
    for name, content, texts, args, want in table:
        c.write("a.txt", content)
        for text_name, text in texts.items():
            c.write(text_name, text)
        r = c.run("--no-journal", *args, "a.txt")
        check_run(c, r, 0, name)
        c.expect("%s: bytes" % name, c.read("a.txt") == want, c.read("a.txt"))
    c.write("find.txt", "cat")
    c.write("a.txt", "cat")
    refused = [
        (["--find-file", "missing.txt", "dog", "a.txt"],
         b"tressel-batch: --find-file: cannot open missing.txt: No such file"),
        (["--replace-file", ".", "cat", "a.txt"], b"tressel-batch: --replace-file: cannot read .: Is a directory\n"),
        (["--find-file", "nul.txt", "dog", "a.txt"],
         b"tressel-batch: --find-file: nul.txt holds a NUL byte (at byte 2), which a text to find or replace cannot"
         b" hold\n"),
        (["--replace-file", "nul.txt", "cat", "a.txt"], b"tressel-batch: --replace-file: nul.txt holds a NUL byte"),
        (["--find-file", "empty.txt", "dog", "a.txt"], b"tressel-batch: the find text is empty\n"),
        (["--find-file", "find.txt", "--find-file", "find.txt", "dog", "a.txt"],
         b"tressel-batch: --find-file is given once"),
        (["--find-file", "find.txt"], b"tressel-batch: REPLACE is needed (or --replace-file)"),
        (["--undo-last", "--find-file", "find.txt"], b"tressel-batch: --undo-last takes no"),
    ]
    for args, said in refused:
        r = c.run(*args)
        check_run(c, r, 2, repr(args))
        c.expect("%r: message" % args, r.err.startswith(said), r.err)
        c.expect("%r: stdout" % args, r.out == b"", r.out)
    c.expect("refused texts wrote nothing", c.read("a.txt") == b"cat", c.read("a.txt"))
    # Read before the run, as is standard input's filter.
    r = c.run("--find-file", "find.txt", "dog", "-", stdin=b"a cat")
    check_run(c, r, 0, "--find-file with the filter")
    c.expect("--find-file with the filter: output", r.out == b"a dog", r.out)
    r = c.run("--help")
    c.expect("--help names the options and the bytes kept",
             b"--find-file=FILE" in r.out and b"--replace-file=FILE" in r.out and b"no final line break" in r.out,
             r.out)


def any_line_end(c):
    """--any-line-end: a find text's line breaks match every style, the
    replacement's follow the match (or the file's first line end); without
    it, bytes as they are."""
    c.write("find.txt", b"one\ntwo")
    c.write("repl.txt", b"1\n2\n3")
    table = [
        # (name, arguments, file content, the file afterwards)
        ("CR LF file", ["--any-line-end"], b"one\r\ntwo\r\n", b"1\r\n2\r\n3\r\n"),
        ("CR file", ["--any-line-end"], b"one\rtwo\r", b"1\r2\r3\r"),
        ("mixed file", ["--any-line-end"], b"one\ntwo one\r\ntwo", b"1\n2\n3 1\r\n2\r\n3"),
        ("without the option", [], b"one\r\ntwo one\ntwo", b"one\r\ntwo 1\n2\n3"),
        ("regular expression", ["--any-line-end", "--regex"], b"one\rtwo", b"1\r2\r3"),
    ]
    for name, args, content, want in table:
        c.write("a.txt", content)
        r = c.run("--no-journal", *args, "--find-file", "find.txt", "--replace-file", "repl.txt", "a.txt")
        check_run(c, r, 0, name)
        c.expect("%s: bytes" % name, c.read("a.txt") == want, c.read("a.txt"))
    c.write("a.txt", b"cat\r\n")
    r = c.run("--no-journal", "--any-line-end", "--replace-file", "repl.txt", "cat", "a.txt")
    check_run(c, r, 0, "the file's style")
    c.expect("the file's style: bytes", c.read("a.txt") == b"1\r\n2\r\n3\r\n", c.read("a.txt"))
    r = c.run("--help")
    c.expect("--help names --any-line-end", b"--any-line-end" in r.out, r.out)


def rule_lists(c):
    """--rules: one pass (swaps), per-rule flags and the command line's modes
    as defaults, the rule in the preview, the rules in the history, one undo,
    standard input, warnings, and refusals naming FILE:LINE before anything
    is written."""
    c.write("swap.rules", "# animals\ncat\tdog\ndog\tcat\n\nCAT\tMouse\tip\n")
    c.write("a.txt", "cat dog Cat\n")
    c.write("b.txt", "dog\n")
    r = c.run("--preview", "--json", "--rules", "swap.rules", "a.txt")
    check_run(c, r, 0, "rules preview")
    entry = r.json_lines()[0]
    c.expect("rules preview: the rule of each match, by its line",
             [m["rule"] for m in entry["matches"]] == [2, 3, 5], entry)
    r = c.run("--rules=swap.rules", "a.txt", "b.txt")
    check_run(c, r, 0, "rules run")
    c.expect("rules run: a swap in one pass", c.read("a.txt") == b"dog cat Mouse\n", c.read("a.txt"))
    c.expect("rules run: the other file", c.read("b.txt") == b"cat\n", c.read("b.txt"))
    r = c.run("--history", "--json")
    runs = r.json_lines()
    c.expect("rules history: one run", len(runs) == 1, runs)
    rules = runs[0]["rules"]
    c.expect("rules history: the rules", [(x["find"], x["replace"], x["line"]) for x in rules] ==
             [("cat", "dog", 2), ("dog", "cat", 3), ("CAT", "Mouse", 5)], rules)
    c.expect("rules history: the flags", not rules[2]["match_case"] and rules[2]["preserve_case"], rules)
    r = c.run("--history")
    text = r.out.decode()
    c.expect("rules history: its lines", "3 rules" in text and "    cat \u2192 dog" in text, text)
    r = c.run("--undo-last")
    check_run(c, r, 0, "rules undo")
    c.expect("rules undo: both files back", c.read("a.txt") == b"cat dog Cat\n" and c.read("b.txt") == b"dog\n")

    # Rows without flags take the command line's modes; rules from standard input.
    r = c.run("--no-journal", "-i", "--rules", "-", "a.txt", stdin=b"CAT\tx\nDOG\ty\t\n")
    check_run(c, r, 0, "rules from stdin")
    c.expect("rules from stdin: defaults and flags", c.read("a.txt") == b"x dog x\n", c.read("a.txt"))
    r = c.run("--no-journal", "--rules", "-", "a.txt", stdin=b"x\t1\nx\t2\nxy\t3\n")
    check_run(c, r, 0, "shadowed rules run")
    c.expect("shadowed rules: warned on stderr",
             b"standard input: warning: the rule on line 2 never applies" in r.err and
             b"the rule on line 3 never applies" in r.err, r.err)

    c.write("a.txt", "cat\n")
    c.write("bad.rules", "cat\tdog\n# fine\n(\tx\tr\n")
    c.write("template.rules", "a\tb\n(c)\t$2\tr\n")
    c.write("notab.rules", "cat\tdog\ncat dog\n")
    c.write("flag.rules", "cat\tdog\tz\n")
    c.write("empty.rules", "# nothing\n")
    refused = [
        (["--rules", "bad.rules", "a.txt"], b"tressel-batch: bad.rules:3: the find text is not a valid regular"),
        (["--rules", "template.rules", "a.txt"], b"tressel-batch: template.rules:2: the replacement refers to group 2"),
        (["--rules", "notab.rules", "a.txt"],
         b"tressel-batch: notab.rules:2: no tab between the find text and the replacement\n"),
        (["--rules", "flag.rules", "a.txt"], b"tressel-batch: flag.rules:1: unknown flag 'z'"),
        (["--rules", "empty.rules", "a.txt"], b"tressel-batch: empty.rules holds no rule\n"),
        (["--rules", "missing.rules", "a.txt"], b"tressel-batch: --rules: cannot open missing.rules"),
        (["--rules", "bad.rules", "--find-file", "x", "a.txt"], b"tressel-batch: --rules takes the place of --find-file"),
        (["--rules", "-", "--files-from", "-"], b"tressel-batch: --rules - reads the rules from standard input"),
        (["--rules", "swap.rules", "--rules", "swap.rules", "a.txt"], b"tressel-batch: --rules is given once"),
        (["--rules", "swap.rules"], b"tressel-batch: no FILE given"),
    ]
    for args, said in refused:
        r = c.run(*args)
        check_run(c, r, 2, repr(args))
        c.expect("%r: message" % args, r.err.startswith(said), r.err)
    c.expect("refused rules wrote nothing", c.read("a.txt") == b"cat\n", c.read("a.txt"))
    r = c.run("--help")
    c.expect("--help names --rules", b"--rules=FILE" in r.out, r.out)


def true_reasons(c):
    # Standard input on a pipe is no file.
    r = c.run("cat", "dog", "/dev/stdin", "--no-journal", stdin=b"cat")
    check_run(c, r, 1, "/dev/stdin on a pipe")
    c.expect("/dev/stdin on a pipe", b"/dev/stdin: not a regular file\n" in r.err, r.err)
    # A file under a folder path longer than the system takes whole.
    parts = ["d" * 250] * 20
    at = os.open(c.root, os.O_RDONLY | os.O_DIRECTORY)
    for part in parts:
        os.mkdir(part, dir_fd=at)
        inner = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=at)
        os.close(at)
        at = inner
    with open(os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=at), "wb") as f:
        f.write(b"cat")
    deep = "/".join(parts) + "/f"
    r = c.run("cat", "dog", deep, "--no-journal")
    check_run(c, r, 0, "a long path")
    c.expect("a long path", deep + ": 1 replacement" in r.lines(), [l[-40:] for l in r.lines()])
    with open(os.open("f", os.O_RDONLY, dir_fd=at), "rb") as f:
        c.expect("a long path rewritten", f.read() == b"dog")
    os.close(at)


def presets(c):
    c.env["XDG_CONFIG_HOME"] = c.path(".config")
    folder = c.path(".config/tressel/presets")
    r = c.run("--presets")
    check_run(c, r, 0, "--presets with none")
    c.expect("--presets with none: nothing listed", r.out == b"" and r.err == b"tressel-batch: no preset saved\n", r.err)
    r = c.run("--save-preset=cats & dogs", "-i", "-w", "--limit=2", "--encoding=windows-1252", "--include=*.txt",
              "--exclude=skip", "--hidden", "cat", "d\xe9g")
    check_run(c, r, 0, "--save-preset")
    c.expect("--save-preset says so", r.out == b"Saved the preset cats & dogs\n", r.out)
    c.expect("--save-preset writes a file", os.path.isfile(os.path.join(folder, "cats & dogs.preset")), os.listdir(c.root))
    c.run("--save-preset", "b", "x", "y")
    r = c.run("--presets")
    c.expect("--presets lists them sorted", r.lines() == ["b", "cats & dogs"], r.lines())
    r = c.run("--presets", "--json")
    c.expect("--presets --json", r.json_lines() == [{"type": "preset", "version": JSON_VERSION, "name": "b"},
                                                    {"type": "preset", "version": JSON_VERSION, "name": "cats & dogs"}], r.out)

    tree = {"d/a.txt": "Cat cat cat cats", "d/.h.txt": "cat", "d/skip/c.txt": "cat", "d/b.md": "cat"}
    def fresh():
        for name, data in tree.items():
            c.write(name, data)
    fresh()
    r = c.run("--preset=cats & dogs", "d")
    check_run(c, r, 0, "--preset")
    got = {n: c.read(n) for n in tree}
    # Case ignored, whole words, at most 2 a file, in windows-1252, hidden names, *.txt, not skip/.
    c.expect("--preset's search and filters", got == {"d/a.txt": b"d\xe9g d\xe9g cat cats", "d/.h.txt": b"d\xe9g",
                                                     "d/skip/c.txt": b"cat", "d/b.md": b"cat"}, got)
    fresh()
    r = c.run("--preset", "cats & dogs", "--limit=1", "--include=*.md", "d")
    check_run(c, r, 0, "--preset with options beside it")
    got = {n: c.read(n) for n in tree}
    c.expect("options beside --preset override it", got == {"d/a.txt": b"Cat cat cat cats", "d/.h.txt": b"cat",
                                                             "d/skip/c.txt": b"cat", "d/b.md": b"d\xe9g"}, got)
    # A changed copy under another name.
    c.write("pattern", "c.t")
    r = c.run("--preset=cats & dogs", "--save-preset=copy", "--regex", "--limit=all", "--find-file=pattern")
    check_run(c, r, 0, "--preset with --save-preset")
    fresh()
    c.write("d/a.txt", "cot CAT cut")
    r = c.run("--preset=copy", "d/a.txt")
    check_run(c, r, 0, "the changed copy")
    c.expect("the copy: a regular expression without the limit", c.read("d/a.txt") == b"d\xe9g d\xe9g d\xe9g",
             c.read("d/a.txt"))

    c.write(".config/tressel/presets/broken.preset", "[search]\nregex=perhaps\n")
    table = [
        (["--preset=nope", "d"], b'tressel-batch: there is no preset named "nope"\n'),
        (["--preset=broken", "d"], ('tressel-batch: the preset "broken" is damaged: %s/broken.preset:2: "regex" is '
                                    'true or false, not "perhaps"\n' % folder).encode()),
        (["--save-preset=a/b", "x", "y"], b"tressel-batch: the preset name \"a/b\" holds a '/': choose another\n"),
        (["--save-preset=.hidden", "x", "y"], b"tressel-batch: the preset name \".hidden\" starts with '.'"),
        (["--save-preset=new", "x", "y", "d"], b"tressel-batch: --save-preset saves the search and runs nothing"),
        (["--save-preset=new", "--regex", "(x", "y"], b"tressel-batch: the find text is not a valid regular expression"),
        (["--save-preset=new", "--preset=nope"], b'tressel-batch: there is no preset named "nope"\n'),
        (["--presets", "x"], b"tressel-batch: --presets takes no FIND"),
        (["--history", "--preset=b"], b"tressel-batch: --history takes no"),
        (["--preset=b", "--preset=b", "d"], b"tressel-batch: --preset is given once"),
    ]
    fresh()
    for args, said in table:
        r = c.run(*args)
        check_run(c, r, 2, repr(args))
        c.expect("%r: message" % args, r.err.startswith(said), r.err)
    c.expect("refused: nothing written", {n: c.read(n).decode() for n in tree} == tree)
    c.expect("refused: no preset saved", sorted(os.listdir(folder)) == ["b.preset", "broken.preset",
                                                                        "cats & dogs.preset", "copy.preset"],
             os.listdir(folder))


def preview_plan(c, *args):
    """The --preview --json output for args, and its objects."""
    r = c.run("--preview", "--json", *args)
    return r, r.json_lines()


def plan_text(objs):
    return "".join(json.dumps(o) + "\n" for o in objs).encode()


def reviewed_plans(c):
    c.write("a.txt", "cat cat cat\n")
    c.write("b.txt", "cat\n")
    c.write("c.txt", "cat\n")
    r, objs = preview_plan(c, "cat", "dog", "a.txt", "b.txt", "c.txt")
    check_run(c, r, 0, "plan preview")
    entries = [o for o in objs if o["type"] == "entry"]
    c.expect("entries carry identity and checksum",
             all(isinstance(e.get("identity"), str) and e.get("checksum", "").startswith("crc32c:") for e in entries),
             entries)
    c.expect("every match has an id, offset, length and replacement",
             [m["id"] for m in entries[0]["matches"]] == ["0:3", "4:3", "8:3"]
             and all(m["replacement"] == "dog" and m["length"] == 3 for m in entries[0]["matches"]), entries[0])
    # The middle match of a.txt and the whole of c.txt left out; given on standard input.
    entries[0]["matches"] = [m for m in entries[0]["matches"] if m["id"] != "4:3"]
    kept = [o for o in objs if not (o["type"] == "entry" and o["path"] == "c.txt")]
    a = c.run("--apply", "-", stdin=plan_text(kept))
    check_run(c, a, 0, "--apply -")
    c.expect("only the planned matches replaced", c.read("a.txt") == b"dog cat dog\n", c.read("a.txt"))
    c.expect("the other entry applied", c.read("b.txt") == b"dog\n", c.read("b.txt"))
    c.expect("the entry left out untouched", c.read("c.txt") == b"cat\n", c.read("c.txt"))
    u = c.run("--undo-last")
    check_run(c, u, 0, "undo of an applied plan")
    c.expect("undone", c.read("a.txt") == b"cat cat cat\n" and c.read("b.txt") == b"cat\n", c.read("a.txt"))

    # A file changed since the preview is refused and named; the others are applied.
    r, objs = preview_plan(c, "cat", "dog", "a.txt", "b.txt")
    c.write("plan.json", plan_text(objs))
    c.write("a.txt", "cat cat cow\n")
    a = c.run("--apply", "plan.json")
    check_run(c, a, 1, "--apply after a change")
    c.expect("the changed file named", b"a.txt: changed since the preview, left as it is" in a.err, a.err)
    c.expect("the changed file left as it is", c.read("a.txt") == b"cat cat cow\n", c.read("a.txt"))
    c.expect("the other file applied", c.read("b.txt") == b"dog\n", c.read("b.txt"))

    # A plan that cannot be read writes nothing.
    c.write("b.txt", "cat\n")
    r, objs = preview_plan(c, "cat", "dog", "a.txt", "b.txt")
    good = plan_text(objs)
    broken = json.loads(good.splitlines()[0])
    broken["checksum"] = "crc32c:xyz"
    damaged = {
        "cut": good[:len(good) // 2],
        "garbage": b"not json\n" + good,
        "no summary": good[:good.rindex(b'{"type": "summary"')],
        "bad checksum": plan_text([broken] + objs[1:]),
        "a match out of order": plan_text([dict(objs[0], matches=list(reversed(objs[0]["matches"])))] + objs[1:]),
        "a trailing comma": good.replace(b"}\n", b",}\n", 1),
    }
    for what, text in damaged.items():
        d = c.run("--apply", "-", stdin=text)
        check_run(c, d, 2, "damaged plan: " + what)
        c.expect("damaged plan: %s: said" % what, b"the plan cannot be read" in d.err, d.err)
        c.expect("damaged plan: %s: nothing written" % what,
                 c.read("a.txt") == b"cat cat cow\n" and c.read("b.txt") == b"cat\n", what)
    m = c.run("--apply", "missing.json")
    check_run(c, m, 2, "--apply of a missing file")
    o = c.run("--apply", "-", "cat", stdin=good)
    check_run(c, o, 2, "--apply with FIND")


def plans_keep_every_setting(c):
    # A plan made with a rule list, line ends of any style, PCRE2 or the
    # automatic encoding applies as the preview showed it.
    c.write("swap.rules", "cat\tdog\ndog\tcat\n")
    c.write("find.txt", b"one\ntwo")
    table = [
        ("rules", ["--rules", "swap.rules"], b"cat dog cat\n", b"dog cat dog\n"),
        ("any line end", ["--any-line-end", "--find-file", "find.txt", "X"], b"one\r\ntwo\n", b"X\n"),
        ("pcre2", ["--regex", "--regex-engine=pcre2", "(?<=c)a", "o"], b"cat bat\n", b"cot bat\n"),
        ("automatic encoding", ["--encoding=auto:windows-1252", "caf\u00e9", "tea"], "caf\u00e9\n".encode(), b"tea\n"),
    ]
    for name, args, content, want in table:
        c.write("p.txt", content)
        r = c.run("--preview", "--json", *args, "p.txt")
        check_run(c, r, 0, "plan of " + name)
        a = c.run("--apply", "-", "--no-journal", stdin=r.out)
        check_run(c, a, 0, "apply of " + name)
        c.expect("%s: applied as previewed" % name, c.read("p.txt") == want, c.read("p.txt"))


def every_match_listed(c):
    c.write("many.txt", "cat\n" * 1500)
    r, objs = preview_plan(c, "cat", "dog", "many.txt")
    check_run(c, r, 0, "--preview --json of many matches")
    c.expect("every match listed", len(objs[0]["matches"]) == 1500 and objs[0]["replacements"] == 1500,
             len(objs[0]["matches"]))
    t = c.run("--preview", "cat", "dog", "many.txt")
    c.expect("the text preview says what it left out", b"(first 1000 shown, 500 left out)" in t.out, t.out[:300])
    c.expect("the text preview's lines capped", t.out.count(b"\xe2\x86\x92") == 1000, t.out.count(b"\n"))


def diffs(c):
    many = "".join("line %d\n" % i for i in range(30)).replace("line 3\n", "cat 3\n").replace("line 20\n", "cat 20\n")
    files = {
        "crlf.txt": b"one cat\r\ntwo\r\nthree cat",
        "my file.txt": b"a cat\n",
        "sub/no newline.txt": b"x\ncat",
        "many.txt": many.encode(),
        "joined.txt": b"cat\ncat\n",
        "same.txt": b"no match\n",
    }
    names = list(files)
    for name, data in files.items():
        c.write(name, data)
    c.write("utf16.txt", "\ufeffa cat\n".encode("utf-16-le"))
    d = c.run("--diff", "cat", "dog", *names, "utf16.txt")
    check_run(c, d, 0, "--diff")
    c.expect("--diff writes nothing", all(c.read(n) == files[n] for n in names), names)
    c.expect("--diff names", b"--- a/my file.txt\t\n+++ b/my file.txt\t\n" in d.out
             and b"+++ b/sub/no newline.txt\t\n" in d.out and b"\\ No newline at end of file\n" in d.out, d.out)
    c.expect("--diff: hunks", d.out.count(b"\n@@ ") == 6 and b"same.txt" not in d.out, d.out)
    c.expect("--diff: another encoding as comments", b"\n# --- a/utf16.txt\n" in d.out and b"# +a dog\n" in d.out, d.out)
    c.write("plain.patch", d.out)
    # The run's bytes, from a copy.
    ran = c.path("ran")
    os.makedirs(ran)
    for n in names + ["utf16.txt"]:
        os.makedirs(os.path.dirname(os.path.join(ran, n)), exist_ok=True)
        shutil.copy(c.path(n), os.path.join(ran, n))
    check_run(c, c.run("--no-journal", "cat", "dog", *["ran/" + n for n in names]), 0, "the run beside the diff")
    for tool, args in (("patch", ["patch", "-p1", "-s", "-i", c.path("plain.patch")]),
                       ("git apply", ["git", "apply", c.path("plain.patch")])):
        where = c.path(tool.replace(" ", "-"))
        os.makedirs(where)
        for n in names + ["utf16.txt"]:
            os.makedirs(os.path.dirname(os.path.join(where, n)), exist_ok=True)
            shutil.copy(c.path(n), os.path.join(where, n))
        if tool == "git apply":
            check = subprocess.run(["git", "apply", "--check", c.path("plain.patch")], cwd=where,
                                   capture_output=True)
            c.expect("git apply --check", check.returncode == 0, check.stderr)
        done = subprocess.run(args, cwd=where, capture_output=True)
        c.expect(tool, done.returncode == 0, done.stdout + done.stderr)
        for n in names:
            with open(os.path.join(where, n), "rb") as got, open(os.path.join(ran, n), "rb") as want:
                g, w = got.read(), want.read()
                c.expect("%s gives the run's bytes: %s" % (tool, n), g == w, (g, w))
        with open(os.path.join(where, "utf16.txt"), "rb") as f:
            c.expect("%s leaves the other encoding alone" % tool, f.read() == c.read("utf16.txt"), tool)
    # The limit and the choice of files hold for the diff.
    one = c.run("--diff", "--limit", "1", "cat", "dog", "crlf.txt")
    check_run(c, one, 0, "--diff --limit 1")
    added = [l for l in one.out.split(b"\n") if l.startswith(b"+") and not l.startswith(b"+++ ")]
    c.expect("--diff --limit", added == [b"+one dog\r"], one.out)
    sub = c.run("--diff", "--include", "*.txt", "--exclude", "many.txt", "cat", "dog", "sub")
    c.expect("--diff of a folder", b"+++ b/sub/no newline.txt" in sub.out and b"many" not in sub.out, sub.out)
    check_run(c, c.run("--diff", "--json", "cat", "dog", "crlf.txt"), 2, "--diff --json")


def keep_times(c):
    p = c.write("old.txt", "a cat\n")
    os.utime(p, ns=(1000000000000000005, 1000000000123456789))
    was = os.stat(p)
    check_run(c, c.run("--keep-times", "cat", "dog", "old.txt"), 0, "--keep-times run")
    now = os.stat(p)
    c.expect("--keep-times: the old times", (now.st_atime_ns, now.st_mtime_ns) == (was.st_atime_ns, was.st_mtime_ns)
             and c.read("old.txt") == b"a dog\n", (now, was))
    r = c.run("--undo-last")
    check_run(c, r, 0, "undo of a --keep-times run")
    back = os.stat(p)
    c.expect("undo of --keep-times: restored with the times", r.lines()[0] == p + ": restored"
             and c.read("old.txt") == b"a cat\n" and back.st_mtime_ns == was.st_mtime_ns, r.lines())
    check_run(c, c.run("--preview", "--keep-times", "cat", "dog", "old.txt"), 2, "--preview --keep-times")
    r = c.run("--save-preset=x", "--keep-times", "cat", "dog")
    check_run(c, r, 2, "--save-preset --keep-times")
    c.expect("--save-preset --keep-times in words", b"--keep-times" in r.err, r.err)


def redo_last(c):
    # Nothing to redo: said, exit 2, and a summary object with --json.
    r = c.run("--redo-last")
    check_run(c, r, 2, "--redo-last with nothing to redo")
    c.expect("nothing to redo in words", r.err == b"tressel-batch: there is no undone run to redo\n", r.err)
    r = c.run("--redo-last", "--json")
    check_run(c, r, 2, "--json --redo-last with nothing to redo")
    j = r.json_lines()
    c.expect("one object saying there is nothing to redo",
             len(j) == 1 and j[0]["type"] == "summary" and j[0]["nothing_to_redo"] is True and j[0]["run"] is None
             and j[0]["version"] == JSON_VERSION and (j[0]["files"], j[0]["redone"], j[0]["left"]) == (0, 0, 0), j)
    check_run(c, c.run("--redo-last", "cat"), 2, "--redo-last with operands")

    for n in ("a.txt", "b.txt", "c.txt"):
        c.write(n, "a cat\n")
    check_run(c, c.run("cat", "dog", "a.txt", "b.txt", "c.txt"), 0, "the run")
    check_run(c, c.run("--undo-last"), 0, "its undo")
    r = c.run("--redo-last")
    check_run(c, r, 0, "--redo-last")
    c.expect("redone: lines", r.lines() == [c.path(n) + ": redone" for n in ("a.txt", "b.txt", "c.txt")]
             + ["Redone: 3 of 3 files; the run is in the history again"], r.lines())
    c.expect("redone: files", [c.read(n) for n in ("a.txt", "b.txt", "c.txt")] == [b"a dog\n"] * 3)
    check_run(c, c.run("--undo-last"), 0, "undo after the redo")
    c.expect("undone again", [c.read(n) for n in ("a.txt", "b.txt", "c.txt")] == [b"a cat\n"] * 3)

    # A file changed since the undo is named and left; the others are redone.
    c.write("b.txt", "my cat\n")
    r = c.run("--redo-last", "--json")
    check_run(c, r, 1, "--redo-last with a file changed since the undo")
    j = r.json_lines()
    c.expect("the file left, named", [(e["path"], e["redone"], e.get("reason")) for e in j[:3]] == [
        (c.path("a.txt"), True, None), (c.path("b.txt"), False, "changed since the undo, left as it is"),
        (c.path("c.txt"), True, None)], j)
    c.expect("summary", (j[3]["files"], j[3]["redone"], j[3]["left"], j[3]["back_in_history"]) == (3, 2, 1, True), j)
    c.expect("redone around it", [c.read(n) for n in ("a.txt", "b.txt", "c.txt")] == [b"a dog\n", b"my cat\n", b"a dog\n"])
    check_run(c, c.run("--undo-last"), 0, "undo of the redo")
    c.expect("b.txt kept through the undo", [c.read(n) for n in ("a.txt", "b.txt", "c.txt")]
             == [b"a cat\n", b"my cat\n", b"a cat\n"])
    # A later run ends what there was to redo.
    check_run(c, c.run("cat", "cow", "a.txt"), 0, "a later run")
    check_run(c, c.run("--redo-last"), 2, "nothing to redo after a later run")


CASES = [help_and_version, options_after_find, refusals, folders, path_patterns, files_from_stdin_one_run, json_output,
         json_names_and_excerpts,
         colour_and_progress, quiet, what_was_not_kept, undo_an_older_run, undo_partly_and_its_words, full_output,
         limits, search_modes, encodings, hard_links, few_descriptors, own_folders, nul_list_without_dash0, signals_stop_a_run,
         entries_stream, conventions, filter_stdin, texts_from_files, any_line_end, rule_lists, true_reasons, presets,
         reviewed_plans, plans_keep_every_setting, every_match_listed, diffs, keep_times, redo_last]


def main():
    failed = 0
    for case in CASES:
        root = tempfile.mkdtemp(prefix="tressel-cli-")
        try:
            c = Case(root)
            try:
                case(c)
            except Exception as e:  # such as a line that is not strict JSON: the other cases go on
                c.problems.append("raised %s: %s" % (type(e).__name__, e))
            for p in c.problems:
                print("FAIL %s: %s" % (case.__name__, p))
            failed += bool(c.problems)
            if not c.problems:
                print("ok   %s" % case.__name__)
        finally:
            shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
