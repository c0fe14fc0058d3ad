# Test script: configures and builds the vendor example against this source tree, then reads
# the installer's resources: the payload under its stored (upper-case) names and types, and the
# previous version as UTF-16 text with its terminator, and the vendor's version block.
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
    "34002E00 31002E00 30000000 "
    "Type: VERSIONINFO \\(ID 16\\)")
  if(NOT resources MATCHES "${expected}")
    message(FATAL_ERROR "the installer's resources lack '${expected}':\n${resources}")
  endif()
endforeach()
# The version block's fixed versions in the listing's hex: file 4.2.0.7, product 4.2.0.0.
if(NOT resources MATCHES "02000400 07000000 02000400 00000000")
  message(FATAL_ERROR "the installer's version block lacks the vendor's versions:\n${resources}")
endif()
message(STATUS "VendorProductSetup.exe carries SORREL.VENDOR-PRODUCT.7Z (B7), SETUP.EX_ (BL), "
               "the previous version 4.1.0 and the vendor's version block")
