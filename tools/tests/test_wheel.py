#!/usr/bin/env python3
"""The tool as pip installs it: the wheel the build makes is py3-none-any and carries the bare
image; installed into a fresh virtual environment, `sorrel-bootstrap` and `python -m
sorrel_bootstrap` pack without --stub the same bytes as the release kit's tool. And the tool
with its worker processes started by spawning, as on Windows, gives what forking gives."""

import os
import subprocess
import sys
import zipfile

from tool_test_support import CONFIG, ScratchTestCase, main, read

# Large enough that the checksum is summed by worker processes (16 MiB and more).
LARGE_ARCHIVE_BYTES = 40 << 20


class Wheel(ScratchTestCase):

    def run_checked(self, *command, **options):
        completed = subprocess.run(command, capture_output=True, text=True, **options)
        self.assertEqual(completed.returncode, 0, "%s failed:\n%s%s" % (
            " ".join(command), completed.stdout, completed.stderr))
        return completed

    def payload(self, *extra):
        return ["--archive", self.large_archive(), "--setup", CONFIG["CABINET"], *extra]

    def large_archive(self):
        path = self.path("large.7z")
        if not os.path.exists(path):
            with open(path, "wb") as output:
                output.truncate(LARGE_ARCHIVE_BYTES)
                output.write(b"7z stand-in")
        return path

    def test_the_wheel_installs_into_a_fresh_venv_and_packs_what_the_kit_packs(self):
        wheel = CONFIG["WHEEL"]
        self.assertTrue(os.path.basename(wheel).endswith("-py3-none-any.whl"), wheel)
        with zipfile.ZipFile(wheel) as archive:
            self.assertEqual(archive.read("sorrel_bootstrap/bootstrapper-bare.exe"),
                             read(CONFIG["BARE"]))
            self.assertIn("Root-Is-Purelib: true",
                          archive.read("sorrel_bootstrap-%s.dist-info/WHEEL" % CONFIG["VERSION"])
                          .decode())
        venv = self.path("venv")
        self.run_checked(CONFIG["DEBIAN_PYTHON"], "-m", "venv", venv)
        python = os.path.join(venv, "bin", "python")
        self.run_checked(python, "-m", "pip", "install", "--no-index", "--no-deps", "-q", wheel)
        kit = self.path("kit")
        self.run_checked(CONFIG["CMAKE"], "--install", CONFIG["BUILD_DIR"], "--prefix", kit)

        options = self.payload("--previous-version", "4.1.0", "--icon", CONFIG["ICON"],
                               "--version-string", "ProductName=Widget")
        outputs = {
            "kit": [os.path.join(kit, "bin", "sorrel-bootstrap")],
            "console script": [os.path.join(venv, "bin", "sorrel-bootstrap")],
            "python -m": [python, "-m", "sorrel_bootstrap"],
        }
        for name, command in outputs.items():
            # Run from the scratch folder: nothing of the source tree is on the path.
            self.run_checked(*command, "pack", *options, "-o", self.path(name + ".exe"),
                             cwd=self.scratch)
        expected = read(self.path("kit.exe"))
        for name in outputs:
            with self.subTest(name):
                self.assertEqual(read(self.path(name + ".exe")), expected)
        inspected = self.run_checked(python, "-m", "sorrel_bootstrap", "inspect",
                                     self.path("python -m.exe"), cwd=self.scratch)
        self.assertIn("problems: none", inspected.stdout)

    def test_spawned_workers_give_what_forked_workers_give(self):
        forked = self.path("forked.exe")
        self.run_checked(sys.executable, CONFIG["TOOL"], "pack", "--stub", CONFIG["BARE"],
                         *self.payload(), "-o", forked)
        spawned = self.path("spawned.exe")
        driver = [sys.executable, CONFIG["SPAWN_DRIVER"], "--package-parent",
                  os.path.dirname(CONFIG["TOOL"])]
        completed = self.run_checked(*driver, "pack", "--stub", CONFIG["BARE"], *self.payload(),
                                     "-o", spawned, cwd=self.scratch)
        self.assertIn("workers started by spawn", completed.stderr)
        self.assertEqual(read(spawned), read(forked))
        completed = self.run_checked(*driver, "inspect", spawned, cwd=self.scratch)
        self.assertIn("workers started by spawn", completed.stderr)
        self.assertIn("problems: none", completed.stdout)


if __name__ == "__main__":
    main()
