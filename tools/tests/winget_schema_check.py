#!/usr/bin/python3
"""An independent check for the tests: Debian's python3-yaml reads winget manifest files and
python3-jsonschema validates each against the published schema its ManifestType names; Debian's
python3-ruamel.yaml, a YAML 1.2 reader, reads each file too. Prints, as JSON, {file:
{"document": what PyYAML read, "ruamel": what ruamel.yaml read, "errors": [every schema
violation]}}. Runs under /usr/bin/python3, which has all three.

usage: winget_schema_check.py SCHEMA_DIR MANIFEST.yaml...
       winget_schema_check.py SCHEMA_DIR --return-codes BLOCK.yaml   (an ExpectedReturnCodes
       block alone, checked against the installer schema's definition of it)
"""

import json
import os
import sys

import jsonschema
import yaml
from ruamel.yaml import YAML

VERSION = "1.10.0"


def schema(folder, kind):
    with open(os.path.join(folder, "manifest.%s.%s.json" % (kind, VERSION))) as source:
        return json.load(source)


def errors(document, against):
    validator = jsonschema.Draft7Validator(against)
    return sorted("%s: %s" % ("/".join(str(p) for p in error.absolute_path), error.message)
                  for error in validator.iter_errors(document))


def main(folder, *paths):
    report = {}
    if paths[0] == "--return-codes":
        with open(paths[1], encoding="utf-8") as source:
            document = yaml.safe_load(source)
        installer = schema(folder, "installer")
        codes = dict(installer["definitions"]["ExpectedReturnCodes"],
                     definitions=installer["definitions"])
        report[paths[1]] = {"document": document,
                            "errors": errors(document["ExpectedReturnCodes"], codes)}
    else:
        for path in paths:
            with open(path, encoding="utf-8") as source:
                document = yaml.safe_load(source)
            kind = document.get("ManifestType") if isinstance(document, dict) else None
            found = (errors(document, schema(folder, kind)) if kind in
                     ("version", "defaultLocale", "installer") else ["no known ManifestType"])
            with open(path, encoding="utf-8") as source:
                ruamel = YAML(typ="safe", pure=True).load(source)
            report[path] = {"document": document, "ruamel": ruamel, "errors": found}
    print(json.dumps(report, sort_keys=True, ensure_ascii=False))


if __name__ == "__main__":
    main(*sys.argv[1:])
