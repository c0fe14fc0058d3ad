"""The sorrel-bootstrap tool: packs, signs, inspects and verifies bootstrapper images.

One idea per module: pe_image (reading a PE file), resource_tree (reading the resource
directory), resource_section (writing one), checksum, authenticode (the image digest),
pkcs7 (reading the signature), public_keys and ecdsa (checking a signer's signature),
verification (what verify checks and what a signature proves), programs (finding
osslsigncode), embedded_setup (whether the setup inside is signed), version_block (reading a
version block), version_builder (building one), icon_file (icon files and icon resources),
branding (the vendor's icon and version block in a pack), payload_rules (the payload rules and
the table of payload forms, shared with the CMake build), payload_script (the build's command
line, run by cmake/make_payload_rc.py), output_file (writing an output safely), packing,
signing, inspection, exit_codes, winget_manifest, and cli (the command line).
"""

# The release this package belongs to; tools/pyproject.toml and the project's version say the same.
__version__ = "1.0.0"
