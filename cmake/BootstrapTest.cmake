# The test harness: GoogleTest programs, fixture programs and resource modules for the target,
# run by CTest under Wine in a prefix inside the build tree with one persistent wineserver.

set(BOOTSTRAP_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
# The session refuses to start a Wine without its preloader (see the script).
set(BOOTSTRAP_PRELOADER_CHECK ${CMAKE_CURRENT_LIST_DIR}/require-wine-preloader.sh)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-session.sh.in ${CMAKE_BINARY_DIR}/wine-session.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

# GoogleTest from the sources Debian's googletest package installs, built for the target.
set(BOOTSTRAP_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${BOOTSTRAP_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Every program and library of the tests carries no link time stamp (the images carry none
# either), so that the Windows suite is the same bytes from any build folder.
add_link_options(-Wl,--no-insert-timestamp)

# Test programs use the C++ library, statically linked so that Wine needs no mingw DLLs.
add_library(bootstrap_test_runtime INTERFACE)
target_link_options(bootstrap_test_runtime INTERFACE -static)
target_link_libraries(bootstrap_test_runtime INTERFACE winpthread)

# Wine prefix lifetime for one ctest run.
add_test(NAME wine_session_start COMMAND ${CMAKE_BINARY_DIR}/wine-session.sh start)
add_test(NAME wine_session_stop COMMAND ${CMAKE_BINARY_DIR}/wine-session.sh stop)
set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session TIMEOUT 600)
set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session)

# The small volume that the disk-full checks fill (in unpack/ and runlog/ tests): a 1 MiB tmpfs
# mapped to a drive of the test prefix for the length of the run (testing/small_volume.sh); where
# mounting is refused (it needs root) the drive is not mapped and those checks skip.
set(BOOTSTRAP_SMALL_VOLUME_DRIVE v:)
set(small_volume_arguments ${BOOTSTRAP_WINEPREFIX} ${CMAKE_BINARY_DIR}/test-work/small-volume
    ${BOOTSTRAP_SMALL_VOLUME_DRIVE})
add_test(NAME small_volume_setup COMMAND sh ${PROJECT_SOURCE_DIR}/testing/small_volume.sh
                                         setup ${small_volume_arguments})
add_test(NAME small_volume_cleanup COMMAND sh ${PROJECT_SOURCE_DIR}/testing/small_volume.sh
                                           cleanup ${small_volume_arguments})
set_tests_properties(small_volume_setup PROPERTIES
                     FIXTURES_SETUP small_volume FIXTURES_REQUIRED wine_session)
set_tests_properties(small_volume_cleanup PROPERTIES
                     FIXTURES_CLEANUP small_volume FIXTURES_REQUIRED wine_session)

# bootstrap_small_volume_test(test)
# The CTest test fills the small volume: it runs while the volume is mapped, never beside
# another that fills it, and finds the drive in its environment (testing/small_volume.h).
function(bootstrap_small_volume_test test)
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED small_volume)
  set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK small_volume)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
               "SORREL_TEST_SMALL_VOLUME=${BOOTSTRAP_SMALL_VOLUME_DRIVE}")
endfunction()

# Every test program's GoogleTest report of this ctest run, <build>/test-reports/<program>/
# <test>.xml, which windows_suite_matches_ctest compares with the Windows suite's; emptied when
# the run starts, so that only this run's reports are there.
set(BOOTSTRAP_TEST_REPORTS ${CMAKE_BINARY_DIR}/test-reports)
add_test(NAME test_reports_reset
         COMMAND ${CMAKE_COMMAND} -E rm -rf ${BOOTSTRAP_TEST_REPORTS})
set_tests_properties(test_reports_reset PROPERTIES FIXTURES_SETUP wine_session)

# bootstrap_test_report(test program)
# The CTest test writes its GoogleTest report of program among this run's reports.
function(bootstrap_test_report test program)
  set(report_dir ${BOOTSTRAP_TEST_REPORTS}/${program})
  # Wine's drive Z: is the Unix root. A property of its own, so that the test's ENVIRONMENT,
  # which a value ending with a backslash would join to an entry appended to it, stays as set.
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
               "GTEST_OUTPUT=set:xml:Z:${report_dir}/${test}.xml")
  set_property(GLOBAL APPEND PROPERTY BOOTSTRAP_REPORTING_TESTS ${test})
endfunction()

