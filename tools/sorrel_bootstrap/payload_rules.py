"""The payload rules, taken from cmake/make_payload_rc.py so the build and the tool share one set.

The rules file lies in cmake/ of the source tree, two folders above this package, or beside
the CMake package of an installed kit (lib/cmake/SorrelBootstrap/, the tool being in bin/).
"""

import importlib.util
import os

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
RULES_CANDIDATES = (
    os.path.join(_PACKAGE_DIR, "..", "..", "cmake", "make_payload_rc.py"),
    os.path.join(_PACKAGE_DIR, "..", "..", "lib", "cmake", "SorrelBootstrap", "make_payload_rc.py"),
)


def _load_rules():
    for candidate in RULES_CANDIDATES:
        if os.path.isfile(candidate):
            spec = importlib.util.spec_from_file_location("make_payload_rc", candidate)
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            return module
    raise ImportError("the payload rules (make_payload_rc.py) are in none of: "
                      + ", ".join(os.path.normpath(c) for c in RULES_CANDIDATES))


rules = _load_rules()
