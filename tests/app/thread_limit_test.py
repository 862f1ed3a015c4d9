#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""tressel-batch under a limit of processes and threads (prlimit --nproc):
the run does all its work with the threads the system gives, down to none.

    thread_limit_test.py TRESSEL_BATCH

Root is not held to RLIMIT_NPROC, so as root the run is made by nobody
(setpriv), on a copy of the program in a folder nobody may enter."""
import os
import shutil
import subprocess
import sys
import tempfile

NOBODY = 65534


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if os.geteuid() != 0 or shutil.which("setpriv") is None or shutil.which("prlimit") is None:
        print("skip: needs root, setpriv and prlimit to run as a user the limit holds")
        return 0
    failures = []
    with tempfile.TemporaryDirectory(prefix="tressel-nproc-") as root:
        os.chmod(root, 0o755)
        binary = os.path.join(root, "tressel-batch")
        shutil.copy2(sys.argv[1], binary)
        os.chmod(binary, 0o755)
        home = os.path.join(root, "home")
        os.makedirs(home)
        os.chown(home, NOBODY, NOBODY)
        files = os.path.join(root, "files")
        os.makedirs(files)
        os.chown(files, NOBODY, NOBODY)
        # Small files, one read in parallel, one in UTF-16 decoded on threads.
        contents = {"f%d.txt" % i: ("a cat %d\n" % i).encode() for i in range(6)}
        contents["large.txt"] = b"the cat sat on the mat\n" * (3 << 20)
        contents["wide.txt"] = b"\xff\xfe" + ("wide cat\n" * (1 << 19)).encode("utf-16-le")
        for nproc in (1, 4):
            for name, data in contents.items():
                path = os.path.join(files, name)
                with open(path, "wb") as f:
                    f.write(data)
                os.chown(path, NOBODY, NOBODY)
            names = sorted(contents)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LC_ALL": "C.UTF-8"}
            # A sanitizer build's leak check needs a thread of its own at exit,
            # which the limit may not leave it.
            asan = os.environ.get("ASAN_OPTIONS", "")
            env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
            r = subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                                "prlimit", "--nproc=%d" % nproc, binary, "--limit=100000000", "cat", "dog", "--", *names],
                               cwd=files, env=env, capture_output=True)
            what = "--nproc=%d" % nproc
            if r.returncode != 0:
                failures.append("%s: exit %d: %s %s" % (what, r.returncode, r.stdout, r.stderr))
            if b"Resource temporarily unavailable" in r.stdout + r.stderr:
                failures.append("%s: a thread refused was an error: %s" % (what, r.stdout + r.stderr))
            for name, data in contents.items():
                want = data.replace(b"cat", b"dog") if name != "wide.txt" else \
                    b"\xff\xfe" + ("wide dog\n" * (1 << 19)).encode("utf-16-le")
                with open(os.path.join(files, name), "rb") as f:
                    if f.read() != want:
                        failures.append("%s: %s was not rewritten as it should be" % (what, name))
            leftovers = [n for n in os.listdir(files) if ".tressel-" in n]
            if leftovers:
                failures.append("%s: temporary files left: %s" % (what, leftovers))
    for f in failures:
        print("FAIL " + f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
