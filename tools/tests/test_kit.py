#!/usr/bin/env python3
"""The release kit: cmake --install and the CPack archive give the same kit; a vendor's project
configured with a plain host CMake (no tool chain file, no compiler) finds it with find_package,
packs and signs with bootstrap_add_installer, gets the bytes the tool gives, and the result runs
under Wine."""

import json
import os
import subprocess
import tarfile

from tool_test_support import (CONFIG, SIGN_TIME, ScratchTestCase, main, make_certificate,
                               read, run_tool, run_under_wine)

KIT_FILES = {
    "bin/sorrel-bootstrap", "bin/sorrel_bootstrap/cli.py", "bin/sorrel_bootstrap/packing.py",
    "share/sorrel-bootstrap/bootstrapper-bare.exe", "share/doc/sorrel-bootstrap/README.md",
    "share/doc/sorrel-bootstrap/docs/vendor-guide.md", "share/doc/sorrel-bootstrap/docs/security.md",
    "share/doc/sorrel-bootstrap/docs/run-log.md", "share/doc/sorrel-bootstrap/docs/contributing.md",
    "share/doc/sorrel-bootstrap/docs/benchmarks.md",
    "lib/cmake/SorrelBootstrap/SorrelBootstrapConfig.cmake",
    "lib/cmake/SorrelBootstrap/SorrelBootstrapConfigVersion.cmake",
    "lib/cmake/SorrelBootstrap/BootstrapPayload.cmake",
    "lib/cmake/SorrelBootstrap/make_payload_rc.py",
    "share/sorrel-bootstrap/sorrel_bootstrap-1.0.0-py3-none-any.whl",
}


