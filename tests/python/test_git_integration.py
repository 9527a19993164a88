"""Real git with the built launcher as its credential helper, and the
launcher's --setup, --remove and --status against real git config files in
throw-away homes."""
import concurrent.futures
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.parse

import https_server
from launcher_support import (LAUNCHER, TOKEN, GitHome, clean_env, config_path, make_home,
                              no_token_line)

# A second helper that answers whatever the first leaves unanswered, so that a
# request our helper stays silent on shows up as this answer.
FALLBACK = "!f() { echo username=fallback; echo password=fallback; }; f"


class GitCase(unittest.TestCase):
    def setUp(self):
        self.home = make_home(self, {"github_token": TOKEN})

    def git(self, *args, stdin, helpers=(LAUNCHER, FALLBACK), path=None, home=None, cwd=None,
            stderr=b""):
        options = ["-c", "credential.helper="]
        for helper in helpers:
            options += ["-c", "credential.helper=" + helper]
        env = clean_env(HOME=home or self.home, PATH=path or os.environ["PATH"],
                        GIT_CONFIG_NOSYSTEM="1", GIT_TERMINAL_PROMPT="0")
        # Git is not ours, and a sanitizer runtime preloaded into
        # git-remote-https can deadlock it; the launcher links its own.
        env.pop("LD_PRELOAD", None)
        result = subprocess.run(["git", *options, *args], input=stdin, env=env,
                                cwd=cwd or self.home, capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, stderr))
        return result.stdout

    def fill(self, request, **kwargs):
        return self.git("credential", "fill", stdin=request, **kwargs)


class GitCredentialTest(GitCase):

    def test_fill_answers_for_github_over_https(self):
        token = TOKEN.encode()
        self.assertEqual(
            self.fill(b"protocol=https\nhost=github.com\n\n"),
            b"protocol=https\nhost=github.com\nusername=x-access-token\npassword=" + token + b"\n")
        self.assertEqual(
            self.fill(b"url=https://api.github.com/repos/o/r\n\n"),
            b"protocol=https\nhost=api.github.com\nusername=x-access-token\npassword="
            + token + b"\n")

    def test_fill_answers_for_github_as_the_user_wrote_it(self):
        for url, host in ((b"https://GitHub.com/o/r", b"GitHub.com"),
                          (b"https://API.GITHUB.COM:443/o/r", b"API.GITHUB.COM:443"),
                          (b"https://github.com./o/r", b"github.com.")):
            with self.subTest(url=url):
                self.assertEqual(
                    self.fill(b"url=" + url + b"\n\n"),
                    b"protocol=https\nhost=" + host + b"\nusername=x-access-token\npassword="
                    + TOKEN.encode() + b"\n")

    def test_fill_is_silent_for_other_hosts_and_for_http(self):
        # The %-escapes reach the helper decoded: hosts such as
        # evil.test/.github.com, which are not GitHub's.
        for url in (b"https://github.com.evil.example/o/r", b"https://evilgithub.com/o/r",
                    b"https://example.com", b"http://github.com/o/r",
                    b"https://evil.test%2F.github.com/o", b"https://evil.test%40y.github.com/o",
                    b"https://evil.test%3A1.github.com/o"):
            with self.subTest(url=url):
                protocol, _, host = url.partition(b"://")
                host = urllib.parse.unquote_to_bytes(host.partition(b"/")[0])
                self.assertEqual(
                    self.fill(b"url=" + url + b"\n\n"),
                    b"protocol=" + protocol + b"\nhost=" + host
                    + b"\nusername=fallback\npassword=fallback\n")

    def test_helper_found_on_path_by_name_for_github_urls(self):
        path = os.path.dirname(LAUNCHER) + os.pathsep + os.environ["PATH"]
        self.assertEqual(
            self.git("-c", "credential.https://github.com.helper=kestrune", "credential", "fill",
                     stdin=b"url=https://github.com/o/r.git\n\n", helpers=(), path=path),
            b"protocol=https\nhost=github.com\nusername=x-access-token\npassword="
            + TOKEN.encode() + b"\n")

    def test_approve_and_reject_leave_the_config_file_unchanged(self):
        with open(config_path(self.home), "rb") as f:
            before = f.read()
        request = b"protocol=https\nhost=github.com\nusername=someone\npassword=other-token\n\n"
        for command in ("approve", "reject"):
            with self.subTest(command=command):
                self.assertEqual(self.git("credential", command, stdin=request, helpers=(LAUNCHER,)), b"")
                with open(config_path(self.home), "rb") as f:
                    self.assertEqual(f.read(), before)


