#!/usr/bin/env python3
"""Compares the Windows suite's results under Wine with the same programs' results under CTest.

Every test case that CTest ran in this run (its reports: <ctest reports>/<program>/<test>.xml)
must have the same result in the suite runner's report of that program
(<suite results>/<program>.xml): passed, failed or skipped. A program CTest did not run this
time is not compared.

    compare_with_ctest.py --suite-results DIR --ctest-reports DIR
"""

import argparse
import pathlib
import sys
import xml.etree.ElementTree as ElementTree


class ReportError(Exception):
    """A report that is missing or not a GoogleTest report: one line naming the file."""


def case_results(report):
    """{"Suite.Test": "passed" | "failed" | "skipped"} of one GoogleTest XML report."""
    try:
        root = ElementTree.parse(report).getroot()
    except (OSError, ElementTree.ParseError) as error:
        raise ReportError(f"{report}: {error}") from None
    results = {}
    for case in root.iter("testcase"):
        name = f"{case.get('classname')}.{case.get('name')}"
        if case.find("failure") is not None:
            results[name] = "failed"
        elif case.get("result") == "skipped":
            results[name] = "skipped"
        else:
            results[name] = "passed"
    return results


def compare_program(program_dir, suite_results):
    """The differences for one program, as lines; and the number of cases compared."""
    ctest_cases = {}
    for report in sorted(program_dir.glob("*.xml")):
        ctest_cases.update(case_results(report))
    suite_report = suite_results / f"{program_dir.name}.xml"
    if not suite_report.is_file():
        return [f"{program_dir.name}: the suite has no report"], 0
    suite_cases = case_results(suite_report)
    differences = []
    for name, result in sorted(ctest_cases.items()):
        in_suite = suite_cases.get(name, "not run")
        if in_suite != result:
            differences.append(f"{program_dir.name}: {name}: {result} under CTest, "
                               f"{in_suite} in the suite")
    return differences, len(ctest_cases)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--suite-results", required=True, type=pathlib.Path)
    parser.add_argument("--ctest-reports", required=True, type=pathlib.Path)
    arguments = parser.parse_args()
    programs = sorted(path for path in arguments.ctest_reports.glob("*") if path.is_dir())
    all_differences = []
    try:
        for program_dir in programs:
            differences, cases = compare_program(program_dir, arguments.suite_results)
            all_differences += differences
            state = "differs" if differences else "same"
            print(f"{state}: {program_dir.name} ({cases} test cases)")
    except ReportError as error:
        print(f"compare_with_ctest: {error}", file=sys.stderr)
        return 1
    for line in all_differences:
        print(line)
    print(f"{len(programs)} programs compared, {len(all_differences)} differences")
    return 1 if all_differences else 0


if __name__ == "__main__":
    sys.exit(main())