def files_below(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = read(path)
    return found


class ReleaseKit(ScratchTestCase):

    def run_checked(self, *command, **options):
        completed = subprocess.run(command, capture_output=True, text=True, **options)
        self.assertEqual(completed.returncode, 0, "%s failed:\n%s%s" % (
            " ".join(command), completed.stdout, completed.stderr))
        return completed

    def install_kit(self):
        kit = self.path("kit")
        self.run_checked(CONFIG["CMAKE"], "--install", CONFIG["BUILD_DIR"], "--prefix", kit)
        return kit

    def test_install_and_the_cpack_archive_give_the_same_kit(self):
        installed = files_below(self.install_kit())
        self.assertLessEqual(KIT_FILES, set(installed))
        self.assertEqual(installed["share/sorrel-bootstrap/bootstrapper-bare.exe"],
                         read(CONFIG["BARE"]))
        archives = [self.cpack("package"), self.cpack("package-again")]
        with tarfile.open(archives[0]) as archive:
            archive.extractall(self.path("unpacked"))
            members = archive.getmembers()
        (top,) = os.listdir(self.path("unpacked"))
        self.assertEqual(files_below(self.path("unpacked", top)), installed)
        # Run to run the same bytes: fixed times and owners, members in name order.
        self.assertEqual(read(archives[0]), read(archives[1]))
        self.assertEqual([m.name for m in members], sorted(m.name for m in members))
        self.assertEqual({(m.mtime, m.uid, m.gid, m.uname, m.gname) for m in members},
                         {(int(CONFIG["ARCHIVE_TIME"]), 0, 0, "", "")})

    def cpack(self, folder):
        """Runs cpack in a fresh folder; gives the archive's path. Whatever it writes there is
        what git ignores where cpack runs in the source tree."""
        os.makedirs(self.path(folder))
        self.run_checked(CONFIG["CPACK"], "--config",
                         os.path.join(CONFIG["BUILD_DIR"], "CPackConfig.cmake"),
                         cwd=self.path(folder))
        written = sorted(os.listdir(self.path(folder)))
        ignored = subprocess.run(["git", "-C", CONFIG["SOURCE_DIR"], "check-ignore", "--no-index",
                                  *written], capture_output=True, text=True)
        self.assertEqual(ignored.stdout.split(), written, "cpack's outputs are not all ignored")
        archives = [n for n in written if n.endswith(".tar.gz")]
        self.assertEqual(len(archives), 1, written)
        return self.path(folder, archives[0])

    def test_a_vendor_project_packs_with_the_kit_alone_and_the_result_runs(self):
        kit = self.install_kit()
        certificate = make_certificate(self.scratch)
        vendor = self.path("vendor")
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("CC", "CXX", "CMAKE_TOOLCHAIN_FILE")}
        self.run_checked(
            CONFIG["CMAKE"], "-S", os.path.join(CONFIG["SOURCE_DIR"], "tools", "tests",
                                                "kit_vendor"),
            "-B", vendor, "-G", CONFIG["GENERATOR"], "-DCMAKE_PREFIX_PATH=" + kit,
            "-DVENDOR_ARCHIVE=" + CONFIG["DEMO_ARCHIVE"],
            "-DVENDOR_SETUP_CABINET=" + CONFIG["DEMO_SETUP"],
            "-DVENDOR_SIGN_PKCS12=" + certificate["pkcs12"],
            "-DVENDOR_SIGN_PASSWORD_FILE=" + certificate["password_file"],
            "-DVENDOR_ICON=" + CONFIG["ICON"], env=environment)
        cache = read(os.path.join(vendor, "CMakeCache.txt")).decode()
        self.assertNotIn("CMAKE_C_COMPILER:", cache)
        self.assertNotIn("CMAKE_TOOLCHAIN_FILE:", cache)
        self.run_checked(CONFIG["CMAKE"], "--build", vendor, env=environment)

        # The kit's tool, without --stub, packs onto the kit's bare image: the same bytes.
        kit_tool = os.path.join(kit, "bin", "sorrel-bootstrap")
        payload = ["--archive", CONFIG["DEMO_ARCHIVE"], "--setup", CONFIG["DEMO_SETUP"]]
        self.run_checked(kit_tool, "pack", *payload, "--previous-version", "4.1.0",
                         "-o", self.path("by-tool.exe"))
        self.assertEqual(read(os.path.join(vendor, "VendorProductSetup.exe")),
                         read(self.path("by-tool.exe")))
        # The update carries the vendor's own product key, as the tool packs it.
        product_key = "Software\\Vendor Inc\\Vendor Product"
        self.run_checked(kit_tool, "pack", *payload, "--setup-name", "SETUP.PATCH",
                         "--setup-type", "B7", "--previous-version", "4.1.0", "--product-key",
                         product_key, "-o", self.path("update-by-tool.exe"))
        update = os.path.join(vendor, "VendorProductUpdate.exe")
        self.assertEqual(read(update), read(self.path("update-by-tool.exe")))
        facts = json.loads(run_tool("inspect", "--json", update, check=True).stdout)
        self.assertEqual(facts["product_key"], product_key)
        self.run_checked(kit_tool, "pack", *payload, "--sign-pkcs12", certificate["pkcs12"],
                         "--sign-password-file", certificate["password_file"], "--sign-time",
                         SIGN_TIME, "-o", self.path("signed-by-tool.exe"))
        self.run_checked(kit_tool, "pack", *payload, "--icon", CONFIG["ICON"], "--file-version",
                         "4.2.0.7", "--product-version", "4.2.0.0", "--version-string",
                         "CompanyName=Vendor Inc.", "--version-string",
                         "ProductName=Vendor Product", "-o", self.path("branded-by-tool.exe"))
        self.assertEqual(read(os.path.join(vendor, "VendorProductSetupBranded.exe")),
                         read(self.path("branded-by-tool.exe")))
        signed = os.path.join(vendor, "VendorProductSetupSigned.exe")
        self.assertEqual(read(signed), read(self.path("signed-by-tool.exe")))
        verified = run_tool("verify", signed, "--ca-file", certificate["cert"], "--archive",
                            CONFIG["DEMO_ARCHIVE"])
        self.assertEqual(verified.returncode, 0, verified.stdout)

        for index, image in enumerate((os.path.join(vendor, "VendorProductSetup.exe"), signed)):
            exit_code, report, left = run_under_wine(image, "sorrel-kit-run-%d" % index)
            self.assertEqual((exit_code, left), (0, []), report)
            self.assertIn("exit code 0", report)


if __name__ == "__main__":
    main()