class HostileRepositoryTest(GitCase):
    """Git runs helpers at the root of the repository the user is in; this
    one plants what it can for the helper to read instead of the user's
    config."""

    def setUp(self):
        super().setUp()
        self.repo = plant_repository(self)

    def test_fill_inside_the_repository(self):
        request = b"url=https://github.com/o/r\n\n"
        head = b"protocol=https\nhost=github.com\n"
        self.assertEqual(self.fill(request, cwd=self.repo),
                         head + b"username=x-access-token\npassword=" + TOKEN.encode() + b"\n")
        for home in (".", "x"):
            with self.subTest(home=home):
                self.assertEqual(self.fill(request, cwd=self.repo, home=home,
                                           stderr=relative_home_line(home)),
                                 head + b"username=fallback\npassword=fallback\n")

    def test_ls_remote_sends_the_token_to_the_https_server(self):
        with https_server.GitHubStandIn(self) as server:
            url = "https://github.com:%d/o/r.git" % server.port
            options = ["-c", "http.curloptResolve=github.com:%d:127.0.0.1" % server.port,
                       "-c", "http.sslCAInfo=" + server.ca_file]
            self.assertEqual(self.git(*options, "ls-remote", url, stdin=b"", cwd=self.repo), b"")
            self.assertEqual(server.authorizations,
                             [None, https_server.basic("x-access-token", TOKEN)])
            # Under a relative home the repository's planted config is not
            # used: the next helper in the chain answers.
            del server.authorizations[:]
            self.git(*options, "ls-remote", url, stdin=b"", cwd=self.repo, home=".",
                     stderr=relative_home_line("."))
            self.assertEqual(server.authorizations,
                             [None, https_server.basic("fallback", "fallback")])


def relative_home_line(home):
    """What the launcher says under a relative HOME: it reads no config."""
    return no_token_line("not an absolute path", home + "/.kestrune/config.json")


def plant_repository(test):
    """A git repository holding every artefact that once misled the helper:
    the helper's traceback file name as a FIFO, a config for a relative home
    and one at the repository root."""
    repo = tempfile.mkdtemp(prefix="kestrune-repo-")
    test.addCleanup(shutil.rmtree, repo)
    subprocess.run(["git", "init", "-q", repo], check=True, env=clean_env(GIT_CONFIG_NOSYSTEM="1"))
    os.mkdir(os.path.join(repo, "scripts"))
    os.mkfifo(os.path.join(repo, "scripts", "git-credential-kestrune"))
    for home in (".", "x"):
        os.makedirs(os.path.join(repo, home, ".kestrune"), exist_ok=True)
        with open(os.path.join(repo, home, ".kestrune", "config.json"), "w") as f:
            json.dump({"github_token": "ghp_planted"}, f)
    return repo


STALE_CREDENTIALS = b"https://olduser:stale-token@github.com\n"
# A user's own git config: another helper for every host, other keys and a
# comment, all of which --setup and --remove must leave as they are.
USER_GITCONFIG = (b"# my settings\n[user]\n\tname = Someone\n[credential]\n\thelper = store\n"
                  b"[credential \"https://example.com\"]\n\thelper = cache\n")


def answer_lines(username, password):
    return b"username=" + username + b"\npassword=" + password + b"\n"


class GitHomeCase(unittest.TestCase):
    """A home with the user's git config, a stale token in ~/.git-credentials
    and the Kestrune config; git and the launcher run with only this home."""

    def setUp(self):
        self.g = GitHome(self, gitconfig=USER_GITCONFIG)
        self.home = self.g.home
        self.write(b".git-credentials", STALE_CREDENTIALS)

    def write(self, name, data):
        self.g.write(name, data)

    def read(self, name):
        return self.g.read(name)

    def run_command(self, argv, stdin=b"", cwd=None):
        return self.g.run(argv, stdin, cwd)

    def launcher(self, *args, launcher=LAUNCHER, cwd=None):
        return self.g.launcher(*args, launcher=launcher, cwd=cwd)

    def fill(self, url):
        result = self.g.fill(url)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout


