#!/usr/bin/env python3
"""The payload forms are one table: the vendor guide's table of payload types holds the same
rows as the tool's, and pack's help tells each form of each type."""

import os
import re
import unittest

from tool_test_support import CONFIG, main, run_tool, tool_package


def guide_rows():
    with open(os.path.join(CONFIG["SOURCE_DIR"], "docs", "vendor-guide.md"),
              encoding="utf-8") as guide:
        text = guide.read()
    table = text[text.index("| Type | An archive under it | A setup under it |"):]
    return re.findall(r"^\| `([^`]+)` \| (.*?) \| (.*?) \|$", table.split("\n\n")[0],
                      re.MULTILINE)


class PayloadForms(unittest.TestCase):

    def setUp(self):
        self.rules = tool_package().payload_rules

    def table_rows(self):
        forms = {(form.type, form.role): form.form for form in self.rules.PAYLOAD_FORMS}
        return [(kind, forms[(kind, "archive")], forms[(kind, "setup")])
                for kind in self.rules.PAYLOAD_TYPES]

    def test_the_vendor_guide_holds_the_same_table(self):
        self.assertEqual(guide_rows(), self.table_rows())

    def test_pack_help_tells_every_form(self):
        completed = run_tool("pack", "--help", check=True)
        help_text = " ".join(completed.stdout.split())
        for form in self.rules.PAYLOAD_FORMS:
            with self.subTest(type=form.type, role=form.role):
                self.assertIn("%s %s" % (form.type, form.form), help_text)


if __name__ == "__main__":
    main()
