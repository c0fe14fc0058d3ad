# The Windows test suite: `cmake --build build --target windows_suite` packs every test program
# registered with bootstrap_add_test, every program, library and file it depends on, the
# manifest that tells the runner what CTest gives each program, and the runner into one
# deterministic zip, <build>/windows_suite.zip. Included at the end of the top-level
# CMakeLists.txt, once every test program is known.
#
# The CTest test windows_suite_under_wine unpacks that zip into a fresh folder of a Wine prefix
# of its own and runs the runner there, so that the suite is run, as a Windows machine runs
# it, on every test run; windows_suite_matches_ctest then compares every test case's result
# with CTest's own run of the same program.

set(suite_dir ${CMAKE_BINARY_DIR}/windows_suite)
set(suite_zip ${CMAKE_BINARY_DIR}/windows_suite.zip)
set(suite_manifest ${suite_dir}/suite.txt)
set(suite_file_list ${suite_dir}/files.txt)

# A target's file, by what kind of target it is: its output for programs and libraries, the
# files noted with bootstrap_suite_files for any target.
function(_bootstrap_suite_target_files target variable)
  set(files)
  get_target_property(type ${target} TYPE)
  if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    list(APPEND files "$<TARGET_FILE:${target}>")
  endif()
  get_target_property(noted ${target} BOOTSTRAP_SUITE_FILES)
  if(noted)
    list(APPEND files ${noted})
  endif()
  set(${variable} ${files} PARENT_SCOPE)
endfunction()

get_property(suite_programs GLOBAL PROPERTY BOOTSTRAP_SUITE_PROGRAMS)
set(manifest_lines "# Written by the build: program, time limit (s), locks, environment.\n")
set(suite_files "$<TARGET_FILE:suite_runner>")
set(suite_dependencies suite_runner)
foreach(program IN LISTS suite_programs)
  get_target_property(timeout ${program} BOOTSTRAP_SUITE_TIMEOUT)
  get_target_property(locks ${program} BOOTSTRAP_SUITE_LOCKS)
  get_target_property(environment ${program} BOOTSTRAP_SUITE_ENVIRONMENT)
  get_target_property(depends ${program} BOOTSTRAP_SUITE_DEPENDS)
  set(line "$<TARGET_FILE_NAME:${program}>\t${timeout}\t")
  if(locks)
    list(JOIN locks "," lock_text)
    string(APPEND line "${lock_text}")
  else()
    string(APPEND line "-")
  endif()
  foreach(entry IN LISTS environment)
    string(APPEND line "\t${entry}")
  endforeach()
  string(APPEND manifest_lines "${line}\n")
  foreach(target IN ITEMS ${program} ${depends})
    if(NOT TARGET ${target})
      continue()
    endif()
    _bootstrap_suite_target_files(${target} files)
    list(APPEND suite_files ${files})
    list(APPEND suite_dependencies ${target})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES suite_files)
list(REMOVE_DUPLICATES suite_dependencies)
list(JOIN suite_files "\n" file_list_text)

file(GENERATE OUTPUT ${suite_manifest} CONTENT "${manifest_lines}")
file(GENERATE OUTPUT ${suite_file_list} CONTENT "${file_list_text}\n")

set(suite_packer ${CMAKE_CURRENT_LIST_DIR}/make_suite_zip.py)
add_custom_command(
  OUTPUT ${suite_zip}
  COMMAND ${BOOTSTRAP_PAYLOAD_PYTHON} ${suite_packer} --files ${suite_file_list}
          --manifest ${suite_manifest} --output ${suite_zip}
  DEPENDS ${suite_packer} ${suite_manifest} ${suite_file_list} ${suite_dependencies}
          ${suite_files}
  COMMENT "Packing the Windows test suite into windows_suite.zip"
  VERBATIM)
add_custom_target(windows_suite ALL DEPENDS ${suite_zip})

# The suite under Wine, beside the other tests: its programs run as on Windows, from the
# unpacked zip, so that a program, file or setting the suite lacks shows on every test run.
add_test(NAME windows_suite_under_wine
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/run_suite_under_wine.sh ${suite_zip}
                 ${CMAKE_BINARY_DIR}/suite-wineprefix ${BOOTSTRAP_PAYLOAD_PYTHON}
                 ${PROJECT_SOURCE_DIR}/testing/small_volume.sh
                 ${CMAKE_BINARY_DIR}/test-work/suite-small-volume 4
                 ${BOOTSTRAP_PRELOADER_CHECK})
set_tests_properties(windows_suite_under_wine PROPERTIES TIMEOUT 1200
                     FIXTURES_SETUP windows_suite_run)

# After every test program of this ctest run: each test case has the same result in the suite
# as under CTest.
get_property(reporting_tests GLOBAL PROPERTY BOOTSTRAP_REPORTING_TESTS)
add_test(NAME windows_suite_matches_ctest
         COMMAND ${BOOTSTRAP_PAYLOAD_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/compare_with_ctest.py
                 --suite-results
                 ${CMAKE_BINARY_DIR}/suite-wineprefix/drive_c/suite-run/windows-suite/results
                 --ctest-reports ${BOOTSTRAP_TEST_REPORTS})
set_tests_properties(windows_suite_matches_ctest PROPERTIES
                     FIXTURES_REQUIRED "windows_suite_run;wine_session"
                     DEPENDS "${reporting_tests}")
