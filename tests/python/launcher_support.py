"""Running the built launcher the way git runs it.

Each run gets a throw-away home directory (the helper reads
~/.kestrune/config.json from it) and an environment that holds nothing of the
test run's own except what sanitizer builds need in every process.
"""
import json
import os
import re
import shutil
import subprocess
import tempfile

_OPEN_CALL = re.compile(r'open(?:at2?)?\((?:[^,]*, )?"([^"]*)"')

LAUNCHER = os.environ.get("KESTRUNE_LAUNCHER", "")

TOKEN = "ghp_0123456789abcdefghijklmnopqrstuvwxyzAB"
GITHUB_REQUEST = b"protocol=https\nhost=github.com\n\n"

# The one line on standard error after a GitHub `get` that the config file
# or its token could not answer: this prefix, the reason, and the config
# file's path in parentheses.
NO_TOKEN_PREFIX = b"git-credential-kestrune: no token for github.com: "
NO_TOKEN_LINE = re.compile(rb"\Agit-credential-kestrune: no token for github\.com: [^\n]+ \([^\n]*\)\n\Z")

_SANITIZER_VARIABLES = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")


def answer(token):
    """The exact bytes of an answer that carries `token` (str or bytes)."""
    if isinstance(token, str):
        token = token.encode()
    return b"username=x-access-token\npassword=" + token + b"\n\n"


def make_home(test, config=None, *, raw=None, name="home"):
    """A new home directory, removed when `test` ends.

    `config` is written as JSON to .kestrune/config.json, `raw` (bytes) as it
    stands; with neither there is no config file. `name` may be bytes, for a
    path that is not valid UTF-8.
    """
    base = tempfile.mkdtemp(prefix="kestrune-")
    test.addCleanup(shutil.rmtree, base)
    home = os.path.join(os.fsencode(base), os.fsencode(name))
    os.makedirs(os.path.join(home, b".kestrune"))
    if config is not None:
        raw = json.dumps(config).encode()
    if raw is not None:
        with open(config_path(home), "wb") as f:
            f.write(raw)
    return home


def no_token_line(reason, path):
    """The exact no-token line for `reason` and the config file `path`."""
    return NO_TOKEN_PREFIX + reason.encode() + b" (" + os.fsencode(path) + b")\n"


def rejected_token_line(path):
    """The exact line after git erased the configured token of the config
    file `path`."""
    return (b"git-credential-kestrune: GitHub rejected the token saved in " + os.fsencode(path)
            + b"; sign in to Kestrune again\n")


def config_path(home):
    return os.path.join(os.fsencode(home), b".kestrune", b"config.json")


def clean_env(**variables):
    """An environment with only `variables` and the sanitizer settings."""
    env = {k: os.environ[k] for k in _SANITIZER_VARIABLES if k in os.environ}
    env.update(variables)
    return env


def run_launcher(args, stdin=b"", *, home=None, env=None, launcher=None, cwd=None):
    """Runs the launcher with `args` and `stdin`; returns the CompletedProcess
    with stdout and stderr as bytes."""
    if env is None:
        env = clean_env(HOME=home)
    return subprocess.run(
        [launcher or LAUNCHER, *args], input=stdin, env=env, cwd=cwd or home,
        capture_output=True, timeout=60)


def run_traced(argv, stdin, env, strace_options):
    """Runs argv under strace with `strace_options` (which say what to
    trace); returns the CompletedProcess and the lines of the trace."""
    trace_dir = tempfile.mkdtemp(prefix="kestrune-trace-")
    try:
        trace = os.path.join(trace_dir, "trace")
        result = subprocess.run(["strace", "-f", "-qq", *strace_options, "-o", trace, *argv],
                                input=stdin, env=env, capture_output=True, timeout=120)
        with open(trace, encoding="utf-8", errors="replace") as f:
            return result, f.read().splitlines()
    finally:
        shutil.rmtree(trace_dir)


def opened_paths(trace_lines, *, failed=False):
    """The paths that the open calls of a trace opened; with `failed`, also
    those that they tried to open and could not."""
    return [m.group(1) for line in trace_lines if failed or " = -1 " not in line
            for m in [_OPEN_CALL.search(line)] if m]


