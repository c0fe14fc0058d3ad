"""`python -m sorrel_bootstrap`: the sorrel-bootstrap command, as the wheel's console script and
tools/sorrel-bootstrap run it."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
