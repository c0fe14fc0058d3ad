# Tests of the output file, the resource writer and the cabinet expansion.

bootstrap_add_test(NAME output_file_tests SOURCES tests/output_file_test.cpp)

# A resource larger than two pieces, for writing from a real image mapping.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(UNPACK_LARGE_RESOURCE ${CMAKE_CURRENT_BINARY_DIR}/large_resource/large_resource.bin)
add_custom_command(
  OUTPUT ${UNPACK_LARGE_RESOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/large_resource
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tests/make_large_resource.py
          ${UNPACK_LARGE_RESOURCE} 16797216
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/make_large_resource.py
  COMMENT "Writing the large resource of the resource writer's tests")
bootstrap_add_resource_module(NAME large_resource SOURCES tests/fixtures/large_resource.rc
                              DEPENDS ${UNPACK_LARGE_RESOURCE})
target_include_directories(large_resource PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/large_resource)
target_link_options(large_resource PRIVATE -Wl,--file-alignment=4096)

bootstrap_add_test(NAME write_blob_tests SOURCES tests/write_blob_test.cpp DEPENDS large_resource
                   ARGS --gtest_filter=-WriteBlobToFullVolumeTest.*)
# The disk-full checks, a test of their own in the same program: where the small volume could not
# be mounted (no root) CTest lists them as skipped rather than passed.
add_test(NAME write_blob_full_volume_tests
         COMMAND write_blob_tests --gtest_filter=WriteBlobToFullVolumeTest.*
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/test-work/write_blob_tests)
set_tests_properties(write_blob_full_volume_tests PROPERTIES
                     FIXTURES_REQUIRED wine_session TIMEOUT 600
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
bootstrap_small_volume_test(write_blob_full_volume_tests)
bootstrap_test_report(write_blob_full_volume_tests write_blob_tests)

# An MSZIP cabinet made by gcab from a generated text, both placed beside the test programs.
set(UNPACK_MSZIP_TEXT ${CMAKE_BINARY_DIR}/bin/cabinet_mszip_fixture.txt)
set(UNPACK_MSZIP_CABINET ${CMAKE_BINARY_DIR}/bin/cabinet_mszip_fixture.cab)
add_custom_command(
  OUTPUT ${UNPACK_MSZIP_TEXT} ${UNPACK_MSZIP_CABINET}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${UNPACK_MSZIP_CABINET}
  COMMAND ${CMAKE_COMMAND} -DGCAB=${BOOTSTRAP_GCAB} -DTEXT=${UNPACK_MSZIP_TEXT}
          -DCABINET=${UNPACK_MSZIP_CABINET} -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/make_mszip_fixture.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/make_mszip_fixture.cmake
  COMMENT "Making the MSZIP cabinet fixture with gcab")
add_custom_target(unpack_mszip_fixture DEPENDS ${UNPACK_MSZIP_TEXT} ${UNPACK_MSZIP_CABINET})

add_library(unpack_cabinet_builder STATIC tests/cabinet_builder.cpp)
target_link_libraries(unpack_cabinet_builder PUBLIC bootstrap_test_runtime)

bootstrap_suite_files(unpack_mszip_fixture ${UNPACK_MSZIP_TEXT} ${UNPACK_MSZIP_CABINET})

# Entry times are read as local time: a zone away from UTC shows that they are.
bootstrap_add_test(NAME cabinet_tests SOURCES tests/cabinet_test.cpp tests/cabinet_callbacks_test.cpp
                   LIBS unpack_cabinet_builder DEPENDS unpack_mszip_fixture ENVIRONMENT TZ=JST-9)

# Loading cabinet.dll is process-wide, so each case runs in a fresh child process
# (cabinet_library_child, in testing/children/).
# A cabinet.dll without FDIDestroy and FDICopy, for the missing-entry-point case; the marker
# library (testing/children/planted_library.c) for the planted case.
add_library(unpack_fake_cabinet SHARED tests/fake_cabinet.cpp)
set_target_properties(unpack_fake_cabinet PROPERTIES OUTPUT_NAME fake_cabinet PREFIX "")
target_link_options(unpack_fake_cabinet PRIVATE -nostdlib -Wl,--entry,FakeCabinetEntry)
bootstrap_add_test(NAME cabinet_library_tests SOURCES tests/cabinet_library_test.cpp
                   LIBS unpack_cabinet_builder
                   DEPENDS cabinet_library_child unpack_fake_cabinet planted_library)
