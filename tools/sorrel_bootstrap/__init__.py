"""The sorrel-bootstrap tool: packs, signs, inspects and verifies bootstrapper images.

One idea per module: pe_image (reading a PE file), resource_tree (reading the resource
directory), resource_section (writing one), checksum, authenticode (the image digest),
pkcs7 (the signature's contents), version_block, payload_rules (the rules shared with the
CMake build), packing, signing, inspection, exit_codes, and cli (the command line).
"""
