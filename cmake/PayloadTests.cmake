# CTest tests of the payload build interface, in CMake and Python only (no Wine): the vendor
# example built against this tree, and every kind of bad payload refused with its message.
set(payload_test_root ${CMAKE_BINARY_DIR}/payload-tests)
set(payload_test_arguments -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DGENERATOR=${CMAKE_GENERATOR}
    -DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})

add_test(NAME payload_build_vendor_example
         COMMAND ${CMAKE_COMMAND} ${payload_test_arguments}
                 -DWORK_DIR=${payload_test_root}/vendor-example -DREADOBJ=${BOOTSTRAP_READOBJ}
                 -P ${CMAKE_CURRENT_LIST_DIR}/tests/vendor_example_test.cmake)
set_tests_properties(payload_build_vendor_example PROPERTIES TIMEOUT 600)

include(${CMAKE_CURRENT_LIST_DIR}/tests/payload_refusals.cmake)
foreach(case IN LISTS PAYLOAD_REFUSAL_CASES)
  add_test(NAME payload_build_${case}
           COMMAND ${CMAKE_COMMAND} ${payload_test_arguments} -DCASE=${case}
                   -DWORK_DIR=${payload_test_root}/${case} -DGCAB=${BOOTSTRAP_GCAB}
                   -P ${CMAKE_CURRENT_LIST_DIR}/tests/payload_refusal_test.cmake)
  set_tests_properties(payload_build_${case} PROPERTIES TIMEOUT 300)
endforeach()