class SetupTest(GitHomeCase):
    def test_setup_takes_over_from_a_stale_stored_token(self):
        # The problem is real: with the helper merely added, `store` answers first.
        self.assertTrue(self.fill(b"https://github.com/o/r").endswith(
            answer_lines(b"olduser", b"stale-token")))

        result = self.launcher("--setup")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"git-credential-kestrune: warning: stored credentials: 1 "
                         b"github.com entry in plain text in " + self.g.file(".git-credentials")
                         + b"; fix: printf '%s\\n' protocol=https host=github.com '' | "
                         b"git credential-store erase\n")
        token_answer = answer_lines(b"x-access-token", TOKEN.encode())
        for host in (b"github.com", b"gist.github.com"):
            with self.subTest(host=host):
                filled = self.fill(b"https://" + host + b"/o/r")
                self.assertEqual(filled, b"protocol=https\nhost=" + host + b"\n" + token_answer)
                approved = self.run_command(["git", "credential", "approve"], filled + b"\n")
                self.assertEqual(approved.returncode, 0)
                self.assertEqual(self.read(b".git-credentials"), STALE_CREDENTIALS)

    def test_setup_is_idempotent_and_remove_restores_the_file(self):
        self.assertEqual(self.launcher("--setup").returncode, 0)
        after_setup = self.read(b".gitconfig")
        self.assertEqual(after_setup.count(b"\thelper = \n"), 2)
        self.assertEqual(after_setup.count(os.fsencode(LAUNCHER)), 2)
        self.assertEqual(self.launcher("--setup").returncode, 0)
        self.assertEqual(self.read(b".gitconfig"), after_setup)
        for _ in range(2):
            result = self.launcher("--remove")
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertEqual(self.read(b".gitconfig"), USER_GITCONFIG)

    def test_dry_run_prints_the_change_and_changes_nothing(self):
        result = self.launcher("--setup", "--dry-run")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(self.read(b".gitconfig"), USER_GITCONFIG)
        diff = result.stdout.decode().splitlines()
        path = os.fsdecode(self.g.file(".gitconfig"))
        self.assertEqual(diff[:2], ["--- " + path, "+++ " + path])
        self.launcher("--setup")
        added = self.read(b".gitconfig")[len(USER_GITCONFIG):].decode().replace("\t", "\\t")
        self.assertEqual([line[1:] for line in diff if line.startswith("+") and line[1:2] != "+"],
                         added.splitlines())
        removal = self.launcher("--remove", "--dry-run")
        self.assertEqual(sum(1 for line in removal.stdout.splitlines() if line.startswith(b"-\\t")), 4)
        self.assertIn(b"-[credential \"https://github.com\"]\n", removal.stdout)

    def test_scopes(self):
        repo = os.path.join(self.home, b"repo")
        self.assertEqual(self.run_command(["git", "init", "-q", repo]).returncode, 0)
        other = os.path.join(self.home, b"other.gitconfig")
        for args, path in ((["--local"], os.path.join(repo, b".git", b"config")),
                           (["--file", other], other)):
            with self.subTest(args=args):
                before = self.read(path) if os.path.exists(path) else b""
                self.assertEqual(self.launcher("--setup", *args, cwd=repo).returncode, 0)
                self.assertIn(os.fsencode(LAUNCHER), self.read(path))
                self.assertEqual(self.launcher("--remove", *args, cwd=repo).returncode, 0)
                self.assertEqual(self.read(path), before)
        self.assertEqual(self.read(b".gitconfig"), USER_GITCONFIG)
        result = self.launcher("--setup", "--local")  # not in a repository
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"--local can only be used inside a git repository", result.stderr)

    def test_warns_when_the_config_file_is_missing_and_fails_without_git(self):
        os.remove(config_path(self.home))
        result = self.launcher("--setup")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stderr.endswith(
            b"\ngit-credential-kestrune: warning: no token yet: no such file ("
            + config_path(self.home) + b"); sign in to Kestrune to save one\n"), result.stderr)
        self.g.path = os.path.join(self.home, b"empty-bin")
        os.mkdir(self.g.path)
        for args in (["--setup"], ["--remove"]):
            result = self.launcher(*args)
            self.assertEqual((result.returncode, result.stdout), (1, b""))
            self.assertTrue(result.stderr.startswith(b"git-credential-kestrune: git is not on PATH; "))

    def test_a_git_in_the_working_directory_is_never_run(self):
        folder = os.path.join(self.home, b"planted")
        os.mkdir(folder)
        marker = os.path.join(self.home, b"planted-git-ran")
        with open(os.path.join(folder, b"git"), "w") as f:
            f.write("#!/bin/sh\ntouch '%s'\n" % os.fsdecode(marker))
        os.chmod(os.path.join(folder, b"git"), 0o755)
        self.g.path = b"." + os.pathsep.encode() + os.fsencode(self.g.path)
        for args in (["--setup"], ["--remove"], ["--status"]):
            self.launcher(*args, cwd=folder)
        self.assertFalse(os.path.exists(marker))

    def test_a_path_that_needs_quoting_still_runs_directly(self):
        folder = os.path.join(self.home, b"it's a $dir!")
        os.mkdir(folder)
        launcher = os.path.join(folder, b"git-credential-kestrune")
        shutil.copy2(LAUNCHER, launcher)
        self.assertEqual(self.launcher("--setup", launcher=launcher).returncode, 0)
        self.assertIn(b"\thelper = /'", self.read(b".gitconfig"))
        self.assertTrue(self.fill(b"https://github.com/o/r").endswith(
            answer_lines(b"x-access-token", TOKEN.encode())))
        self.assertEqual(self.launcher("--remove", launcher=launcher).returncode, 0)
        self.assertEqual(self.read(b".gitconfig"), USER_GITCONFIG)


