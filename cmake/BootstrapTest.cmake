# The test harness: GoogleTest programs, fixture programs and resource modules for the target,
# run by CTest under Wine in a prefix inside the build tree with one persistent wineserver.

set(BOOTSTRAP_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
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

# Test programs use the C++ library, statically linked so that Wine needs no mingw DLLs.
add_library(bootstrap_test_runtime INTERFACE)
target_link_options(bootstrap_test_runtime INTERFACE -static)
target_link_libraries(bootstrap_test_runtime INTERFACE winpthread)

# Wine prefix lifetime for one ctest run.
add_test(NAME wine_session_start COMMAND ${CMAKE_BINARY_DIR}/wine-session.sh start)
add_test(NAME wine_session_stop COMMAND ${CMAKE_BINARY_DIR}/wine-session.sh stop)
set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session TIMEOUT 600)
set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session)

# bootstrap_add_test(NAME n SOURCES ... [LIBS ...] [DEPENDS targets...] [NO_CORE] [PRODUCT_KEY]
#                    [ARGS arguments...] [TIMEOUT seconds])
# A GoogleTest program linked with the product's core library (not with NO_CORE, for tests that
# replace stages with fakes) and the shared test support (testing/), run under Wine from its own
# working folder <build>/test-work/<n>. SHELL32 is delay-loaded, as in the product.
# PRODUCT_KEY: the program writes or deletes the fixed product key "Software\Larkspur" of the
# shared Wine prefix; no two such programs run at the same time. ARGS are given to the program
# (a --gtest_filter, for instance).
function(bootstrap_add_test)
  cmake_parse_arguments(ARG "NO_CORE;PRODUCT_KEY" "NAME;TIMEOUT" "SOURCES;LIBS;DEPENDS;ARGS" ${ARGN})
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
  if(ARG_PRODUCT_KEY)
    set_tests_properties(${ARG_NAME} PROPERTIES RESOURCE_LOCK product_key)
  endif()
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
