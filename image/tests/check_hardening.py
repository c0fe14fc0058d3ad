#!/usr/bin/env python3
"""Checks a built bootstrapper image for the properties it must ship with.

Reads the image with llvm-readobj only and fails, naming each missing property, when any of
these is not as required: GUI subsystem; DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT and GUARD_CF;
guard flags and a function table that lists the entry point; DependentLoadFlags limited to the
system directory; load-time imports from KERNEL32, ADVAPI32 and ntdll only; SHELL32 delay-loaded
with CommandLineToArgvW alone; SetDefaultDllDirectories imported (the entry point limits the
process's search to the system directory before anything else); libraries loaded with LoadLibraryExA/W only, never with the plain
LoadLibraryA or LoadLibraryW, which search the program's own folder first; stack reserve 1 MiB, commit 4 KiB; no symbols, no debug
directory, no time stamp, 4096-byte file alignment; the manifest's text; every resource in
language 1033.

usage: check_hardening.py <llvm-readobj> <image.exe>
"""
import re
import subprocess
import sys

ALLOWED_IMPORTS = {"kernel32.dll", "advapi32.dll", "ntdll.dll"}
MANIFEST_MUST_CONTAIN = [
    '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>',
    'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
    '<supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>',
    '<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>',
    '<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>',
    '<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>',
    '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>',
    '<maxversiontested Id="10.0.18362.0"/>',
]


def readobj(tool, image, *options):
    return subprocess.run([tool, *options, image], check=True, capture_output=True,
                          text=True).stdout


def field(text, name):
    match = re.search(r"^\s*" + re.escape(name) + r": (.*)$", text, re.MULTILINE)
    return match.group(1).strip() if match else None


def number(text, name):
    value = field(text, name)
    if value is None:
        return None
    return int(value.split()[-1].strip("()"), 0) if "(" in value else int(value, 0)


class Check:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)


def check_headers(check, headers):
    check.expect("IMAGE_SUBSYSTEM_WINDOWS_GUI" in (field(headers, "Subsystem") or ""),
                 "subsystem is not Windows GUI")
    for flag in ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT", "GUARD_CF"):
        check.expect(f"IMAGE_DLL_CHARACTERISTICS_{flag} " in headers,
                     f"DLL characteristic {flag} missing")
    check.expect(number(headers, "SizeOfStackReserve") == 0x100000, "stack reserve is not 1 MiB")
    check.expect(number(headers, "SizeOfStackCommit") == 0x1000, "stack commit is not 4 KiB")
    check.expect(number(headers, "FileAlignment") == 4096, "file alignment is not 4096")
    check.expect(number(headers, "PointerToSymbolTable") == 0 and
                 number(headers, "SymbolCount") == 0, "the image carries a symbol table")
    check.expect(number(headers, "DebugRVA") == 0, "the image has a debug directory")
    check.expect("(0x0)" in (field(headers, "TimeDateStamp") or ""), "the image has a time stamp")


def check_sections(check, sections):
    names = re.findall(r"^\s*Name: (\S+)", sections, re.MULTILINE)
    debug = [name for name in names if name.startswith((".debug", ".zdebug"))]
    check.expect(not debug, f"debug sections present: {debug}")


def check_load_config(check, headers, load_config):
    check.expect(number(load_config, "DependentLoadFlags") == 0x800,
                 "DependentLoadFlags is not LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800)")
    for flag in ("CF_INSTRUMENTED", "CF_FUNCTION_TABLE_PRESENT"):
        check.expect(flag in load_config, f"guard flag {flag} missing")
    count = number(load_config, "GuardCFFunctionCount") or 0
    check.expect(count > 0, "guard function table is empty")
    table = re.search(r"GuardFidTable \[(.*?)\]", load_config, re.DOTALL)
    fids = {int(v, 16) for v in re.findall(r"0x[0-9A-Fa-f]+", table.group(1))} if table else set()
    check.expect(len(fids) == count, "guard function table does not match its count")
    entry = (number(headers, "ImageBase") or 0) + (number(headers, "AddressOfEntryPoint") or 0)
    check.expect(entry in fids, "guard function table does not list the entry point")
    for name in ("GuardCFCheckFunction", "GuardCFCheckDispatch"):
        check.expect((number(load_config, name) or 0) != 0, f"{name} pointer missing")