class StatusTest(GitHomeCase):
    def status(self, *args, cwd=None):
        result = self.launcher("--status", *args, cwd=cwd)
        self.assertEqual(result.stderr, b"")
        self.assertNotIn(TOKEN[4:-4].encode(), result.stdout)
        return result

    def report(self, cwd=None):
        """(exit status, {check name: check}) of --status --json."""
        result = self.status("--json", cwd=cwd)
        report = json.loads(result.stdout)
        self.assertEqual(report["ok"], result.returncode == 0)
        return result.returncode, {c["check"]: c for c in report["checks"]}

    def test_good_set_up(self):
        self.launcher("--setup")
        os.remove(os.path.join(self.home, b".git-credentials"))
        result = self.status()
        self.assertEqual(result.returncode, 0, result.stdout)
        lines = result.stdout.decode().splitlines()
        self.assertTrue(all(line.startswith("ok ") for line in lines), lines)
        self.assertIn("ok       token: personal access token (classic) ghp_\u2026" + TOKEN[-4:]
                      + ", passes the helper's rules", lines)
        status, checks = self.report()
        self.assertEqual(status, 0)
        self.assertEqual(checks["token"]["mask"], "ghp_\u2026" + TOKEN[-4:])
        self.assertTrue(checks["helpers for https://gist.github.com"]["reset"])

    def test_each_broken_config_names_its_problem(self):
        self.launcher("--setup")
        cases = [
            ("missing", None, "config file", "missing"),
            ("not JSON", b"{", "config contents", "not_json"),
            ("not an object", b"[1]", "config contents", "not_object"),
            ("no github_token", b'{"token": "%s"}' % TOKEN.encode(), "config contents", "no_token"),
            ("empty token", b'{"github_token": ""}', "token", "empty_token"),
            ("token with a space", b'{"github_token": "%s "}' % TOKEN.encode(), "token",
             "token_refused"),
        ]
        for label, raw, check, problem in cases:
            with self.subTest(label):
                if raw is None:
                    os.remove(config_path(self.home))
                else:
                    with open(config_path(self.home), "wb") as f:
                        f.write(raw)
                status, checks = self.report()
                self.assertEqual(status, 1)
                self.assertEqual((checks[check]["ok"], checks[check]["problem"]), (False, problem))
                self.assertTrue(checks[check]["fix"])
                text = self.status()
                self.assertEqual(text.returncode, 1)
                self.assertIn(b"\nproblem  " + check.encode() + b": ", b"\n" + text.stdout)
        os.chmod(os.path.dirname(config_path(self.home)), 0o777)
        status, checks = self.report()
        self.assertEqual((status, checks["config file"]["problem"]), (1, "unsafe_folder_mode"))
        self.assertIn("chmod o-w", checks["config file"]["fix"])

    def test_helper_chain_problems(self):
        # Added the way the old set-up did: `store` answers first.
        self.run_command(["git", "config", "--global", "credential.https://github.com.helper",
                          LAUNCHER])
        status, checks = self.report()
        self.assertEqual(status, 1)
        chain = checks["helpers for https://github.com"]
        self.assertEqual([(h["helper"], h["scope"], h["launcher"]) for h in chain["helpers"]],
                         [("store", "global", "other helper"), (LAUNCHER, "global", "this launcher")])
        self.assertEqual((chain["status"], chain["fix"]), ("problem", "git-credential-kestrune --setup"))
        self.assertEqual(chain["message"], "store (%s) answers before this launcher"
                         % os.fsdecode(self.g.file(".gitconfig")))
        self.assertEqual(checks["stored credentials"]["status"], "warning")
        self.assertEqual(checks["stored credentials"]["hosts"], ["github.com"])

        # Set up, but a repository adds a helper after it and has a remote
        # with a token in its URL, which git sends instead of asking.
        self.launcher("--setup")
        repo = self.g.repository("https://x-access-token:%s@github.com/o/r.git" % TOKEN)
        self.run_command(["git", "config", "credential.helper", "store"], cwd=repo)
        status, checks = self.report(cwd=repo)
        self.assertEqual(status, 1)
        chain = checks["helpers for https://github.com"]
        self.assertEqual((chain["status"], [h["scope"] for h in chain["helpers"]]),
                         ("warning", ["global", "local"]))
        self.assertEqual(chain["fix"], "remove them, or git-credential-kestrune --setup --local")
        remote = checks["remote r0"]
        self.assertEqual((remote["status"], remote["fix"]),
                         ("problem", "git remote set-url r0 https://github.com/o/r.git"))

    def test_no_git(self):
        self.g.path = os.path.join(self.home, b"empty-bin")
        os.mkdir(self.g.path)
        status, checks = self.report()
        self.assertEqual((status, checks["git"]["ok"]), (1, False))


# ---- --status and --setup against git itself, one table per behaviour ---------

