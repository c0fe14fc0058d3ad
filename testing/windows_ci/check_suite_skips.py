#!/usr/bin/env python3
"""Fails when a suite run on Windows skipped a case whose reason says that only Windows can show
it, or that a volume the job gave the runner was missing: on Windows such a skip means the
check did not run where it should have.

usage: check_suite_skips.py JUNIT.xml...   (the suite runner's results\\junit.xml, one per pass)

Every file must exist and hold at least one test case; each skip is listed with its reason.
Exit 0 only when every file was read and no such skip was found.
"""

import sys
import xml.etree.ElementTree as ElementTree

# Skip reasons that a run on Windows, given --fat-volume and --small-volume, must never show: the
# suite's lead for what only Windows can show (testing/platform.h, kOnlyWindowsReason), which a
# missing small volume, second user or network share gives too, and a FAT volume's own lead.
FORBIDDEN_REASONS = (
    "only Windows can show this",
    "no volume without persistent ACLs",
)


def skip_reason(testcase):
    skipped = testcase.find("skipped")
    if skipped is None:
        return None
    # GoogleTest writes the reason twice, as the message and as the element's text.
    return skipped.get("message") or skipped.text or ""


def check(path):
    """Returns the forbidden skips of one run (classname.name: reason), or raises ValueError."""
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        raise ValueError("%s could not be read: %s" % (path, error))
    testcases = list(root.iter("testcase"))
    if not testcases:
        raise ValueError("%s holds no test case" % path)
    forbidden = []
    skips = 0
    for testcase in testcases:
        reason = skip_reason(testcase)
        if reason is None:
            continue
        skips += 1
        name = "%s.%s" % (testcase.get("classname"), testcase.get("name"))
        reason = " ".join(reason.split())
        print("  skipped %s: %s" % (name, reason))
        if any(text in reason for text in FORBIDDEN_REASONS):
            forbidden.append("%s: %s" % (name, reason))
    print("%s: %d test cases, %d skipped, %d of them where they must not"
          % (path, len(testcases), skips, len(forbidden)))
    return forbidden


def main(paths):
    if not paths:
        print(__doc__.strip())
        return 2
    failures = []
    for path in paths:
        try:
            failures += check(path)
        except ValueError as error:
            failures.append(str(error))
    for failure in failures:
        print("::error::%s" % failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
