# Test script: configures this source tree with one case of payload_refusals.cmake as the
# shipped image's payload and shows that the build refuses it with the expected message, at the
# expected stage (or accepts the good payload and builds it).
#   cmake -DCASE=<name> -DSOURCE_DIR=<tree> -DWORK_DIR=<folder> -DGENERATOR=<generator>
#         -DTOOLCHAIN_FILE=<file> -DGCAB=<gcab> -P payload_refusal_test.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/payload_refusals.cmake")
if(NOT CASE IN_LIST PAYLOAD_REFUSAL_CASES)
  message(FATAL_ERROR "unknown case '${CASE}'")
endif()
set(stage "${PAYLOAD_CASE_${CASE}_STAGE}")
set(expected_message "${PAYLOAD_CASE_${CASE}_MESSAGE}")

# Fixture files, made afresh for each case.
file(REMOVE_RECURSE "${WORK_DIR}")
set(fixtures "${WORK_DIR}/fixtures")
file(MAKE_DIRECTORY "${fixtures}/cabinet")
file(WRITE "${fixtures}/archive.7z" "A stand-in archive.\n")
file(WRITE "${fixtures}/empty.bin" "")
file(WRITE "${fixtures}/text.cab" "Plain text, not a cabinet.\n")
file(WRITE "${fixtures}/cabinet/setup.exe" "A stand-in setup program.\n")
execute_process(COMMAND "${GCAB}" --create --zip --nopath "${fixtures}/setup.cab" setup.exe
                WORKING_DIRECTORY "${fixtures}/cabinet" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gcab could not make the fixture cabinet")
endif()
file(COPY_FILE "${fixtures}/setup.cab" "${fixtures}/grown.cab")
file(APPEND "${fixtures}/grown.cab" "x")

# The case's settings first: the good defaults after them do not replace what they set.
string(REPLACE "@FIXTURES@" "${fixtures}" settings "${PAYLOAD_CASE_${CASE}_SETTINGS}")
file(WRITE "${WORK_DIR}/settings.cmake" "${settings}
set(BOOTSTRAP_BUILD_TESTS OFF CACHE BOOL \"\")
set(BOOTSTRAP_ARCHIVE \"${fixtures}/archive.7z\" CACHE FILEPATH \"\")
set(BOOTSTRAP_SETUP \"${fixtures}/setup.cab\" CACHE FILEPATH \"\")
")

set(build_dir "${WORK_DIR}/build")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build_dir}" -G "${GENERATOR}"
          "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}" -C "${WORK_DIR}/settings.cmake"
  RESULT_VARIABLE configure_result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(configure_result EQUAL 0 AND NOT stage STREQUAL "configure")
  # Only the payload step: the refusal must come before anything is linked.
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build_dir}" --target bootstrapper_payload
                  RESULT_VARIABLE build_result OUTPUT_VARIABLE output ERROR_VARIABLE output)
endif()

if(stage STREQUAL "accept")
  if(NOT configure_result EQUAL 0 OR NOT build_result EQUAL 0)
    message(FATAL_ERROR "the good payload was refused:\n${output}")
  endif()
  message(STATUS "the good payload was accepted and built")
  return()
endif()
if(stage STREQUAL "configure" AND configure_result EQUAL 0)
  message(FATAL_ERROR "configuring accepted the payload:\n${output}")
endif()
if(stage STREQUAL "build" AND NOT configure_result EQUAL 0)
  message(FATAL_ERROR "configuring refused the payload; building should have:\n${output}")
endif()
if(stage STREQUAL "build" AND build_result EQUAL 0)
  message(FATAL_ERROR "building accepted the payload:\n${output}")
endif()
# Line breaks of the message do not count.
string(REGEX REPLACE "[ \n]+" " " flat_output "${output}")
if(NOT flat_output MATCHES "${expected_message}")
  message(FATAL_ERROR "the ${stage} step failed without the expected message "
                      "'${expected_message}':\n${output}")
endif()
message(STATUS "refused at ${stage} time as expected:\n${output}")