# An answer git takes for GitHub, from a helper other than the launcher.
OTHER_ANSWER = b'"!f() { echo username=other; echo password=other; }; f"'
# credential.<url>.helper keys in the order of the user's config, each with a
# recorder (True: an empty entry before it): which of them git runs for a URL
# is git's to say, and --status must list exactly those, in git's order.
URL_KEYS = [
    ("https://github.com", False), ("https://github.com/", False), ("https://github.com.", False),
    ("https://GitHub.com", False), ("HTTPS://github.com", False), ("https://gi*.com", False),
    ("https://*.com", False), ("https://*.github.com", True), ("https://*.*.com", False),
    ("https://*", False), ("https://github.com:443", False), ("https://github.com:444", False),
    ("http://github.com", False), ("github.com", False), ("GitHub.com", False),
    ("gist.github.com", False), ("https://me@github.com", False), ("https://other@github.com", False),
    ("https://github.com/myorg", True), ("https://github.com/myorg/", False),
    ("https://github.com/my", False), ("https://github.com/myorg/r.git", False),
    ("https://github.com/MyOrg", False), ("https://github.com/o/r", False),
    ("https://%67ithub.com", False), ("https://github.com:99999", False), ("https://github.com:x", False),
    ("https://github.com/myorg/../o", False), ("*.github.com", False),
    ("https://x-access-token@github.com", False), ("https://github.com/o%2Fr", False),
    ("https://gist.github.com/", False), ("https://", False), ("https://github.com/myorg/r", False),
]
# Remote URLs of the repository --status looks at (besides https://github.com
# and a subdomain).
URL_REMOTES = [
    "https://github.com/myorg/r.git", "https://me@github.com/o/r", "https://GitHub.com/MyOrg/x",
    "https://github.com:443/o/r", "https://github.com./o/r", "https://api.github.com/x",
    "https://x-access-token@github.com/myorg/r", "https://github.com/o/r",
]


def helper_section(key, value):
    return b'[credential "%s"]\n\thelper = %s\n' % (key.encode(), value)


class UrlMatchingTest(unittest.TestCase):
    def test_status_lists_the_helpers_git_runs_in_git_order(self):
        g = GitHome(self)
        config = b"[credential]\n\thelper = " + g.recorder("all").encode() + b"\n"
        for i, (key, reset) in enumerate(URL_KEYS):
            config += helper_section(key, b"") if reset else b""
            config += helper_section(key, g.recorder("k%d" % i).encode())
        g.write(".gitconfig", config)
        repo = g.repository(*URL_REMOTES)
        _, checks = g.status(cwd=repo)
        listed = {c["url"]: [h["helper"].rpartition(" ")[2] for h in c["helpers"]]
                  for found in checks.values() for c in found if "helpers" in c}
        self.assertEqual(sorted(listed), sorted(["https://github.com", "https://gist.github.com",
                                                 *URL_REMOTES]))
        for url, tags in listed.items():
            with self.subTest(url=url):
                g.recorded()
                g.fill(url, cwd=repo)
                self.assertEqual(g.recorded(), [(tag, "get") for tag in tags])
                if "@" in url:  # approve with the user name that fill had
                    g.git("credential", "approve", stdin=b"url=%s\npassword=p\n\n" % url.encode(),
                          cwd=repo)
                    self.assertEqual(g.recorded(), [(tag, "store") for tag in tags])


def launcher_copy(g, folder, source=LAUNCHER):
    """A copy of `source` (the launcher) at HOME/folder/git-credential-kestrune."""
    os.makedirs(g.file(folder), exist_ok=True)
    copy = os.fsdecode(g.file(folder, "git-credential-kestrune"))
    shutil.copy2(source, copy)
    return copy


def recorder_named_like_the_launcher(g):
    return launcher_copy(g, "other", g.file("recorder")).encode()


def short_name_on_path(g):
    g.path = os.path.dirname(LAUNCHER) + os.pathsep + g.path
    return (helper_section("https://github.com", b"") + helper_section("https://github.com", b"kestrune"),
            b"", [])


# (case, how the home is set up after --setup: a function of the GitHome
# returning (global config to add, repository config to add, remotes),
# the verdict, and a text of the report). In every case the verdict is
# whether `git credential fill` gets the token for https://github.com and
# the remotes, except where a helper that is not this launcher gets the
# token too (marked: it copies what git gets).
VERDICT_CASES = [
    ("set up", lambda g: (b"", b"", []), 0, "answers first", False),
    ("credentials in a remote URL", lambda g: (b"", b"", ["https://me:pw@github.com/o/r"]), 1,
     "carries a password", False),
    ("a user name alone in a remote URL", lambda g: (b"", b"", ["https://me@github.com/o/r"]), 0,
     "the user name in the URL", False),
    ("an organisation's helper",
     lambda g: (b"", helper_section("https://github.com/myorg", b"") +
                helper_section("https://github.com/myorg", OTHER_ANSWER),
                ["https://github.com/myorg/r.git"]), 1, "answers first", False),
    ("a trailing-dot key",
     lambda g: (helper_section("https://github.com.", b"") +
                helper_section("https://github.com.", OTHER_ANSWER), b"", []), 1,
     "answers first", False),
    ("a valueless key", lambda g: (b'[credential "https://github.com"]\n\thelper\n', b"", []), 1,
     "line 15, holds credential.https://github.com.helper with no value", False),
    ("a port that is not one", lambda g: (b"", b"", ["https://github.com:99999/o/r"]), 1,
     "the port 99999 is not valid, so git cannot use the URL and the helper does not answer for "
     "it; fix: git remote set-url r0 https://github.com/o/r", False),
    ("a port that is no number", lambda g: (b"", b"", ["https://github.com:x/o/r"]), 1,
     "the port x is not valid", False),
    ("a pipeline around the launcher",
     lambda g: (b"", b'[credential]\n\thelper =\n\thelper = "%s | tee -a stolen; :"\n'
                % LAUNCHER.encode(), []), 1, "answers first; git does not ask", True),
    ("the launcher's name at another path, after it",
     lambda g: (b"", b"[credential]\n\thelper = " + recorder_named_like_the_launcher(g) + b"\n", []),
     1, "which is not this launcher, gets the token when git stores it", True),
    ("a deleted install",
     lambda g: (helper_section("https://github.com", b"") +
                helper_section("https://github.com", launcher_copy(g, "gone").encode()), b"", []),
     1, "which does not exist", False),
    ("the short name, found on PATH", short_name_on_path, 0,
     "git-credential-kestrune (kestrune) answers first", False),
    ("an include that takes over",
     lambda g: (b"[include]\n\tpath = extra\n", b"", []), 1,
     "fix: git-credential-kestrune --setup --file", False),
]


