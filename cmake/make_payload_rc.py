#!/usr/bin/env python3
"""Checks a bootstrapper payload and writes the resource script that embeds it: the build's
command line of sorrel-bootstrap's package (sorrel_bootstrap.payload_script), which holds the
payload rules. Run with --help for the modes.

The package lies in tools/ of the source tree (this file being in cmake/), or in bin/ of an
installed kit (this file being in lib/cmake/SorrelBootstrap/).
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_PARENTS = (os.path.join(HERE, "..", "tools"), os.path.join(HERE, "..", "..", "..", "bin"))

for parent in PACKAGE_PARENTS:
    if os.path.isfile(os.path.join(parent, "sorrel_bootstrap", "payload_script.py")):
        sys.path.insert(0, os.path.normpath(parent))
        break
else:
    sys.exit("error: the sorrel_bootstrap package is in none of: "
             + ", ".join(os.path.normpath(parent) for parent in PACKAGE_PARENTS))

from sorrel_bootstrap.payload_script import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
