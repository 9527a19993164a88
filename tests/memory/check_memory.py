"""Runs the helper once, as git would, under a memory checker, and checks
its answer, its exit status and the checker's verdict.

    check_memory.py valgrind RUN LAUNCHER
    check_memory.py valgrind-malloc RUN MODULE_FILE
    check_memory.py lsan RUN LAUNCHER

RUN is one of:
    get           a GitHub request: the three answer lines, status 0
    get-withheld  a request for another host: nothing written, status 0
    get-failing   standard input closed: the TypeError passes up with its
                  traceback entries, status 1
    store, erase  a request with a password: nothing written, status 0
    get-no-token  a GitHub request with an empty token in the config file:
                  nothing written, the launcher's line on standard error
    erase-rejected  git erasing the configured token: the launcher's line on
                  standard error
    remove-without-git  --remove with no git on PATH: the launcher's line on
                  standard error, status 1, after a finalisation of the
                  interpreter (the tool imports threading), which releases
                  what the run left in the deep-frozen modules' objects

valgrind: the launcher under memcheck with --error-exitcode; any invalid read
or write or use of uninitialised memory fails the run. Leaks are not counted
as errors there: the interpreter keeps much of what it allocates until the
process ends, and LeakSanitizer below tells real leaks from those. The
launcher takes nothing from the environment, PYTHONMALLOC included, so its
objects come from CPython's own small-object allocator, whose arenas memcheck
sees as a few large blocks: an overrun from one object into its neighbour
goes unseen there.

valgrind-malloc: the same request answered by the module file run as the
main module of python3.12 (KESTRUNE_PYTHON) with PYTHONMALLOC=malloc, so
that every object is a block of its own to memcheck.

lsan: the launcher of the sanitize preset, with leak detection switched on.
LeakSanitizer reports memory that nothing can reach at exit; the committed
suppressions (lsan.supp) name what the interpreter gives up on purpose.
"""
import os
import subprocess
import sys
import tempfile

TOKEN = "ghp_memcheck0123456789abcdefghijklmnopq"
REQUEST = b"protocol=https\nhost=github.com\n\n"
ANSWER = b"username=x-access-token\npassword=" + TOKEN.encode() + b"\n\n"
OFFERED = b"protocol=https\nhost=github.com\nusername=u\npassword=p\n\n"

# run: (arguments, standard input or None for closed, expected stdout, status)
RUNS = {
    "get": (["get"], REQUEST, ANSWER, 0),
    "get-withheld": (["get"], b"protocol=https\nhost=example.com\n\n", b"", 0),
    "get-failing": (["get"], None, b"", 1),
    "store": (["store"], OFFERED, b"", 0),
    "erase": (["erase"], OFFERED, b"", 0),
    "get-no-token": (["get"], REQUEST, b"", 0),
    "erase-rejected": (["erase"], REQUEST[:-1] + b"password=" + TOKEN.encode() + b"\n\n", b"", 0),
    "remove-without-git": (["--remove"], b"", b"", 1),
}
# Runs with another config file than the one holding TOKEN.
CONFIGS = {"get-no-token": '{"github_token": ""}'}
# Runs that the launcher explains on standard error: how the line starts.
STDERR_LINES = {
    "get-no-token": b"git-credential-kestrune: no token for github.com: github_token is empty (",
    "erase-rejected": b"git-credential-kestrune: GitHub rejected the token saved in ",
    "remove-without-git": b"git-credential-kestrune: git is not on PATH",
}
VALGRIND_ERROR_STATUS = 99

# The module file executed as __main__ with the launcher's command line.
RUN_AS_MAIN = """\
import importlib.util, sys
path = sys.argv[1]
sys.argv = ["git-credential-kestrune", *sys.argv[2:]]
spec = importlib.util.spec_from_file_location("git_credential_kestrune", path)
module = importlib.util.module_from_spec(spec)
module.__name__ = "__main__"
spec.loader.exec_module(module)
"""