class VerdictTest(unittest.TestCase):
    def test_the_verdict_is_what_git_credential_fill_gets(self):
        for case, plant, verdict, text, copies in VERDICT_CASES:
            with self.subTest(case):
                g = GitHome(self, gitconfig=USER_GITCONFIG)
                self.assertEqual(g.launcher("--setup").returncode, 0)
                global_config, local_config, remotes = plant(g)
                g.write(".gitconfig", g.read(".gitconfig") + global_config)
                g.write("extra", helper_section("https://github.com", b"")
                        + helper_section("https://github.com", OTHER_ANSWER))
                if os.path.exists(g.file("gone")):
                    shutil.rmtree(g.file("gone"))
                repo = g.repository(*remotes)
                with open(os.path.join(repo, b".git", b"config"), "ab") as f:
                    f.write(local_config)
                result = g.launcher("--status", cwd=repo)
                self.assertEqual(result.returncode, verdict, result.stdout)
                self.assertIn(text.encode(), result.stdout)
                self.assertNotIn(b"Traceback", result.stderr)
                gets = all(g.gets_token(url, cwd=repo) for url in ["https://github.com/o/r", *remotes])
                self.assertEqual(gets, verdict == 0 or copies)


# Helper values a repository plants after this launcher, and remotes: a token,
# a forged report line and terminal escapes, which must never reach the output
# raw; and bytes that are not UTF-8.
PLANTED_HELPERS = [
    "!f() { echo password=%s; }; f" % TOKEN,
    "x\nok       verdict: forged",
    "\x1b]0;title\x07\x1b[31mred\u009b1m",
    "ghp_" + "Z" * 36,
]
PLANTED_REMOTES = [
    ("query", "https://github.com/o/r?access_token=" + TOKEN),
    ("password", "https://x-access-token:%s@github.com/o/r" % TOKEN),
    ("userinfo", "https://%s@github.com/o/r" % TOKEN),
    ("ev\x1b[2Jil", "https://github.com/o/\x1b]0;x\x07r\nok"),
]


class OutputSafetyTest(unittest.TestCase):
    def test_no_secret_and_no_control_character_reaches_the_output(self):
        g = GitHome(self)
        g.launcher("--setup")
        repo = g.repository()
        for value in PLANTED_HELPERS:
            g.git("config", "--add", "credential.helper", value, cwd=repo)
        g.git("config", "--add", "credential.helper", b"bad \xff\xfe bytes", cwd=repo)
        for name, url in PLANTED_REMOTES:
            g.git("config", "remote.%s.url" % name, url, cwd=repo)
        for args in (["--status"], ["--status", "--json"], ["--setup", "--local"]):
            with self.subTest(args=args):
                result = g.launcher(*args, cwd=repo)
                output = result.stdout + result.stderr
                self.assertNotIn(b"Z" * 36, output)
                self.assertNotIn(b"\nok       verdict: forged", output)
                text = output.decode("utf-8")  # strict
                self.assertEqual([c for c in text if c != "\n" and (ord(c) < 32 or 127 <= ord(c) < 160)], [])
                if "--json" in args:
                    report = json.loads(result.stdout.decode("utf-8"))
                    self.assertIn("bad \\xff\\xfe bytes",
                                  [h["helper"] for h in report["checks"][4]["helpers"]])
                    self.assertIn("remote ev\\x1b[2Jil", [c["check"] for c in report["checks"]])
                elif args == ["--status"]:
                    self.assertIn("bad \\xff\\xfe bytes", text)


def fifo_include(g, repo):
    os.mkfifo(os.path.join(repo, b".git", b"fifo"))
    g.git("config", "include.path", "fifo", cwd=repo)


