# End-to-end tests: whole bootstrappers made by bootstrap_add_installer from fixture payloads,
# each run from a fresh folder under Wine by end_to_end_test.cpp. Included from
# driver/CMakeLists.txt, so paths are relative to driver/. Setup is played by the recording
# child of the setup tests, and by a gated child for many runs at once.
#
# Both children are built for the GUI subsystem: Wine gives a console child that is started with
# CREATE_NO_WINDOW a conhost.exe, which keeps the current directory open for a moment after the
# child has ended, so the test's folders could not be removed at once.

set(e2e_payload_dir ${CMAKE_CURRENT_BINARY_DIR}/end_to_end_payload)
set(e2e_payload_maker ${PROJECT_SOURCE_DIR}/resources/demo/make_demo_payload.py)
# The archive lies beside the test program, which compares what the bootstrapper unpacked.
set(e2e_archive ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/end_to_end_archive.7z)
set(e2e_archive_bytes 70001)
set(e2e_setup_cabinet ${e2e_payload_dir}/recording_setup.cab)
find_program(BOOTSTRAP_GCAB gcab REQUIRED)

add_custom_command(
  OUTPUT ${e2e_archive}
  COMMAND ${BOOTSTRAP_PAYLOAD_PYTHON} ${e2e_payload_maker} archive ${e2e_archive} ${e2e_archive_bytes}
  DEPENDS ${e2e_payload_maker}
  VERBATIM)
add_custom_command(
  OUTPUT ${e2e_setup_cabinet}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${e2e_payload_dir}
  COMMAND ${BOOTSTRAP_PAYLOAD_PYTHON} ${e2e_payload_maker} cabinet ${BOOTSTRAP_GCAB}
          $<TARGET_FILE:e2e_recording_child> ${e2e_setup_cabinet}
  DEPENDS ${e2e_payload_maker} e2e_recording_child
  VERBATIM)

bootstrap_add_fixture_program(NAME e2e_recording_child GUI
                              SOURCES ${PROJECT_SOURCE_DIR}/setup/tests/recording_child.cpp)
bootstrap_add_fixture_program(NAME e2e_gated_child GUI SOURCES tests/gated_child.cpp)
add_library(e2e_planted_cabinet SHARED tests/planted_cabinet.c)
set_target_properties(e2e_planted_cabinet PROPERTIES PREFIX "")
target_link_libraries(e2e_planted_cabinet PRIVATE bootstrap_test_runtime)

# Archive under "B7", setup under "BN": the recording child itself, written as setup.exe.
bootstrap_add_installer(NAME e2e_plain_setup_bootstrapper
  ARCHIVE ${e2e_archive}
  SETUP $<TARGET_FILE:e2e_recording_child> SETUP_NAME SETUP.BIN SETUP_TYPE BN
  DEPENDS e2e_recording_child)
# Archive under "BL" with a mixed-case name, setup under "BL": the recording child in a
# cabinet; a previous version.
bootstrap_add_installer(NAME e2e_cabinet_setup_bootstrapper
  ARCHIVE ${e2e_archive} ARCHIVE_NAME Sorrel.Data-1 ARCHIVE_TYPE BL
  SETUP ${e2e_setup_cabinet}
  PREVIOUS_VERSION "4.1.0")
# Archive under "BN", setup under "BN": the gated child.
bootstrap_add_installer(NAME e2e_gated_setup_bootstrapper
  ARCHIVE ${e2e_archive} ARCHIVE_TYPE BN
  SETUP $<TARGET_FILE:e2e_gated_child> SETUP_TYPE BN
  DEPENDS e2e_gated_child)

# Fresh folders, whole runs and expected command lines, shared with the patching path's tests.
add_library(end_to_end_support STATIC tests/end_to_end_support.cpp)
target_link_libraries(end_to_end_support PUBLIC gtest bootstrap_test_runtime setup_test_support
                                                unpack_test_support)

# The per-user cleanup value lives under the product key that other test programs use too.
bootstrap_add_test(NAME end_to_end_tests NO_CORE
  SOURCES tests/end_to_end_test.cpp
  LIBS end_to_end_support setup_test_support unpack_test_support
  DEPENDS e2e_plain_setup_bootstrapper e2e_cabinet_setup_bootstrapper
          e2e_gated_setup_bootstrapper e2e_recording_child e2e_gated_child e2e_planted_cabinet
  RESOURCE_LOCK product_key larkspur_product_key)
target_compile_definitions(end_to_end_tests PRIVATE E2E_ARCHIVE_BYTES=${e2e_archive_bytes})