# ---- real git and the launcher in one throw-away home -------------------------

# A credential helper for git that notes its tag and the action git ran it
# with, one line each, in the home's file `recorded`, and answers nothing.
RECORDER = """#!/bin/sh
while IFS= read -r line; do :; done
printf '%s %s\\n' "$1" "$2" >>"${0%/*}/recorded"
"""


class GitHome:
    """A home for real git and the launcher, run with the same environment:
    the Kestrune config (mode 0600) and `gitconfig` as ~/.gitconfig, no
    system config, no prompts. `recorder(tag)` is a helper value whose runs
    `recorded()` returns."""

    def __init__(self, test, config=None, gitconfig=b""):
        self.test = test
        self.home = make_home(test, {"github_token": TOKEN} if config is None else config)
        os.chmod(config_path(self.home), 0o600)
        self.path = os.environ["PATH"]
        self.write(".gitconfig", gitconfig)
        self.write("recorder", RECORDER.encode())
        os.chmod(self.file("recorder"), 0o755)

    def file(self, *names):
        return os.path.join(self.home, *map(os.fsencode, names))

    def write(self, name, data):
        with open(self.file(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.file(name), "rb") as f:
            return f.read()

    def recorder(self, tag):
        return os.fsdecode(self.file("recorder")) + " " + tag

    def recorded(self):
        """The (tag, action) of each recorder run since the last call."""
        try:
            with open(self.file("recorded"), "rb") as f:
                lines = f.read().decode().splitlines()
            os.remove(self.file("recorded"))
        except FileNotFoundError:
            return []
        return [tuple(line.split(" ")) for line in lines]

    def env(self):
        env = clean_env(HOME=self.home, PATH=self.path, GIT_CONFIG_NOSYSTEM="1",
                        GIT_TERMINAL_PROMPT="0")
        # Git is not ours, and a sanitizer runtime preloaded into
        # git-remote-https can deadlock it; the launcher links its own.
        env.pop("LD_PRELOAD", None)
        return env

    def put_git_first(self, script):
        """Puts the shell `script` first on PATH as `git`, at HOME/bin/git."""
        os.makedirs(self.file("bin"), exist_ok=True)
        self.write("bin/git", script.encode())
        os.chmod(self.file("bin", "git"), 0o755)
        self.path = os.fsdecode(self.file("bin")) + os.pathsep + os.environ["PATH"]

    def run(self, argv, stdin=b"", cwd=None, timeout=60):
        return subprocess.run(argv, input=stdin, env=self.env(), cwd=cwd or self.home,
                              capture_output=True, timeout=timeout)

    def git(self, *args, stdin=b"", cwd=None):
        return self.run(["git", *args], stdin, cwd)

    def fill(self, url, cwd=None):
        return self.git("credential", "fill", stdin=b"url=" + os.fsencode(url) + b"\n\n", cwd=cwd)

    def gets_token(self, url, cwd=None):
        return b"\npassword=" + TOKEN.encode() + b"\n" in self.fill(url, cwd).stdout

    def launcher(self, *args, launcher=None, cwd=None, timeout=60):
        result = self.run([launcher or LAUNCHER, *args], cwd=cwd, timeout=timeout)
        self.test.assertNotIn(TOKEN.encode(), result.stdout + result.stderr)
        return result

    def status(self, cwd=None):
        """(exit status, {check name: [checks]}) of --status --json, which
        must be strict UTF-8 and strict JSON."""
        result = self.launcher("--status", "--json", cwd=cwd)
        report = json.loads(result.stdout.decode("utf-8"))
        self.test.assertEqual((report["schema"], report["ok"]), (1, result.returncode == 0))
        checks = {}
        for check in report["checks"]:
            checks.setdefault(check["check"], []).append(check)
        return result.returncode, checks

    def repository(self, *remotes):
        """A new repository in the home with the remotes r0, r1, ... at `remotes`."""
        repo = tempfile.mkdtemp(prefix=b"repo-", dir=self.home)
        self.test.assertEqual(self.git("init", "-q", repo).returncode, 0)
        for i, url in enumerate(remotes):
            self.test.assertEqual(self.git("remote", "add", "r%d" % i, url, cwd=repo).returncode, 0)
        return repo