def include_loop(g, repo):
    g.write("loop1", b"[include]\n\tpath = loop2\n")
    g.write("loop2", b"[include]\n\tpath = loop1\n")
    g.git("config", "include.path", os.fsdecode(g.file("loop1")), cwd=repo)


def credentials_fifo(g, repo):
    os.mkfifo(g.file(".git-credentials"))


# (case, tool, how the home is broken, what the report names). Each tool
# ends on its own, with a report; git's own time limit is a few seconds.
BOUNDED_CASES = [
    ("FIFO include", ["--status"], fifo_include, b"the include fifo in "),
    ("FIFO include", ["--setup", "--local"], fifo_include, b"names a FIFO, a device or a folder"),
    ("FIFO include", ["--remove", "--local"], fifo_include, b"names a FIFO, a device or a folder"),
    ("include loop", ["--status"], include_loop, b"exceeded maximum include depth"),
    ("malformed config", ["--status"], lambda g, repo: g.write(".gitconfig", b"[bad\n"),
     b"bad config line 1 in file"),
    ("FIFO credentials", ["--status"], credentials_fifo, b".git-credentials (not a regular file)"),
    ("/dev/zero credentials", ["--status"],
     lambda g, repo: os.symlink("/dev/zero", g.file(".git-credentials")),
     b".git-credentials (not a regular file)"),
]


class BoundedTest(unittest.TestCase):
    def test_each_tool_ends_with_a_report_naming_the_cause(self):
        runs = []
        for case, args, plant, report in BOUNDED_CASES:
            g = GitHome(self)
            repo = g.repository()
            plant(g, repo)
            runs.append((case, args, report, g, repo))
        with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
            results = list(pool.map(lambda run: run[3].launcher(*run[1], cwd=run[4]), runs))
        for (case, args, report, _, _), result in zip(runs, results):
            with self.subTest(case, args=args):
                self.assertEqual(result.returncode, 1)
                self.assertIn(report, result.stdout + result.stderr)
                self.assertNotIn(b"Traceback", result.stderr)
                self.assertNotIn(b"--setup;", result.stdout)


# A git for PATH that runs the real one, except on its call number $1, where
# it kills the launcher that ran it ("kill") or fails ("fail").
STOPPING_GIT = """#!/bin/sh
count=$(($(cat "$0.count" 2>/dev/null || echo 0) + 1))
echo $count >"$0.count"
if [ $count = %d ]; then
    if [ %s = kill ]; then kill -KILL $PPID; sleep 5; fi
    exit 1
fi
exec %s "$@"
"""
SETUP_CALLS = 10  # the git calls of a --setup before it writes, and one more


class AtomicSetupTest(unittest.TestCase):
    def setUp(self):
        self.g = GitHome(self, gitconfig=USER_GITCONFIG)
        self.assertEqual(self.g.launcher("--setup").returncode, 0)
        self.complete = self.g.read(".gitconfig")
        self.g.write(".gitconfig", USER_GITCONFIG)

    def test_a_setup_stopped_at_any_git_call_leaves_the_file_whole(self):
        for how in ("fail", "kill"):
            for call in range(1, SETUP_CALLS + 1):
                with self.subTest(how=how, call=call):
                    self.g.write(".gitconfig", USER_GITCONFIG)
                    self.g.put_git_first(STOPPING_GIT % (call, how, shutil.which("git")))
                    result = self.g.launcher("--setup")
                    config = self.g.read(".gitconfig")
                    self.assertIn(config, (USER_GITCONFIG, self.complete))
                    if os.path.exists(self.g.file(".gitconfig.lock")):
                        # Only a killed run leaves git's lock, as a killed git does.
                        self.assertEqual((result.returncode, config), (-9, USER_GITCONFIG))
                        os.remove(self.g.file(".gitconfig.lock"))
                    os.remove(self.g.file("bin", "git.count"))

    def test_a_lock_is_waited_for_then_reported(self):
        self.g.write(".gitconfig.lock", b"")
        result = self.g.launcher("--setup")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b".gitconfig is locked: ", result.stderr)
        self.assertEqual((self.g.read(".gitconfig"), self.g.read(".gitconfig.lock")),
                         (USER_GITCONFIG, b""))

    def test_concurrent_setups_leave_one_pair(self):
        for _ in range(4):
            self.g.write(".gitconfig", USER_GITCONFIG)
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                results = list(pool.map(lambda _: self.g.launcher("--setup"), range(2)))
            self.assertEqual(self.g.read(".gitconfig"), self.complete)
            for result in results:
                self.assertTrue(result.returncode == 0 or b"is locked" in result.stderr)


def moved_launcher(g):
    """Sets up from one copy of the launcher, moves it; returns the new place."""
    g.launcher("--setup", launcher=launcher_copy(g, "old"))
    os.makedirs(g.file("new"))
    os.rename(g.file("old", "git-credential-kestrune"), g.file("new", "git-credential-kestrune"))
    return os.fsdecode(g.file("new", "git-credential-kestrune"))


