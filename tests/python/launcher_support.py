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
