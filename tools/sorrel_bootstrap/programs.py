"""Finding the external programs the tool runs (osslsigncode), in the folders of PATH only.

shutil.which would also look in the current folder first on Windows and take a .bat or .cmd
of the name there, so a verify run in a download folder would run a program planted beside the
downloads. Here only absolute folders of PATH are searched, and on Windows only NAME.exe.
"""

import os
import sys

OSSLSIGNCODE = "osslsigncode"


def find_program(name, environment=os.environ):
    """The absolute path of the program `name` in PATH's absolute folders, or None. Empty and
    relative entries of PATH (both stand for the current folder) are skipped."""
    file_name = name + ".exe" if sys.platform == "win32" else name
    for folder in environment.get("PATH", "").split(os.pathsep):
        if not folder or not os.path.isabs(folder):
            continue
        candidate = os.path.join(folder, file_name)
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None
