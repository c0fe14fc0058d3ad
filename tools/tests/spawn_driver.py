#!/usr/bin/env python3
"""Runs `python -m sorrel_bootstrap ARGUMENTS...` with worker processes started by spawning, as
Python always starts them on Windows, instead of Linux's forking. Prints "workers started by
spawn" on standard error each time the tool starts its worker processes, so a test can tell that
the spawn path ran.

usage: spawn_driver.py [--package-parent DIR] ARGUMENTS...   (DIR: where sorrel_bootstrap/ is,
       when it is not installed)
"""

import concurrent.futures.process
import multiprocessing
import runpy
import sys


def report_worker_starts():
    start = concurrent.futures.process.ProcessPoolExecutor.__init__

    def reporting_start(self, *arguments, **options):
        start(self, *arguments, **options)
        print("workers started by %s" % self._mp_context.get_start_method(), file=sys.stderr)

    concurrent.futures.process.ProcessPoolExecutor.__init__ = reporting_start


def main(arguments):
    if arguments[:1] == ["--package-parent"]:
        sys.path.insert(0, arguments[1])
        arguments = arguments[2:]
    multiprocessing.set_start_method("spawn")
    report_worker_starts()
    sys.argv = ["sorrel_bootstrap"] + arguments
    runpy.run_module("sorrel_bootstrap", run_name="__main__", alter_sys=True)


if __name__ == "__main__":
    main(sys.argv[1:])