def check_imports(check, imports):
    blocks = re.findall(r"^(Import|DelayImport) \{\n\s*Name: (\S+)(.*?)^\}", imports,
                        re.MULTILINE | re.DOTALL)
    loaded = {name.lower() for kind, name, _ in blocks if kind == "Import"}
    kernel32 = {symbol for kind, name, body in blocks
                if kind == "Import" and name.lower() == "kernel32.dll"
                for symbol in re.findall(r"Symbol: (\S+)", body)}
    delayed = {name.lower(): re.findall(r"Symbol: (\S+)", body)
               for kind, name, body in blocks if kind == "DelayImport"}
    check.expect(loaded <= ALLOWED_IMPORTS, f"load-time imports beyond the allowed: {sorted(loaded)}")
    check.expect("kernel32.dll" in loaded, "KERNEL32 is not imported")
    # The delay-load helper loads SHELL32 with LoadLibraryExA and a search limited to the system
    # directory; a plain form would take a shell32.dll planted beside the bootstrapper.
    check.expect("LoadLibraryExA" in kernel32, "LoadLibraryExA is not imported")
    # A DLL that system code loads by bare name is looked up in the system directory only once the
    # entry point has called this.
    check.expect("SetDefaultDllDirectories" in kernel32, "SetDefaultDllDirectories is not imported")
    plain = sorted(kernel32 & {"LoadLibraryA", "LoadLibraryW"})
    check.expect(not plain, f"plain library loads imported: {plain}")
    check.expect(delayed == {"shell32.dll": ["CommandLineToArgvW"]},
                 f"delay imports are not SHELL32!CommandLineToArgvW alone: {delayed}")
    runtime = [n for n in loaded | set(delayed)
               if re.match(r"(msvcr|msvcp|ucrt|api-ms-win-crt|libstdc|libgcc|vcruntime)", n)]
    check.expect(not runtime, f"runtime libraries imported: {runtime}")


def resource_entries(resources):
    """(type, language, bytes) of every resource in llvm-readobj's dump."""
    entries = []
    kind = None
    for line in resources.splitlines():
        type_match = re.match(r"^  Type: (.*) \[$", line)
        if type_match:
            kind = type_match.group(1)
        language = re.match(r"^\s*Language: \(ID (\d+)\) \[$", line)
        if language:
            entries.append([kind, int(language.group(1)), bytearray()])
        hex_line = re.match(r"^\s*[0-9A-F]{4,}: ((?:[0-9A-F]{2,8} ?)+)\s*\|", line)
        if hex_line and entries:
            entries[-1][2] += bytes.fromhex(hex_line.group(1).replace(" ", ""))
    return entries


def check_resources(check, resources):
    entries = resource_entries(resources)
    check.expect(entries, "the image has no resources")
    wrong = [(kind, language) for kind, language, _ in entries if language != 1033]
    check.expect(not wrong, f"resources not in language 1033: {wrong}")
    manifests = [data for kind, _, data in entries if kind.startswith("MANIFEST")]
    check.expect(len(manifests) == 1, "the image does not carry exactly one manifest")
    text = manifests[0].decode("utf-8", "replace") if manifests else ""
    for needed in MANIFEST_MUST_CONTAIN:
        check.expect(needed in text, f"manifest lacks {needed}")
    check.expect(text.count("<supportedOS ") == 5, "manifest does not list exactly five systems")
    check.expect(any(kind.startswith("ICON") for kind, _, _ in entries), "no icon")
    check.expect(any(kind.startswith("VERSION") for kind, _, _ in entries), "no version block")


def main(tool, image):
    check = Check()
    headers = readobj(tool, image, "--file-headers")
    check_headers(check, headers)
    check_sections(check, readobj(tool, image, "--sections"))
    check_load_config(check, headers, readobj(tool, image, "--coff-load-config"))
    check_imports(check, readobj(tool, image, "--coff-imports"))
    check_resources(check, readobj(tool, image, "--coff-resources"))
    for failure in check.failures:
        print(f"FAIL: {failure}")
    if not check.failures:
        print(f"{image}: every hardening property is present")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
