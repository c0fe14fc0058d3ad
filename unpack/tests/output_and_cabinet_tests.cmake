# Tests of the output file, the resource writer and the cabinet expansion.

add_library(unpack_test_support STATIC tests/scratch_directory.cpp)
target_link_libraries(unpack_test_support PUBLIC gtest bootstrap_test_runtime)

bootstrap_add_test(NAME output_file_tests SOURCES tests/output_file_test.cpp LIBS unpack_test_support)

# The resource writer's tests need a small volume that they can fill: a tmpfs mapped to a drive
# of the test prefix for the length of the run.
set(UNPACK_SMALL_VOLUME_DRIVE v:)
set(UNPACK_SMALL_VOLUME_ARGS ${BOOTSTRAP_WINEPREFIX} ${CMAKE_BINARY_DIR}/test-work/small-volume
    ${UNPACK_SMALL_VOLUME_DRIVE})
add_test(NAME unpack_small_volume_setup
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/small_volume.sh setup ${UNPACK_SMALL_VOLUME_ARGS})
add_test(NAME unpack_small_volume_cleanup
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/small_volume.sh cleanup ${UNPACK_SMALL_VOLUME_ARGS})
set_tests_properties(unpack_small_volume_setup PROPERTIES
                     FIXTURES_SETUP unpack_small_volume FIXTURES_REQUIRED wine_session)
set_tests_properties(unpack_small_volume_cleanup PROPERTIES
                     FIXTURES_CLEANUP unpack_small_volume FIXTURES_REQUIRED wine_session)

bootstrap_add_test(NAME write_blob_tests SOURCES tests/write_blob_test.cpp LIBS unpack_test_support)
set_tests_properties(write_blob_tests PROPERTIES
                     FIXTURES_REQUIRED "wine_session;unpack_small_volume"
                     ENVIRONMENT "UNPACK_SMALL_VOLUME=${UNPACK_SMALL_VOLUME_DRIVE}\\")
