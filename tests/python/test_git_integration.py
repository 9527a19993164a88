"""Real git with the built launcher as its credential helper, and the
launcher's --setup, --remove and --status against real git config files in
throw-away homes."""
import json
import os
import shutil
import subprocess
import tempfile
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


if __name__ == "__main__":
    unittest.main()