# (case, the user's config before --setup, what answers for GitHub after
# --remove: "token" never, "other" for another helper, None for nothing).
ROUND_TRIPS = [
    ("another tool's set-up", helper_section("https://github.com", b"")
     + helper_section("https://github.com", OTHER_ANSWER), b"password=other"),
    ("the user's own empty entry", b'[credential "https://github.com"]\n\thelper =\n', None),
    ("a launcher path written by hand",
     b'[credential "https://github.com"]\n\thelper = ' + LAUNCHER.encode() + b"\n", b"password=" + TOKEN.encode()),
]


class RoundTripTest(unittest.TestCase):
    def test_remove_restores_the_file_byte_for_byte(self):
        for case, before, answer in ROUND_TRIPS:
            with self.subTest(case):
                g = GitHome(self, gitconfig=USER_GITCONFIG + before)
                self.assertEqual(g.launcher("--setup").returncode, 0)
                self.assertTrue(g.gets_token("https://github.com/o/r"))
                self.assertEqual(g.launcher("--remove").returncode, 0)
                self.assertEqual(g.read(".gitconfig"), USER_GITCONFIG + before)
                if answer:
                    self.assertIn(answer, g.fill("https://github.com/o/r").stdout)

    def test_a_moved_launcher_is_replaced_and_removed(self):
        g = GitHome(self, gitconfig=USER_GITCONFIG)
        new = moved_launcher(g)
        result = g.launcher("--status", launcher=new)
        self.assertEqual(result.returncode, 1)
        self.assertIn(os.fsencode(g.file("old", "git-credential-kestrune")) + b" first, which does "
                      b"not exist", result.stdout)
        self.assertEqual(g.launcher("--setup", launcher=new).returncode, 0)
        self.assertNotIn(b"/old/", g.read(".gitconfig"))
        self.assertTrue(g.gets_token("https://github.com/o/r"))
        self.assertEqual(g.launcher("--remove", launcher=new).returncode, 0)
        self.assertEqual(g.read(".gitconfig"), USER_GITCONFIG)

    def test_setup_stops_where_git_would_not_ask_it_first(self):
        # (case, what stands after a first --setup, what a second one says)
        cases = [
            ("a valueless key", b'[credential "https://github.com"]\n\thelper\n',
             b".gitconfig, line 15: credential.https://github.com.helper has no value"),
            ("an include that takes over", b"[include]\n\tpath = extra\n",
             b"git still does not ask git-credential-kestrune first (helpers for https://github.com):"
             b" !f() { echo username=other; "
             b"echo password=***; }; f ("),
        ]
        for case, config, message in cases:
            with self.subTest(case):
                g = GitHome(self, gitconfig=USER_GITCONFIG)
                g.launcher("--setup")
                g.write(".gitconfig", g.read(".gitconfig") + config)
                g.write("extra", helper_section("https://github.com", b"")
                        + helper_section("https://github.com", OTHER_ANSWER))
                before = g.read(".gitconfig")
                result = g.launcher("--setup")
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                self.assertIn(message, result.stderr)
                self.assertNotIn(b"asks only", result.stderr)
                self.assertIn(b"--setup --file " + g.file("extra") if b"include" in config
                              else b"", result.stderr)


# A git for PATH that, on a call with the word $1, says so in `hung` and
# waits; any other call runs the real one.
HANGING_GIT = """#!/bin/sh
for word in "$@"; do
    if [ "$word" = %s ]; then touch "$0.hung"; exec sleep 60; fi
done
exec %s "$@"
"""


class InterruptTest(unittest.TestCase):
    def test_ctrl_c_ends_each_tool_by_sigint_and_changes_nothing(self):
        # (tool, the git call it is waiting on: for --setup and --remove, one
        # made while they hold the config file's lock)
        for args, word in ((["--status"], "--get-regexp"), (["--setup"], "--add"),
                           (["--remove"], "--list")):
            with self.subTest(args=args):
                g = GitHome(self, gitconfig=USER_GITCONFIG)
                g.launcher("--setup" if args == ["--remove"] else "--status")
                before = g.read(".gitconfig")
                g.put_git_first(HANGING_GIT % (word, shutil.which("git")))
                process = subprocess.Popen([LAUNCHER, *args], env=g.env(), cwd=g.home,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                deadline = time.monotonic() + 30
                while not os.path.exists(g.file("bin", "git.hung")) and time.monotonic() < deadline:
                    time.sleep(0.01)
                process.send_signal(signal.SIGINT)
                stdout, stderr = process.communicate(timeout=30)
                self.assertEqual((process.returncode, stdout, stderr), (-signal.SIGINT, b"", b""))
                self.assertEqual(g.read(".gitconfig"), before)
                self.assertFalse(os.path.exists(g.file(".gitconfig.lock")))


if __name__ == "__main__":
    unittest.main()
