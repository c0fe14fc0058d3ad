# Tests of sorrel-bootstrap and the release kit. Included from tools/CMakeLists.txt.
#
# Pack identity: each payload shape below is linked by bootstrap_add_installer (llvm-rc and lld)
# and packed by the tool onto the bare image; the two must be byte-identical. The day lld lays
# out resources differently, these tests say so.
find_program(BOOTSTRAP_GCAB gcab REQUIRED)
find_program(BOOTSTRAP_OPENSSL openssl REQUIRED)
find_program(BOOTSTRAP_OSSLSIGNCODE osslsigncode REQUIRED)
find_program(BOOTSTRAP_MAKENSIS makensis REQUIRED)
set(tool ${CMAKE_CURRENT_SOURCE_DIR}/sorrel-bootstrap)
set(tool_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
set(tool_fixtures ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
set(tool_work ${CMAKE_CURRENT_BINARY_DIR}/work)

# Payload files of odd sizes, so that every resource needs padding, and a cabinet made by gcab.
file(MAKE_DIRECTORY ${tool_fixtures}/cabinet)
file(WRITE ${tool_fixtures}/archive.7z "A stand-in archive of an odd size.\n")
file(WRITE ${tool_fixtures}/one_byte.bin "x")
file(WRITE ${tool_fixtures}/setup.patch "A stand-in patch for the previous version's setup.\n")
file(WRITE ${tool_fixtures}/cabinet/setup.exe "A stand-in setup program in a cabinet.\n")
set(tool_cabinet ${tool_fixtures}/setup.cab)
add_custom_command(
  OUTPUT ${tool_cabinet}
  COMMAND ${BOOTSTRAP_GCAB} --create --zip --nopath ${tool_cabinet} setup.exe
  WORKING_DIRECTORY ${tool_fixtures}/cabinet
  COMMENT "Making the tool tests' setup cabinet"
  VERBATIM)
add_custom_target(tool_fixture_cabinet DEPENDS ${tool_cabinet})

# _tool_pack_identity_case(name <bootstrap_add_installer arguments without NAME>)
function(_tool_pack_identity_case name)
  # Keyword by keyword from ARGV, which keeps an empty text that ${ARGN} would drop: each value
  # is passed to bootstrap_add_installer as a bracket argument, and to the tool as one argument
  # "--option=value".
  set(call "bootstrap_add_installer(NAME tool_identity_${name}")
  set(tool_arguments)
  math(EXPR last "${ARGC} - 1")
  foreach(index RANGE 1 ${last} 2)
    math(EXPR value_index "${index} + 1")
    set(keyword "${ARGV${index}}")
    string(APPEND call " ${keyword} [==[${ARGV${value_index}}]==]")
    if(NOT keyword STREQUAL "DEPENDS")
      string(TOLOWER "--${keyword}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND tool_arguments "${option}=${ARGV${value_index}}")
    endif()
  endforeach()
  cmake_language(EVAL CODE "${call})")
  add_test(NAME tool_pack_identity_${name}
           COMMAND Python3::Interpreter ${tool_tests}/pack_identity.py
                   $<TARGET_FILE:tool_identity_${name}> ${tool_work}/identity_${name}.exe
                   ${tool} pack --stub $<TARGET_FILE:bootstrapper-bare> ${tool_arguments})
endfunction()

file(MAKE_DIRECTORY ${tool_work})
if(DEFINED BOOTSTRAP_DEMO_ARCHIVE)
  _tool_pack_identity_case(demo ARCHIVE ${BOOTSTRAP_DEMO_ARCHIVE}
                           SETUP ${BOOTSTRAP_DEMO_SETUP_CABINET} DEPENDS bootstrap_demo_payload)
endif()
_tool_pack_identity_case(previous_version ARCHIVE ${tool_fixtures}/archive.7z
                         SETUP ${tool_cabinet} PREVIOUS_VERSION "4.1.0"
                         DEPENDS tool_fixture_cabinet)
# U+1F331 takes two UTF-16 units.
_tool_pack_identity_case(previous_version_outside_the_bmp ARCHIVE ${tool_fixtures}/archive.7z
                         SETUP ${tool_cabinet} PREVIOUS_VERSION "5.0 🌱 Grün"
                         DEPENDS tool_fixture_cabinet)
_tool_pack_identity_case(empty_previous_version ARCHIVE ${tool_fixtures}/one_byte.bin
                         SETUP ${tool_cabinet} PREVIOUS_VERSION "" DEPENDS tool_fixture_cabinet)
_tool_pack_identity_case(archive_and_setup_under_one_type
                         ARCHIVE ${tool_fixtures}/archive.7z ARCHIVE_TYPE BL
                         SETUP ${tool_cabinet} SETUP_TYPE BL DEPENDS tool_fixture_cabinet)
string(REPEAT "A" 237 long_tail)
_tool_pack_identity_case(long_archive_name ARCHIVE ${tool_fixtures}/archive.7z
                         ARCHIVE_NAME "Sorrel${long_tail}" SETUP ${tool_cabinet}
                         DEPENDS tool_fixture_cabinet)
_tool_pack_identity_case(patch_setup ARCHIVE ${tool_fixtures}/archive.7z
                         SETUP ${tool_fixtures}/setup.patch SETUP_NAME Setup.Patch SETUP_TYPE B7
                         PREVIOUS_VERSION "4.1.0")
# The vendor's own product key, with a space and a letter beyond ASCII.
_tool_pack_identity_case(patch_setup_with_product_key ARCHIVE ${tool_fixtures}/archive.7z
                         SETUP ${tool_fixtures}/setup.patch SETUP_TYPE B7
                         PREVIOUS_VERSION "4.1.0" PRODUCT_KEY "Software\\Grün Vendor\\Product")
_tool_pack_identity_case(uncompressed_archive ARCHIVE ${tool_fixtures}/archive.7z
                         ARCHIVE_NAME Sorrel.Data-1 ARCHIVE_TYPE BL SETUP ${tool_cabinet}
                         DEPENDS tool_fixture_cabinet)
# A plain setup must be a program: the bare image stands in for one.
_tool_pack_identity_case(plain_setup_program ARCHIVE ${tool_fixtures}/one_byte.bin
                         ARCHIVE_TYPE BN SETUP $<TARGET_FILE:bootstrapper-bare>
                         SETUP_NAME SETUP.BIN SETUP_TYPE BN DEPENDS bootstrapper-bare)

# Branded: the vendor's icon and version block. In the tree llvm-rc compiles them from the
# script make_branding_rc.py writes; the tool builds them itself.
set(tool_icon ${tool_fixtures}/vendor.ico)
add_custom_command(
  OUTPUT ${tool_icon}
  COMMAND Python3::Interpreter ${tool_tests}/make_test_icon.py ${tool_icon}
  DEPENDS ${tool_tests}/make_test_icon.py
  COMMENT "Drawing the tool tests' vendor icon"
  VERBATIM)
add_custom_target(tool_fixture_icon DEPENDS ${tool_icon})
file(WRITE ${tool_fixtures}/version_info.json [==[{
  "file_version": "7.6.5.4",
  "product_version": "7.6.0.0",
  "strings": {
    "CompanyName": "Acme Gmbh & Co. \"Widgets\"",
    "ProductName": "Widget Studio 🌱 für Grün",
    "LegalCopyright": "© 2026 Acme; all rights reserved",
    "FileDescription": "",
    "Comments": "line one\nline two\ttabbed",
    "Build Flavour": "nightly"
  }
}
]==])
_tool_pack_identity_case(branded_icon_only ARCHIVE ${tool_fixtures}/archive.7z
                         SETUP ${tool_cabinet} ICON ${tool_icon}
                         DEPENDS tool_fixture_cabinet DEPENDS tool_fixture_icon)
_tool_pack_identity_case(branded_versions_only ARCHIVE ${tool_fixtures}/archive.7z
                         SETUP ${tool_cabinet} FILE_VERSION 2.3.4.5 PRODUCT_VERSION 65535.0.0.1
                         VERSION_STRING CompanyName=Acme VERSION_STRING "ProductName=Acme Widget"
                         VERSION_STRING OriginalFilename=AcmeSetup.exe DEPENDS tool_fixture_cabinet)
_tool_pack_identity_case(branded_from_a_file ARCHIVE ${tool_fixtures}/archive.7z
                         SETUP ${tool_cabinet} PREVIOUS_VERSION "7.5.0" ICON ${tool_icon}
                         VERSION_INFO ${tool_fixtures}/version_info.json
                         VERSION_STRING "InternalName=widget" PRODUCT_VERSION 7.6.1.0
                         DEPENDS tool_fixture_cabinet DEPENDS tool_fixture_icon)

# Signed in the tree (bootstrap_add_installer's SIGN_... options, a signing step after the link)
# and by the tool: the same bytes. The throwaway certificate is made when configuring, valid from
# 2020 to 2099 so that it holds the fixed signing time (openssl ca sets a validity of its own).
set(tool_signer ${CMAKE_CURRENT_BINARY_DIR}/code-signer)
if(NOT EXISTS ${tool_signer}/signer.p12)
  file(MAKE_DIRECTORY ${tool_signer})
  foreach(copy password password-2 password-3)
    file(WRITE ${tool_signer}/${copy}.txt "identity password\n")
  endforeach()
  file(WRITE ${tool_signer}/index.txt "")
  file(WRITE ${tool_signer}/serial "01\n")
  file(WRITE ${tool_signer}/ca.cnf "[ca]\ndefault_ca = throwaway\n[throwaway]\n"
       "database = ${tool_signer}/index.txt\nnew_certs_dir = ${tool_signer}\n"
       "serial = ${tool_signer}/serial\ndefault_md = sha256\npolicy = any_name\n"
       "unique_subject = no\n[any_name]\ncommonName = supplied\n"
       "[extensions]\nextendedKeyUsage = codeSigning\n")
  execute_process(
    COMMAND ${BOOTSTRAP_OPENSSL} req -new -newkey rsa:2048 -keyout ${tool_signer}/signer.key
            -out ${tool_signer}/signer.csr -subj "/CN=Sorrel Identity Signer"
            -passout file:${tool_signer}/password.txt
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND ${BOOTSTRAP_OPENSSL} ca -batch -config ${tool_signer}/ca.cnf -selfsign
            -keyfile ${tool_signer}/signer.key -passin file:${tool_signer}/password-2.txt
            -in ${tool_signer}/signer.csr -out ${tool_signer}/signer.pem
            -startdate 20200101000000Z -enddate 20991231235959Z -extensions extensions -notext
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND ${BOOTSTRAP_OPENSSL} pkcs12 -export -inkey ${tool_signer}/signer.key
            -in ${tool_signer}/signer.pem -out ${tool_signer}/signer.p12
            -passin file:${tool_signer}/password.txt -passout file:${tool_signer}/password-3.txt
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
endif()
_tool_pack_identity_case(signed ARCHIVE ${tool_fixtures}/archive.7z SETUP ${tool_cabinet}
                         SIGN_PKCS12 ${tool_signer}/signer.p12
                         SIGN_PASSWORD_FILE ${tool_signer}/password.txt SIGN_TIME 1700000000
                         DEPENDS tool_fixture_cabinet)
_tool_pack_identity_case(branded_and_signed ARCHIVE ${tool_fixtures}/archive.7z
                         SETUP ${tool_cabinet} ICON ${tool_icon}
                         VERSION_INFO ${tool_fixtures}/version_info.json
                         SIGN_PKCS12 ${tool_signer}/signer.p12
                         SIGN_PASSWORD_FILE ${tool_signer}/password.txt SIGN_TIME 1700000000
                         DEPENDS tool_fixture_cabinet DEPENDS tool_fixture_icon)

# The published winget manifest schemas that manifest winget's output is validated against, kept
# in the tree as published (MIT licence beside them), so a fresh clone tests without them fetched.
set(BOOTSTRAP_WINGET_SCHEMAS ${CMAKE_CURRENT_LIST_DIR}/schemas/winget-manifest-1.10.0
    CACHE PATH "Folder of the winget manifest 1.10.0 JSON schemas")

# The Python tests: each module gets the paths it needs as NAME=VALUE arguments.
set(tool_test_settings TOOL=${tool} BARE=$<TARGET_FILE:bootstrapper-bare>
    READOBJ=${BOOTSTRAP_READOBJ} WORK_DIR=${tool_work} FIXTURES=${tool_fixtures}
    CABINET=${tool_cabinet} ICON=${tool_icon} SOURCE_DIR=${PROJECT_SOURCE_DIR}
    BUILD_DIR=${CMAKE_BINARY_DIR} MAKENSIS=${BOOTSTRAP_MAKENSIS}
    DEBIAN_PYTHON=/usr/bin/python3 PEFILE_READER=${tool_tests}/pefile_reader.py
    WINEPREFIX=${BOOTSTRAP_WINEPREFIX} WINE_RUN=${CMAKE_BINARY_DIR}/wine-run.sh
    CMAKE=${CMAKE_COMMAND} CPACK=${CMAKE_CPACK_COMMAND} GENERATOR=${CMAKE_GENERATOR}
    EXIT_CODES_LIST=${PROJECT_SOURCE_DIR}/base/exit_codes.def
    VERSION_ICON_READER=$<TARGET_FILE:version_icon_reader>
    WINGET_SCHEMA_CHECK=${tool_tests}/winget_schema_check.py
    WINGET_SCHEMAS=${BOOTSTRAP_WINGET_SCHEMAS}
    WHEEL=${BOOTSTRAP_WHEEL} VERSION=${PROJECT_VERSION} SPAWN_DRIVER=${tool_tests}/spawn_driver.py
    ARCHIVE_TIME=${CPACK_BOOTSTRAP_ARCHIVE_TIME})
if(DEFINED BOOTSTRAP_DEMO_ARCHIVE)
  list(APPEND tool_test_settings DEMO_ARCHIVE=${BOOTSTRAP_DEMO_ARCHIVE}
       DEMO_SETUP=${BOOTSTRAP_DEMO_SETUP_CABINET} DEMO_RUNNER=$<TARGET_FILE:sorrel_demo_runner>)
endif()
# _tool_python_test(module [WINE])
function(_tool_python_test module)
  add_test(NAME tool_${module}
           COMMAND Python3::Interpreter ${tool_tests}/test_${module}.py ${tool_test_settings})
  set_tests_properties(tool_${module} PROPERTIES TIMEOUT 600)
  if("WINE" IN_LIST ARGN)
    set_tests_properties(tool_${module} PROPERTIES FIXTURES_REQUIRED wine_session)
  endif()
endfunction()
_tool_python_test(pack_refusals)
_tool_python_test(inspect_extract)
_tool_python_test(signing)
_tool_python_test(outputs)
_tool_python_test(verification)
_tool_python_test(bad_input)
_tool_python_test(exit_codes)
_tool_python_test(payload_forms)
_tool_python_test(branding WINE)
_tool_python_test(winget_manifest)
_tool_python_test(wheel)
if(DEFINED BOOTSTRAP_DEMO_ARCHIVE)
  _tool_python_test(wine_runs WINE)
  _tool_python_test(kit WINE)
  _tool_python_test(vendor_example WINE)
endif()
