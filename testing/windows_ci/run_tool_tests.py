#!/usr/bin/env python3
"""Runs sorrel-bootstrap's own tests on a machine that did not build the tree (the Windows CI
job), with the interpreter that runs this script, against what the build job uploaded:

- the demo payload packed by the tool from the checkout, and by the tool installed from the
  wheel into a fresh virtual environment, must each equal the build's demo image byte for byte;
- the test modules below, given the settings CTest gives them, pointing at the artifacts.

usage: run_tool_tests.py --artifacts DIR --checker-python PYTHON --work DIR
                         --small-volume FOLDER

DIR holds the build job's artifacts, one folder each (images, pack-inputs, tool-fixtures,
wheel). PYTHON reads images and manifests back (pefile, jsonschema, PyYAML and ruamel.yaml
installed), as Debian's python3-* packages do on Linux. FOLDER lies on a small volume of its
own, which the outputs' tests fill up (and empty again). Exit 0 only when every comparison and every module
passed; a program a module needs that is not on PATH fails the run, naming it.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import venv

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(SOURCE_DIR, "tools")
TESTS = os.path.join(TOOLS, "tests")

# The modules and the programs each starts besides Python. The other modules run bootstrappers
# under Wine or build the kit with CMake and the cross tool chain, and stay with the Linux run:
# branding, wine_runs, kit, vendor_example, wheel.
MODULES = {
    "exit_codes": (),
    "bad_input": ("gcab",),
    "outputs": ("openssl", "osslsigncode"),
    "pack_refusals": ("openssl", "osslsigncode", "truncate"),
    "verification": ("openssl", "osslsigncode"),
    "signing": ("openssl", "osslsigncode", "makensis"),
    "winget_manifest": ("openssl", "osslsigncode"),
    "inspect_extract": ("gcab", "llvm-readobj", "makensis"),
}

# Where a Windows runner keeps the programs that its PATH may lack.
KNOWN_FOLDERS = {
    "llvm-readobj": [r"C:\Program Files\LLVM\bin"],
    "makensis": [r"C:\Program Files (x86)\NSIS", r"C:\Program Files\NSIS"],
}


def find_program(name):
    found = shutil.which(name)
    for folder in KNOWN_FOLDERS.get(name, []):
        found = found or shutil.which(name, path=folder)
    return found


def only_file(pattern):
    matches = glob.glob(pattern)
    if len(matches) != 1:
        raise SystemExit("expected one file for %s, found %d" % (pattern, len(matches)))
    return matches[0]


def compare(expected, packed, what):
    with open(expected, "rb") as left, open(packed, "rb") as right:
        same = left.read() == right.read()
    print("%s: %s" % (what, "byte-identical to the build's demo image" if same
                      else "DIFFERS from the build's demo image"))
    return same


def pack_demo(artifacts, work):
    """Packs the demo payload twice and compares each result with the build's image."""
    demo = os.path.join(artifacts, "images", "bootstrapper.exe")
    archive = os.path.join(artifacts, "pack-inputs", "demo_archive.7z")
    cabinet = os.path.join(artifacts, "pack-inputs", "demo_setup.cab")
    from_checkout = os.path.join(work, "demo-from-checkout.exe")
    subprocess.run([sys.executable, os.path.join(TOOLS, "sorrel-bootstrap"), "pack", "--stub",
                    os.path.join(artifacts, "images", "bootstrapper-bare.exe"), "--archive",
                    archive, "--setup", cabinet, "-o", from_checkout], check=True)
    same = compare(demo, from_checkout, "pack by the checkout's tool")

    # The wheel carries the bare image: pack without --stub, from a fresh environment.
    environment = os.path.join(work, "wheel-venv")
    venv.create(environment, with_pip=True)
    python = os.path.join(environment, "Scripts" if os.name == "nt" else "bin",
                          "python.exe" if os.name == "nt" else "python")
    wheel = only_file(os.path.join(artifacts, "wheel", "sorrel_bootstrap-*-py3-none-any.whl"))
    subprocess.run([python, "-m", "pip", "install", "--disable-pip-version-check", "--no-index",
                    wheel], check=True)
    from_wheel = os.path.join(work, "demo-from-wheel.exe")
    subprocess.run([python, "-m", "sorrel_bootstrap", "pack", "--archive", archive, "--setup",
                    cabinet, "-o", from_wheel], check=True, cwd=work)
    return compare(demo, from_wheel, "pack by the wheel's tool") and same


