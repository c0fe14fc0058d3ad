# End-to-end tests of the setup patching path: whole bootstrappers whose setup is a "B7" patch,
# run from a fresh folder under Wine by patch_end_to_end_test.cpp, with the previous version's
# setup registered in the test prefix. Included from driver/CMakeLists.txt after
# end_to_end_tests.cmake, whose archive (e2e_archive), recording child and support library it
# uses; paths are relative to driver/. The previous version's setup is played by its stand-in
# in testing/children/.

# The patch: the fixture's header "SORRELPATCH1" followed by the recording child's bytes, so the
# new setup that the previous version's setup writes is the recording child itself. It lies
# beside the test program, which compares it with what a failed run leaves behind.
set(patch_e2e_patch ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/patch_end_to_end_setup.patch)
add_custom_command(
  OUTPUT ${patch_e2e_patch}
  COMMAND ${BOOTSTRAP_PAYLOAD_PYTHON} -c
          "import sys; open(sys.argv[2],'wb').write(b'SORRELPATCH1'+open(sys.argv[1],'rb').read())"
          $<TARGET_FILE:recording_child> ${patch_e2e_patch}
  DEPENDS recording_child
  VERBATIM)

# Archive under "B7" (setup is told --install-archive), the patch under a mixed-case name.
bootstrap_add_installer(NAME patch_packed_bootstrapper
  ARCHIVE ${e2e_archive}
  SETUP ${patch_e2e_patch} SETUP_NAME Setup.Patch-1 SETUP_TYPE B7
  PREVIOUS_VERSION "4.1.0")
# Archive under "BL" (setup is told --uncompressed-archive), the patch under the default name.
bootstrap_add_installer(NAME patch_uncompressed_bootstrapper
  ARCHIVE ${e2e_archive} ARCHIVE_NAME SORREL.DATA-1 ARCHIVE_TYPE BL
  SETUP ${patch_e2e_patch} SETUP_TYPE B7
  PREVIOUS_VERSION "4.1.0")
# Names shorter than "setup.exe" (8 and 7 units): a work directory can hold both files while
# "setup.exe" does not fit behind it.
bootstrap_add_installer(NAME patch_short_names_bootstrapper
  ARCHIVE ${e2e_archive} ARCHIVE_NAME SORREL.A
  SETUP ${patch_e2e_patch} SETUP_NAME SETUP.P SETUP_TYPE B7
  PREVIOUS_VERSION "4.1.0")

# The vendor's own product key: the previous setup is registered there.
bootstrap_add_installer(NAME patch_vendor_key_bootstrapper
  ARCHIVE ${e2e_archive}
  SETUP ${patch_e2e_patch} SETUP_TYPE B7
  PREVIOUS_VERSION "4.1.0" PRODUCT_KEY [[Software\Sorrel Test Vendor\Grün Product]])
# A product key that the payload rules refuse, so linked from a resource script of its own.
bootstrap_add_executable(NAME patch_malformed_key_bootstrapper
  RESOURCE_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/patch_malformed_product_key.rc)

# The previous setup is registered under the product key.
bootstrap_add_test(NAME patch_end_to_end_tests NO_CORE PRODUCT_KEY
  SOURCES tests/patch_end_to_end_test.cpp
  DEPENDS patch_packed_bootstrapper patch_uncompressed_bootstrapper
          patch_short_names_bootstrapper patch_vendor_key_bootstrapper
          patch_malformed_key_bootstrapper previous_version_setup recording_child
          e2e_plain_setup_bootstrapper)
bootstrap_suite_files(patch_end_to_end_tests ${e2e_archive} ${patch_e2e_patch})