# bootstrap_add_test(NAME n SOURCES ... [LIBS ...] [DEPENDS targets...] [NO_CORE] [PRODUCT_KEY]
#                    [ARGS arguments...] [TIMEOUT seconds] [ENVIRONMENT NAME=value...])
# A GoogleTest program linked with the product's core library (not with NO_CORE, for tests that
# replace stages with fakes) and the shared test support (testing/), run under Wine from its own
# working folder <build>/test-work/<n>. SHELL32 is delay-loaded, as in the product.
# PRODUCT_KEY: the program writes or deletes the fixed product key "Software\Larkspur" of the
# shared Wine prefix; no two such programs run at the same time. ARGS are given to the program
# (a --gtest_filter, for instance). ENVIRONMENT: variables the program runs with.
# The program is also a member of the Windows test suite (testing/suite_runner), which runs it
# whole, as CTest does otherwise: with the same time limit, lock and environment, and with the
# programs, libraries and files it DEPENDS on beside it (see bootstrap_suite_files).
function(bootstrap_add_test)
  cmake_parse_arguments(ARG "NO_CORE;PRODUCT_KEY" "NAME;TIMEOUT"
                        "SOURCES;LIBS;DEPENDS;ARGS;ENVIRONMENT" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  if(NOT ARG_NO_CORE)
    target_link_libraries(${ARG_NAME} PRIVATE bootstrap_core)
  endif()
  target_link_libraries(${ARG_NAME} PRIVATE gtest gtest_main bootstrap_test_runtime bootstrap_testing
                                            ${ARG_LIBS})
  bootstrap_delay_load_shell32(${ARG_NAME})
  if(ARG_DEPENDS)
    add_dependencies(${ARG_NAME} ${ARG_DEPENDS})
  endif()
  set(work_dir ${CMAKE_BINARY_DIR}/test-work/${ARG_NAME})
  file(MAKE_DIRECTORY ${work_dir})
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME} ${ARG_ARGS} WORKING_DIRECTORY ${work_dir})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED wine_session TIMEOUT ${ARG_TIMEOUT})
  set(locks)
  if(ARG_PRODUCT_KEY)
    set(locks product_key)
    set_tests_properties(${ARG_NAME} PROPERTIES RESOURCE_LOCK ${locks})
  endif()
  if(ARG_ENVIRONMENT)
    set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  bootstrap_test_report(${ARG_NAME} ${ARG_NAME})
  set_property(GLOBAL APPEND PROPERTY BOOTSTRAP_SUITE_PROGRAMS ${ARG_NAME})
  set_target_properties(${ARG_NAME} PROPERTIES
    BOOTSTRAP_SUITE_TIMEOUT ${ARG_TIMEOUT}
    BOOTSTRAP_SUITE_LOCKS "${locks}"
    BOOTSTRAP_SUITE_ENVIRONMENT "${ARG_ENVIRONMENT}"
    BOOTSTRAP_SUITE_DEPENDS "${ARG_DEPENDS}")
endfunction()

# bootstrap_suite_files(target files...)
# Files that a test program reads beside itself, or that a custom target named in a test's
# DEPENDS makes there: the Windows test suite carries them beside the programs.
function(bootstrap_suite_files target)
  set_property(TARGET ${target} APPEND PROPERTY BOOTSTRAP_SUITE_FILES ${ARGN})
endfunction()

# bootstrap_add_fixture_program(NAME n SOURCES ... [LIBS ...] [GUI])
# A helper program for tests (a child, a holder of files), entered at wmain; it may use the C and
# C++ libraries and the shared test support. Built for the console subsystem, or with GUI for
# the GUI subsystem.
function(bootstrap_add_fixture_program)
  cmake_parse_arguments(ARG "GUI" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE bootstrap_test_runtime bootstrap_testing ${ARG_LIBS})
  target_compile_options(${ARG_NAME} PRIVATE -municode)
  target_link_options(${ARG_NAME} PRIVATE -municode)
  if(ARG_GUI)
    target_link_options(${ARG_NAME} PRIVATE -mwindows)
  endif()
endfunction()

# bootstrap_add_resource_module(NAME n SOURCES x.rc ... [DEPENDS files...])
# A resource-only DLL built from resource scripts, for loading as a data file in tests.
function(bootstrap_add_resource_module)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPENDS" ${ARGN})
  add_library(${ARG_NAME} SHARED ${ARG_SOURCES})
  set_target_properties(${ARG_NAME} PROPERTIES LINKER_LANGUAGE C PREFIX "" SUFFIX ".dll")
  target_link_options(${ARG_NAME} PRIVATE -nostdlib -Wl,--Xlink=-noentry -Wl,--entry=)
  if(ARG_DEPENDS)
    set_source_files_properties(${ARG_SOURCES} PROPERTIES OBJECT_DEPENDS "${ARG_DEPENDS}")
  endif()
endfunction()
