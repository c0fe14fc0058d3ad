#!/usr/bin/env python3
"""exit-codes tells one table in every form: the same codes as the image's one list of them
(base/exit_codes.def, from which its EXIT_... constants and the run log's names are made), the
same rows as the README's table, and each form as deployment tools read it."""

import json
import os
import re
import unittest

from tool_test_support import CONFIG, main, run_tool


def image_codes():
    with open(CONFIG["EXIT_CODES_LIST"], encoding="utf-8") as listing:
        return {"EXIT_" + name: int(value) for name, value in re.findall(
            r"^EXIT_CODE\(([A-Z_]+), (\d+)\)$", listing.read(), re.MULTILINE)}


def readme_table():
    with open(os.path.join(CONFIG["SOURCE_DIR"], "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    section = text[text.index("## Exit codes"):]
    section = section[:section.find("\n## ")] if "\n## " in section else section
    return [line for line in section.splitlines() if line.startswith("|")]


class ExitCodes(unittest.TestCase):

    def output(self, form):
        completed = run_tool("exit-codes", "--format", form)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        return completed.stdout

    def test_the_table_holds_the_codes_of_the_image(self):
        codes = json.loads(self.output("json"))
        self.assertEqual(codes["format_version"], 1)
        self.assertEqual(codes["success"], 0)
        self.assertEqual({c["name"]: c["code"] for c in codes["own_codes"]}, image_codes())

    def test_the_readme_holds_the_same_table(self):
        self.assertEqual(readme_table(), self.output("markdown").splitlines())

    def test_the_readme_names_the_codes_that_never_occur(self):
        own = sorted(image_codes().values())
        unused = [code for code in range(own[0], own[-1]) if code not in own]
        with open(os.path.join(CONFIG["SOURCE_DIR"], "README.md"), encoding="utf-8") as readme:
            sentence = re.search(r"^Codes ([\d, and]+) never occur\.$", readme.read(),
                                 re.MULTILINE)
        self.assertIsNotNone(sentence)
        self.assertEqual([int(code) for code in re.findall(r"\d+", sentence.group(1))], unused)

    def test_the_deployment_forms_list_every_own_code_as_a_failure(self):
        own = sorted(image_codes().values())
        intune = {entry["returnCode"]: entry["type"] for entry in json.loads(self.output("intune"))}
        self.assertEqual({code: kind for code, kind in intune.items() if code in own},
                         {code: "failed" for code in own})
        self.assertEqual((intune[0], intune[3010], intune[1641], intune[1618]),
                         ("success", "softReboot", "hardReboot", "retry"))
        winget = self.output("winget")
        self.assertTrue(winget.startswith("ExpectedReturnCodes:\n"))
        # Setup's conventional codes pass through unchanged, as in the Intune form.
        passed_through = [3010, 1641, 1618]
        self.assertEqual([int(c) for c in re.findall(r"InstallerReturnCode: (\d+)", winget)],
                         own + passed_through)
        responses = re.findall(r"ReturnResponse: (\w+)", winget)
        self.assertEqual(len(responses), len(own) + len(passed_through))
        self.assertTrue(set(responses[:len(own)]) <= {"invalidParameter", "contactSupport",
                                                      "missingDependency"})
        self.assertEqual(responses[len(own):], ["rebootRequiredToFinish", "rebootInitiated",
                                                "installInProgress"])

    def test_version_tells_the_tools_release(self):
        completed = run_tool("--version")
        self.assertEqual((completed.returncode, completed.stdout, completed.stderr),
                         (0, "sorrel-bootstrap %s\n" % CONFIG["VERSION"], ""))

    def test_an_unknown_form_is_a_usage_error(self):
        completed = run_tool("exit-codes", "--format", "yaml")
        self.assertEqual(completed.returncode, 2)
        self.assertIn("invalid choice: 'yaml'", completed.stderr)


if __name__ == "__main__":
    main()