def tool_version():
    with open(os.path.join(TOOLS, "pyproject.toml"), encoding="utf-8") as project:
        return re.search(r'^version = "([^"]+)"$', project.read(), re.MULTILINE).group(1)


def settings(artifacts, work, checker_python, small_volume):
    fixtures = os.path.join(artifacts, "tool-fixtures")
    values = {
        "SMALL_VOLUME": small_volume,
        "TOOL": os.path.join(TOOLS, "sorrel-bootstrap"),
        "BARE": os.path.join(artifacts, "images", "bootstrapper-bare.exe"),
        "WORK_DIR": os.path.join(work, "scratch"),
        "FIXTURES": fixtures,
        "CABINET": os.path.join(fixtures, "setup.cab"),
        "ICON": os.path.join(fixtures, "vendor.ico"),
        "SOURCE_DIR": SOURCE_DIR,
        "DEBIAN_PYTHON": checker_python,
        "PEFILE_READER": os.path.join(TESTS, "pefile_reader.py"),
        "EXIT_CODES_LIST": os.path.join(SOURCE_DIR, "base", "exit_codes.def"),
        "WINGET_SCHEMA_CHECK": os.path.join(TESTS, "winget_schema_check.py"),
        "WINGET_SCHEMAS": os.path.join(TESTS, "schemas", "winget-manifest-1.10.0"),
        "DEMO_ARCHIVE": os.path.join(artifacts, "pack-inputs", "demo_archive.7z"),
        "DEMO_SETUP": os.path.join(artifacts, "pack-inputs", "demo_setup.cab"),
        "VERSION": tool_version(),
    }
    for name, setting in (("llvm-readobj", "READOBJ"), ("makensis", "MAKENSIS")):
        found = find_program(name)
        if found:
            values[setting] = found
    return values


def settings_named(module_path):
    """The settings a test module reads itself (CONFIG["NAME"] or CONFIG.get("NAME"))."""
    with open(module_path, encoding="utf-8") as module:
        return set(re.findall(r'CONFIG(?:\[|\.get\()"([A-Z_]+)"', module.read()))


def run_modules(values):
    arguments = ["%s=%s" % item for item in sorted(values.items())]
    # In Python's UTF-8 mode, as on Linux, where the C and the usual locales give it: the tests
    # compare the tool's messages, and the texts of images in them, with the texts they expect.
    # (What the tool writes where an output's encoding cannot take a text is a case of its own.)
    environment = dict(os.environ, PYTHONUTF8="1")
    failed = []
    for module, programs in MODULES.items():
        path = os.path.join(TESTS, "test_%s.py" % module)
        missing = [program for program in programs if not find_program(program)]
        missing += ["the setting %s" % name for name in sorted(settings_named(path) - set(values))]
        if missing:
            print("tool_%s: FAILED, not run: %s not found" % (module, ", ".join(missing)))
            failed.append(module)
            continue
        completed = subprocess.run([sys.executable, path, *arguments], env=environment)
        print("tool_%s: %s" % (module, "passed" if completed.returncode == 0 else "FAILED"))
        if completed.returncode != 0:
            failed.append(module)
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--checker-python", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--small-volume", required=True)
    options = parser.parse_args()
    artifacts = os.path.abspath(options.artifacts)
    work = os.path.abspath(options.work)
    os.makedirs(os.path.join(work, "scratch"), exist_ok=True)
    print("Python %s on %s" % (sys.version.split()[0], sys.platform))
    identical = pack_demo(artifacts, work)
    failed = run_modules(settings(artifacts, work, options.checker_python,
                                  options.small_volume))
    passed = len(MODULES) - len(failed) + (1 if identical else 0)
    print("%d passed, %d failed" % (passed, len(failed) + (0 if identical else 1)))
    return 0 if identical and not failed else 1


if __name__ == "__main__":
    sys.exit(main())
