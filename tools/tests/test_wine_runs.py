#!/usr/bin/env python3
"""Bootstrappers packed (and signed) by sorrel-bootstrap run end to end under Wine: the demo
setup finds its archive, the run ends with 0, and the work directory is gone again."""


from tool_test_support import (CONFIG, SIGN_TIME, ScratchTestCase, main, make_certificate,
                               run_under_wine)

RUNS = [
    ("packed demo payload", []),
    ("uncompressed archive with a previous version",
     ["--archive-name", "Sorrel.Data-1", "--archive-type", "BL", "--previous-version", "4.1.0"]),
    ("signed", "sign"),
]


class PackedImagesRun(ScratchTestCase):

    def test_packed_images_run_to_the_end(self):
        certificate = make_certificate(self.scratch)
        signing = ["--sign-pkcs12", certificate["pkcs12"], "--sign-password-file",
                   certificate["password_file"], "--sign-time", SIGN_TIME]
        for index, (name, options) in enumerate(RUNS):
            with self.subTest(name):
                image = self.path("run%d.exe" % index)
                self.pack(image, "--archive", CONFIG["DEMO_ARCHIVE"], "--setup",
                          CONFIG["DEMO_SETUP"], *(signing if options == "sign" else options),
                          check=True)
                exit_code, report, left = run_under_wine(image, "sorrel-tool-run-%d" % index)
                self.assertEqual(exit_code, 0, report)
                self.assertIsNotNone(report, "the demo setup wrote no report")
                self.assertIn("exit code 0", report)
                self.assertEqual(left, [], "the run left files behind")


if __name__ == "__main__":
    main()
