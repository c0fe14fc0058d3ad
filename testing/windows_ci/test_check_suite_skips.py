#!/usr/bin/env python3
"""Tests of check_suite_skips.py on small JUnit files shaped as the suite runner writes them."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_suite_skips.py")


def junit(*cases):
    """A summary as the suite runner writes it, each case (name, skip reason or None)."""
    body = ""
    for name, reason in cases:
        if reason is None:
            body += '<testcase name="%s" classname="p.T" result="completed"/>\n' % name
        else:
            body += ('<testcase name="%s" classname="p.T" result="skipped">'
                     '<skipped message="t.cpp:1&#x0A;%s"><![CDATA[t.cpp:1\n%s]]></skipped>'
                     '</testcase>\n' % (name, reason, reason))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<testsuites name="windows_suite">'
            '<testsuite name="p">%s</testsuite></testsuites>\n' % body)


class CheckSuiteSkipsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def check(self, *contents):
        paths = []
        for index, content in enumerate(contents):
            paths.append(os.path.join(self.folder.name, "junit%d.xml" % index))
            if content is not None:
                with open(paths[-1], "w", encoding="utf-8") as output:
                    output.write(content)
        return subprocess.run([sys.executable, CHECKER, *paths], capture_output=True, text=True)

    def test_skips_that_a_windows_run_must_not_have_fail_it(self):
        for reason in ("only Windows can show this: Wine makes no junctions",
                       "no volume without persistent ACLs given: run the suite runner with "
                       "--fat-volume X: for a FAT32 or exFAT drive",
                       "only Windows can show this: no small volume given: run the suite runner "
                       "with --small-volume X: for a volume of at most 4 MiB"):
            with self.subTest(reason=reason):
                completed = self.check(junit(("Runs", None), ("Planted", reason)))
                self.assertEqual(completed.returncode, 1, completed.stdout)
                self.assertIn("::error::p.T.Planted: t.cpp:1 " + reason.split(":")[0],
                              completed.stdout)

    def test_other_skips_are_listed_and_pass(self):
        completed = self.check(junit(("Runs", None),
                                     ("Elevated", "needs elevation (writes HKEY_LOCAL_MACHINE)")),
                               junit(("Runs", None)))
        self.assertEqual(completed.returncode, 0, completed.stdout)
        self.assertIn("skipped p.T.Elevated: t.cpp:1 needs elevation", completed.stdout)
        self.assertIn("2 test cases, 1 skipped, 0 of them where they must not", completed.stdout)

    def test_a_pass_without_results_fails(self):
        for name, second in (("missing", None), ("empty", junit()), ("not xml", "<testsuites")):
            with self.subTest(name=name):
                completed = self.check(junit(("Runs", None)), second)
                self.assertEqual(completed.returncode, 1, completed.stdout)
                self.assertIn("::error::", completed.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
