# Tests of the run log. Included from runlog/CMakeLists.txt, so paths are relative to runlog/.

add_library(runlog_test_support STATIC tests/run_log_support.cpp)
target_link_libraries(runlog_test_support PUBLIC gtest bootstrap_test_runtime bootstrap_testing)

bootstrap_add_test(NAME run_log_tests
  SOURCES tests/run_log_test.cpp
  LIBS runlog_test_support)

# An image whose setup is a cabinet the library cannot read, for the whole-run tests.
bootstrap_add_executable(NAME runlog_broken_cabinet_bootstrapper
  RESOURCE_SCRIPTS ${PROJECT_SOURCE_DIR}/testing/fixtures/payload_broken_cabinet.rc)

# An image like the plain end-to-end one, with a vendor's file version in its version block.
set(runlog_archive ${CMAKE_CURRENT_BINARY_DIR}/runlog_versioned_archive.7z)
add_custom_command(
  OUTPUT ${runlog_archive}
  COMMAND ${BOOTSTRAP_PAYLOAD_PYTHON} ${BOOTSTRAP_PAYLOAD_MAKER} archive ${runlog_archive} 1000
  DEPENDS ${BOOTSTRAP_PAYLOAD_MAKER}
  VERBATIM)
bootstrap_add_installer(NAME runlog_versioned_bootstrapper
  ARCHIVE ${runlog_archive}
  SETUP $<TARGET_FILE:recording_child> SETUP_NAME SETUP.BIN SETUP_TYPE BN
  FILE_VERSION 7.60.500.4000
  DEPENDS recording_child)

# Runs of whole bootstrappers with the end-to-end tests' images, children and support; the
# patching rows register a previous setup under the product key, and rows fill the small volume
# that the resource writer's tests use too.
bootstrap_add_test(NAME run_log_end_to_end_tests NO_CORE PRODUCT_KEY
  SOURCES tests/run_log_end_to_end_test.cpp
  LIBS runlog_test_support
  DEPENDS runlog_broken_cabinet_bootstrapper bootstrapper-bare e2e_plain_setup_bootstrapper
          e2e_gated_setup_bootstrapper patch_packed_bootstrapper previous_version_setup
          recording_child gated_child runlog_versioned_bootstrapper
          patch_vendor_key_bootstrapper patch_malformed_key_bootstrapper)
# The bootstrapper's own version block holds the project's version with a fourth number 0.
target_compile_definitions(run_log_end_to_end_tests PRIVATE
                           RUNLOG_TEST_VERSION="${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
bootstrap_small_volume_test(run_log_end_to_end_tests)
