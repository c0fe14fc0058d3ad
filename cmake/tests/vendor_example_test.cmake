# Test script: configures and builds the vendor example against this source tree, then reads
# the installer's resources: the payload under its stored (upper-case) names and types, and the
# previous version as UTF-16 text with its terminator.
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<folder> -DGENERATOR=<generator>
#         -DTOOLCHAIN_FILE=<file> -DREADOBJ=<llvm-readobj> -P vendor_example_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/cmake/vendor-example" -B "${WORK_DIR}"
          -G "${GENERATOR}" "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}"
          "-DSORREL_BOOTSTRAPPER_DIR=${SOURCE_DIR}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the vendor example failed:\n${output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the vendor example failed:\n${output}")
endif()

execute_process(COMMAND "${READOBJ}" --coff-resources "${WORK_DIR}/VendorProductSetup.exe"
                RESULT_VARIABLE result OUTPUT_VARIABLE resources ERROR_VARIABLE resources)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "reading the installer's resources failed:\n${resources}")
endif()
# In llvm-readobj's listing each type is followed by its names; RCDATA 1 shows its bytes.
foreach(expected
    "Type: B7 \\[[^]]*Name: SORREL\\.VENDOR-PRODUCT\\.7Z \\["
    "Type: BL \\[[^]]*Name: SETUP\\.EX_ \\["
    "Language: \\(ID 1033\\)"
    "Type: RCDATA \\(ID 10\\)"
    "34002E00 31002E00 30000000 ")
  if(NOT resources MATCHES "${expected}")
    message(FATAL_ERROR "the installer's resources lack '${expected}':\n${resources}")
  endif()
endforeach()
message(STATUS "VendorProductSetup.exe carries SORREL.VENDOR-PRODUCT.7Z (B7), SETUP.EX_ (BL) "
               "and the previous version 4.1.0")
