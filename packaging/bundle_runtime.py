"""Builds the runtime of the bundled launcher: lib/git-credential-kestrune.

    bundle_runtime.py TRACER OUT_DIR --cmake CMAKE [--strip STRIP]

What goes in is what a run loads from disk, learnt by running TRACER (the
launcher built with import tracing, on the CPython prefix) on a sample request
of every kind a run can meet. The modules frozen into the launcher are never
read from disk, so they stay out:

    lib/python3.12/         the pure-Python modules those runs import from
                            disk, as source in the standard library's own
                            layout (packages carry no bytecode, and the
                            bundled launcher writes none): the runtime is the
                            interpreter's home, so a package frozen into the
                            launcher finds its other submodules here
    lib/python3.12/lib-dynload/
                            the extension modules they load, with their
                            library search path removed and stripped
    LICENSE.txt             CPython's licence
    modules.txt             what was put in, one "kind name" a line

Runs under the CPython the launcher links (python3.12 -I -S), whose module
search path is the tracer's, so find_spec locates the very files it loaded.
"""
import argparse
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

TOKEN = "ghp_bundleSample0000000000000000000000000"
GITHUB = b"protocol=https\nhost=github.com\n\n"

# (action arguments, config file bytes or None, stdin bytes or None for a
# closed stdin, expected exit status or None for any). Every path of a run:
# answered, withheld, no or broken config, the no-op actions, the default
# action, an uncaught exception with its traceback, and the launcher's own
# tools that run Python code (their status depends on the git set-up of the
# machine, so any is taken).
SAMPLES = [
    (["get"], json.dumps({"github_token": TOKEN}).encode(), GITHUB, 0),
    (["get"], json.dumps({"github_token": TOKEN}).encode(), b"protocol=https\nhost=example.com\n\n", 0),
    (["get"], b"{not json", GITHUB, 0),
    (["get"], None, GITHUB, 0),
    ([], json.dumps({"github_token": TOKEN}).encode(), GITHUB, 0),
    (["store"], None, GITHUB + b"username=u\npassword=p\n\n", 0),
    (["erase"], None, GITHUB, 0),
    (["get"], json.dumps({"github_token": TOKEN}).encode(), None, 1),
    (["--status"], json.dumps({"github_token": TOKEN}).encode(), b"", None),
    (["--setup", "--dry-run"], json.dumps({"github_token": TOKEN}).encode(), b"", None),
    (["--remove", "--dry-run"], json.dumps({"github_token": TOKEN}).encode(), b"", None),
]

# `import 'json.decoder' # <_frozen_importlib_external.SourceFileLoader object at 0x...>`
IMPORT_LINE = re.compile(
    r"^import '([\w.]+)' # <[\w.]*?(SourceFileLoader|SourcelessFileLoader|ExtensionFileLoader)"
    r" object at ")

STDLIB_DIR = "lib/python3.12"


def traced_imports(tracer):
    """{module name: loader kind} over every sample run."""
    found = {}
    with tempfile.TemporaryDirectory(prefix="kestrune-bundle-") as home:
        config_dir = os.path.join(home, ".kestrune")
        os.makedirs(config_dir)
        config = os.path.join(config_dir, "config.json")
        for args, config_bytes, stdin, status in SAMPLES:
            if config_bytes is None:
                if os.path.exists(config):
                    os.remove(config)
            else:
                with open(config, "wb") as f:
                    f.write(config_bytes)
            argv = [tracer, *args]
            if stdin is None:
                argv = ["sh", "-c", 'exec "$0" "$@" <&-', *argv]
            # PATH for the runs that start git.
            env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
            done = subprocess.run(argv, input=stdin, env=env, cwd=home,
                                  capture_output=True, timeout=120)
            if status is not None and done.returncode != status:
                sys.exit("bundle: %s %s exited %d, not %d:\n%s" % (
                    tracer, " ".join(args), done.returncode, status,
                    done.stderr.decode(errors="replace")[-3000:]))
            for line in done.stderr.decode(errors="replace").splitlines():
                match = IMPORT_LINE.match(line)
                if match:
                    found[match.group(1)] = match.group(2)
    return found


def source_path(spec, name):
    """The path of the source module `spec` under the standard-library folder."""
    is_package = spec.submodule_search_locations is not None
    return name.replace(".", "/") + ("/__init__" if is_package else "") + ".py"


def copy_source(spec, name, stdlib_dir):
    dest = os.path.join(stdlib_dir, source_path(spec, name))
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    shutil.copyfile(spec.origin, dest)
    os.chmod(dest, 0o644)


def copy_extension(spec, name, dest_dir, cmake, strip):
    dest = os.path.join(dest_dir, os.path.basename(spec.origin))
    shutil.copyfile(spec.origin, dest)
    os.chmod(dest, 0o644)
    # The copy must not look for libraries in the build machine's prefix.
    script = os.path.join(dest_dir, "remove-rpath.cmake")
    with open(script, "w", encoding="utf-8") as f:
        f.write("file(RPATH_REMOVE FILE [==[%s]==])\n" % dest)
    subprocess.run([cmake, "-P", script], check=True)
    os.remove(script)
    if strip:
        subprocess.run([strip, "--strip-unneeded", dest], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("tracer")
    parser.add_argument("out_dir")
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--strip")
    args = parser.parse_args()

    imports = traced_imports(args.tracer)
    if os.path.isdir(args.out_dir):
        shutil.rmtree(args.out_dir)
    stdlib_dir = os.path.join(args.out_dir, STDLIB_DIR)
    extension_dir = os.path.join(stdlib_dir, "lib-dynload")
    os.makedirs(extension_dir)

    listing = []
    for name, loader in sorted(imports.items()):
        spec = importlib.util.find_spec(name)
        if spec is None or not spec.origin:
            sys.exit("bundle: the tracer imported %s, which this interpreter cannot find" % name)
        if loader == "ExtensionFileLoader":
            copy_extension(spec, name, extension_dir, args.cmake, args.strip)
            listing.append("extension " + name)
        elif spec.origin.endswith(".py"):
            copy_source(spec, name, stdlib_dir)
            listing.append("source " + name)
        else:
            sys.exit("bundle: %s comes from %s, which the bundle cannot hold" % (name, spec.origin))
    shutil.copyfile(os.path.join(sysconfig.get_path("stdlib"), "LICENSE.txt"),
                    os.path.join(args.out_dir, "LICENSE.txt"))
    with open(os.path.join(args.out_dir, "modules.txt"), "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in listing))
    return 0


if __name__ == "__main__":
    sys.exit(main())