def fail(message, result=None, log=""):
    print("FAIL:", message, file=sys.stderr)
    if result is not None:
        print(f"status {result.returncode}\n--- stdout ---\n{result.stdout!r}\n--- stderr ---",
              file=sys.stderr)
        print(result.stderr.decode(errors="replace"), file=sys.stderr)
    if log:
        print("--- checker log ---\n" + log, file=sys.stderr)
    sys.exit(1)


def main():
    tool, run, program = sys.argv[1:4]
    args, stdin, expected_stdout, expected_status = RUNS[run]

    with tempfile.TemporaryDirectory(prefix="kestrune-memory-") as home:
        os.mkdir(os.path.join(home, ".kestrune"))
        with open(os.path.join(home, ".kestrune", "config.json"), "w") as f:
            f.write(CONFIGS.get(run, '{"github_token": "%s"}' % TOKEN))
        log_path = os.path.join(home, "checker.log")
        env = {"HOME": home}

        memcheck = [os.environ.get("KESTRUNE_VALGRIND", "valgrind"), "--tool=memcheck",
                    f"--error-exitcode={VALGRIND_ERROR_STATUS}", "--errors-for-leak-kinds=none",
                    "--leak-check=no", "--num-callers=40", "--gen-suppressions=all",
                    f"--suppressions={os.environ.get('KESTRUNE_VALGRIND_SUPPRESSIONS', '')}",
                    f"--log-file={log_path}"]
        if tool == "valgrind":
            command = [*memcheck, program, *args]
        elif tool == "valgrind-malloc":
            # No -I or -E: those would drop PYTHONMALLOC along with the rest.
            env["PYTHONMALLOC"] = "malloc"
            command = [*memcheck, os.environ["KESTRUNE_PYTHON"], "-S", "-s", "-c", RUN_AS_MAIN,
                       program, *args]
        elif tool == "lsan":
            # Full unwinding: the interpreter is built without frame pointers,
            # and the suppressions match on frames inside it.
            env["ASAN_OPTIONS"] = ("detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=40:"
                                   f"log_path={log_path}")
            env["LSAN_OPTIONS"] = ("suppressions=" + os.environ["KESTRUNE_LSAN_SUPPRESSIONS"]
                                   + ":print_suppressions=0")
            command = [program, *args]
        else:
            fail(f"unknown tool {tool}")

        result = subprocess.run(
            command, input=stdin, env=env, cwd=home, capture_output=True, timeout=280,
            stdin=subprocess.DEVNULL if stdin is None else None,
            preexec_fn=(lambda: os.close(0)) if stdin is None else None)
        log = ""
        for name in os.listdir(home):
            if name.startswith("checker.log"):
                with open(os.path.join(home, name), errors="replace") as f:
                    log += f.read()

    if tool.startswith("valgrind") and result.returncode == VALGRIND_ERROR_STATUS:
        fail("memcheck found errors", result, log)
    if tool == "lsan" and ("ERROR: LeakSanitizer" in log or "ERROR: AddressSanitizer" in log):
        fail("the sanitizer reported", result, log)
    if result.returncode != expected_status:
        fail(f"exit status {result.returncode}, expected {expected_status}", result, log)
    if result.stdout != expected_stdout:
        fail("wrong answer", result, log)
    if TOKEN.encode() in result.stderr:
        fail("the token is on standard error", result, log)
    if (expected_status == 1 and run not in STDERR_LINES
            and not result.stderr.startswith(b"Traceback (most recent call last):")):
        fail("no traceback", result, log)
    if run in STDERR_LINES and not (result.stderr.startswith(STDERR_LINES[run])
                                    and result.stderr.count(b"\n") == 1):
        fail("not the launcher's one line on standard error", result, log)
    print(f"{tool} {run}: clean (status {result.returncode})")


if __name__ == "__main__":
    main()
