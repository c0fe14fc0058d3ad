# End-to-end tests: whole bootstrappers made by bootstrap_add_installer from fixture payloads,
# each run from a fresh folder under Wine by end_to_end_test.cpp. Included from
# driver/CMakeLists.txt, so paths are relative to driver/. Setup is played by the recording
# child, and by the gated child for many runs at once (both in testing/children/).

set(e2e_payload_dir ${CMAKE_CURRENT_BINARY_DIR}/end_to_end_payload)
# The archive lies beside the test program, which compares what the bootstrapper unpacked.
set(e2e_archive ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/end_to_end_archive.7z)
set(e2e_archive_bytes 70001)
set(e2e_setup_cabinet ${e2e_payload_dir}/recording_setup.cab)

add_custom_command(
  OUTPUT ${e2e_archive}
  COMMAND ${BOOTSTRAP_PAYLOAD_PYTHON} ${BOOTSTRAP_PAYLOAD_MAKER} archive ${e2e_archive} ${e2e_archive_bytes}
  DEPENDS ${BOOTSTRAP_PAYLOAD_MAKER}
  VERBATIM)
add_custom_command(
  OUTPUT ${e2e_setup_cabinet}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${e2e_payload_dir}
  COMMAND ${BOOTSTRAP_PAYLOAD_PYTHON} ${BOOTSTRAP_PAYLOAD_MAKER} cabinet ${BOOTSTRAP_GCAB}
          $<TARGET_FILE:recording_child> ${e2e_setup_cabinet}
  DEPENDS ${BOOTSTRAP_PAYLOAD_MAKER} recording_child
  VERBATIM)

# Archive under "B7", setup under "BN": the recording child itself, written as setup.exe.
bootstrap_add_installer(NAME e2e_plain_setup_bootstrapper
  ARCHIVE ${e2e_archive}
  SETUP $<TARGET_FILE:recording_child> SETUP_NAME SETUP.BIN SETUP_TYPE BN
  DEPENDS recording_child)
# Archive under "BL" with a mixed-case name, setup under "BL": the recording child in a
# cabinet; a previous version.
bootstrap_add_installer(NAME e2e_cabinet_setup_bootstrapper
  ARCHIVE ${e2e_archive} ARCHIVE_NAME Sorrel.Data-1 ARCHIVE_TYPE BL
  SETUP ${e2e_setup_cabinet}
  PREVIOUS_VERSION "4.1.0")
# Archive under "BN", setup under "BN": the gated child.
bootstrap_add_installer(NAME e2e_gated_setup_bootstrapper
  ARCHIVE ${e2e_archive} ARCHIVE_TYPE BN
  SETUP $<TARGET_FILE:gated_child> SETUP_TYPE BN
  DEPENDS gated_child)

# The per-user cleanup value lives under the product key.
bootstrap_add_test(NAME end_to_end_tests NO_CORE PRODUCT_KEY
  SOURCES tests/end_to_end_test.cpp ${PROJECT_SOURCE_DIR}/workdir/tests/no_acl_folder.cpp
          ${PROJECT_SOURCE_DIR}/workdir/tests/wine_drive.cpp
  DEPENDS e2e_plain_setup_bootstrapper e2e_cabinet_setup_bootstrapper
          e2e_gated_setup_bootstrapper recording_child gated_child planted_library
          plain_library_loader path_mover)
target_compile_definitions(end_to_end_tests PRIVATE E2E_ARCHIVE_BYTES=${e2e_archive_bytes})
bootstrap_suite_files(end_to_end_tests ${e2e_archive})
