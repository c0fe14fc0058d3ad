# Payloads that the build must refuse, one case per rule, and one it must accept. Each case
# names the stage at which it is refused (configure, build, or accept for the good payload), a
# regular expression for the message, and cache settings for the shipped image's payload, as
# lines of an initial-cache script in which @FIXTURES@ names the folder of the fixture files:
# archive.7z, setup.cab (a cabinet made by gcab), text.cab (plain text), grown.cab (a cabinet
# with one byte appended) and empty.bin. The settings come before the good defaults, so that
# they win.
set(PAYLOAD_REFUSAL_CASES)
function(_bootstrap_payload_case name stage message settings)
  set(PAYLOAD_REFUSAL_CASES ${PAYLOAD_REFUSAL_CASES} ${name} PARENT_SCOPE)
  set(PAYLOAD_CASE_${name}_STAGE "${stage}" PARENT_SCOPE)
  set(PAYLOAD_CASE_${name}_MESSAGE "${message}" PARENT_SCOPE)
  set(PAYLOAD_CASE_${name}_SETTINGS "${settings}" PARENT_SCOPE)
endfunction()

_bootstrap_payload_case(accepted_payload accept "" [[
set(BOOTSTRAP_ARCHIVE_NAME "Sorrel.Packed-x" CACHE STRING "")
set(BOOTSTRAP_PREVIOUS_VERSION "1.2.3 (build 7)" CACHE STRING "")
set(BOOTSTRAP_PRODUCT_KEY [=[Software\Acme Inc\Product]=] CACHE STRING "")
]])
_bootstrap_payload_case(archive_name_without_prefix configure
  "archive name 'xsorrel.7z' does not begin with 'sorrel' \\(ASCII case ignored\\)" [[
set(BOOTSTRAP_ARCHIVE_NAME "xsorrel.7z" CACHE STRING "")
]])
_bootstrap_payload_case(setup_name_without_prefix configure
  "setup name 'install.ex_' does not begin with 'setup'" [[
set(BOOTSTRAP_SETUP_NAME "install.ex_" CACHE STRING "")
]])
_bootstrap_payload_case(name_with_path_separator configure
  "archive name 'sorrel\\\\packed.7z' contains the path separator '\\\\'" [[
set(BOOTSTRAP_ARCHIVE_NAME "sorrel\\packed.7z" CACHE STRING "")
]])
_bootstrap_payload_case(name_with_forbidden_character configure
  "setup name 'setup\\?.ex_' contains '\\?', which Windows does not allow in file names" [[
set(BOOTSTRAP_SETUP_NAME "setup?.ex_" CACHE STRING "")
]])
_bootstrap_payload_case(name_with_trailing_dot configure
  "archive name 'SORREL.' ends with a dot, which Windows strips from file names" [[
set(BOOTSTRAP_ARCHIVE_NAME "SORREL." CACHE STRING "")
]])
_bootstrap_payload_case(name_the_resource_compiler_cannot_carry configure
  "archive name 'sorrel packed' contains ' ', which a resource compiler cannot put in a resource name" [[
set(BOOTSTRAP_ARCHIVE_NAME "sorrel packed" CACHE STRING "")
]])
_bootstrap_payload_case(name_too_long_for_the_work_directory configure
  "archive name 'sorrelA+' has 244 units; .* may have at most 243" [[
string(REPEAT "A" 238 padding)
set(BOOTSTRAP_ARCHIVE_NAME "sorrel${padding}" CACHE STRING "")
]])
_bootstrap_payload_case(cabinet_setup_named_setup_exe configure
  "setup name 'Setup.exe' is the name of the setup program that the bootstrapper makes from a \"BL\" setup" [[
set(BOOTSTRAP_SETUP_NAME "Setup.exe" CACHE STRING "")
]])
_bootstrap_payload_case(unknown_type configure
  "the archive type 'B8' is not a payload type; use one of B7, BL, BN" [[
set(BOOTSTRAP_ARCHIVE_TYPE "B8" CACHE STRING "")
]])
_bootstrap_payload_case(product_key_with_the_hive configure
  "the product key 'HKLM\\\\Software\\\\Acme' begins with the hive HKLM; give the path below it" [[
set(BOOTSTRAP_PRODUCT_KEY [=[HKLM\Software\Acme]=] CACHE STRING "")
]])
_bootstrap_payload_case(previous_version_with_quote configure
  "the previous-version text contains '\"'; setup receives it between double quotes" [[
set(BOOTSTRAP_PREVIOUS_VERSION "4.1 \"beta\"" CACHE STRING "")
]])
_bootstrap_payload_case(previous_version_with_semicolon configure
  "the previous-version text contains ';', which CMake takes as a list separator" [[
set(BOOTSTRAP_PREVIOUS_VERSION "4.1;beta" CACHE STRING "")
]])
_bootstrap_payload_case(previous_version_too_long configure
  "the previous-version text has 472 units; setup's command line leaves room for at most 471" [[
string(REPEAT "9" 472 version)
set(BOOTSTRAP_PREVIOUS_VERSION "${version}" CACHE STRING "")
]])
_bootstrap_payload_case(missing_archive_file configure
  "the archive file '[^']*/missing.7z' does not exist, and no rule of this build makes it" [[
set(BOOTSTRAP_ARCHIVE "@FIXTURES@/missing.7z" CACHE FILEPATH "")
]])
_bootstrap_payload_case(archive_without_setup configure
  "Name both BOOTSTRAP_ARCHIVE and BOOTSTRAP_SETUP, or neither" [[
set(BOOTSTRAP_SETUP "" CACHE FILEPATH "")
]])
_bootstrap_payload_case(cabinet_setup_not_a_cabinet build
  "setup file '[^']*/text.cab' is not a Microsoft Cabinet \\(it does not begin with \"MSCF\"\\)" [[
set(BOOTSTRAP_SETUP "@FIXTURES@/text.cab" CACHE FILEPATH "")
]])
_bootstrap_payload_case(cabinet_setup_damaged build
  "setup file '[^']*/grown.cab' says it has [0-9]+ bytes but has [0-9]+; it is damaged or cut" [[
set(BOOTSTRAP_SETUP "@FIXTURES@/grown.cab" CACHE FILEPATH "")
]])
_bootstrap_payload_case(empty_archive_file build
  "archive file '[^']*/empty.bin' is empty; the bootstrapper would find no archive in it" [[
set(BOOTSTRAP_ARCHIVE "@FIXTURES@/empty.bin" CACHE FILEPATH "")
]])
