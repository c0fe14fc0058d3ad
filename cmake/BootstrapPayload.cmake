# The payload build interface: bootstrap_add_installer() makes a bootstrapper executable that
# carries a product's archive and setup program as resources. It works from this project, from a
# vendor's project that adds this one with add_subdirectory(), and from the release kit
# (find_package(SorrelBootstrap)), so everything it needs later is kept in cache variables, which
# every directory sees. In this tree the payload is compiled with llvm-rc and linked with the
# image; the kit, which sets BOOTSTRAP_BARE_IMAGE, packs it onto its prebuilt bare image with
# sorrel-bootstrap instead, with no cross tool chain. Both give the same bytes.
#
# bootstrap_add_installer(NAME target
#                         ARCHIVE file [ARCHIVE_NAME name] [ARCHIVE_TYPE type]
#                         SETUP file [SETUP_NAME name] [SETUP_TYPE type]
#                         [PREVIOUS_VERSION text] [PRODUCT_KEY key]
#                         [OUTPUT_NAME name] [DEPENDS targets...]
#                         [SIGN_PKCS12 file | SIGN_CERT file SIGN_KEY file]
#                         [SIGN_PASSWORD_FILE file] [SIGN_TIME seconds] [TIMESTAMP_URL url]
#                         [SIGN_COMMAND template])
#                         [ICON file.ico] [VERSION_INFO file.json] [FILE_VERSION A.B.C.D]
#                         [PRODUCT_VERSION A.B.C.D] [VERSION_STRING KEY=VALUE...])
#
#   ARCHIVE, SETUP     the payload files; relative paths are taken from the calling directory.
#                      Files made by the build are fine: name the targets that make them in
#                      DEPENDS when they are made in another directory. A generator expression
#                      such as $<TARGET_FILE:setup_program> may name a program of the build
#                      (name the target in DEPENDS too).
#   ARCHIVE_NAME       resource name of the archive, beginning with "sorrel" (ASCII case
#                      ignored); default "SORREL.PACKED.7Z". (The defaults and the types are
#                      those of the payload rules, sorrel_bootstrap/payload_rules.py.)
#   ARCHIVE_TYPE       the archive's payload type; default "B7".
#   SETUP_NAME         resource name of the setup, beginning with "setup"; default "SETUP.EX_".
#   SETUP_TYPE         the setup's payload type; default "BL".
#                      What each type means for an archive and for a setup is the table
#                      PAYLOAD_FORMS of payload_rules.py, which `sorrel-bootstrap pack --help`
#                      prints under --archive-type and --setup-type.
#   PREVIOUS_VERSION   the installed version the payload builds on, embedded as RCDATA 1
#                      (UTF-16 with its terminator); setup receives --previous-version="text".
#                      An empty text is embedded too; leave the keyword out for none. No
#                      control or invisible format character (Unicode Cc, Cf) may be in it.
#   PRODUCT_KEY        for a "B7" setup patch: the key below HKEY_LOCAL_MACHINE or
#                      HKEY_CURRENT_USER (32-bit view) where the installed previous version
#                      registers "UninstallString", embedded as RCDATA 2 (UTF-16 with its
#                      terminator); without it the bootstrapper looks in Software\Larkspur.
#                      Write it as a bracket argument, [[Software\Vendor\Product]], or with
#                      doubled backslashes in quotes. Key names of 1 to 255 characters joined by
#                      single backslashes, without the hive's name, '/', ';' or a control or
#                      invisible format character.
#   OUTPUT_NAME        file name of the executable without ".exe"; default: the target name.
#   SIGN_...           sign the bootstrapper (Authenticode, SHA-256) with sorrel-bootstrap's
#                      options of the same names: --sign-pkcs12, --sign-cert, --sign-key,
#                      --sign-password-file (the password only ever in a file), --sign-time
#                      (default SOURCE_DATE_EPOCH when set), --timestamp-url, --sign-command.
#                      Needs osslsigncode, unless SIGN_COMMAND names a signer of its own.
#   ICON ...           the vendor's icon and version block in place of the bootstrapper's own,
#                      with sorrel-bootstrap pack's options of the same names: --icon,
#                      --version-info (a JSON file), --file-version, --product-version and
#                      --version-string (KEY=VALUE, one or more; a value holding ';' goes in the
#                      JSON file). Files are taken from the calling directory; what is not given
#                      stays the bootstrapper's own. The in-tree link and the kit give the same
#                      bytes.
#
# Resource names are stored in upper case, as every resource compiler stores them, and the
# bootstrapper writes the payload files under the stored names: "Sorrel.Packed-x" is written as
# "SORREL.PACKED-X". The target properties BOOTSTRAP_ARCHIVE_RESOURCE_NAME and
# BOOTSTRAP_SETUP_RESOURCE_NAME hold the stored names. From the kit the target is a custom
# target, and its property BOOTSTRAP_IMAGE_FILE names the image.
#
# A payload that the bootstrapper would reject in the field is refused by the build, with a
# message naming the rule (make_payload_rc.py checks the rules of payload_rules.py): names and types and the
# previous-version text when CMake configures, a missing file at the end of configuring, the
# files' contents (empty, too large, a cabinet setup that is not one whole cabinet) when the
# payload is built. The payload step is the target <target>_payload.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(BOOTSTRAP_PAYLOAD_PYTHON "${Python3_EXECUTABLE}" CACHE INTERNAL
    "Python interpreter that checks and generates payload resource scripts")
set(BOOTSTRAP_PAYLOAD_GENERATOR "${CMAKE_CURRENT_LIST_DIR}/make_payload_rc.py" CACHE INTERNAL
    "Payload rule checker and resource script generator")
# The default names and types and the list of payload types come from the payload rules.
execute_process(COMMAND "${BOOTSTRAP_PAYLOAD_PYTHON}" "${BOOTSTRAP_PAYLOAD_GENERATOR}" defaults
                OUTPUT_VARIABLE _bootstrap_payload_defaults COMMAND_ERROR_IS_FATAL ANY)
cmake_language(EVAL CODE "${_bootstrap_payload_defaults}")
if(NOT BOOTSTRAP_BARE_IMAGE)
  # llvm-rc compiles the payload script without the preprocessor, so that no macro of the
  # calling project can change a resource name; llvm-windres (the RC compiler) makes the object.
  find_program(BOOTSTRAP_LLVM_RC NAMES llvm-rc-19 llvm-rc HINTS ${BOOTSTRAP_LLVM_BIN} REQUIRED)
  set(BOOTSTRAP_TOOL "${CMAKE_CURRENT_LIST_DIR}/../tools/sorrel-bootstrap" CACHE INTERNAL
      "The bootstrapper tool, which signs")
  set(BOOTSTRAP_BRANDING_GENERATOR "${CMAKE_CURRENT_LIST_DIR}/make_branding_rc.py" CACHE INTERNAL
      "Resource script generator of branded bootstrappers")
  file(GLOB _bootstrap_tool_modules "${CMAKE_CURRENT_LIST_DIR}/../tools/sorrel_bootstrap/*.py")
  set(BOOTSTRAP_TOOL_MODULES "${_bootstrap_tool_modules}" CACHE INTERNAL
      "The tool's modules, which the branding generator uses")
  set(BOOTSTRAP_IMAGE_VERSION "${PROJECT_VERSION}" CACHE INTERNAL "The bootstrapper's version")
endif()

function(bootstrap_add_installer)
  set(single_values NAME ARCHIVE ARCHIVE_NAME ARCHIVE_TYPE SETUP SETUP_NAME SETUP_TYPE
      PREVIOUS_VERSION PRODUCT_KEY OUTPUT_NAME ${_BOOTSTRAP_SIGNING_KEYWORDS} ICON VERSION_INFO FILE_VERSION
      PRODUCT_VERSION)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "${single_values}" "DEPENDS;VERSION_STRING")
  set(context "bootstrap_add_installer(${ARG_NAME})")
  if(NOT ARG_NAME)
    message(FATAL_ERROR "bootstrap_add_installer: NAME is missing")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${context}: unexpected arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required ARCHIVE SETUP)
    if("${ARG_${required}}" STREQUAL "")
      message(FATAL_ERROR "${context}: ${required} file is missing")
    endif()
  endforeach()
  _bootstrap_default(ARG_ARCHIVE_NAME "${BOOTSTRAP_DEFAULT_ARCHIVE_NAME}")
  _bootstrap_default(ARG_ARCHIVE_TYPE "${BOOTSTRAP_DEFAULT_ARCHIVE_TYPE}")
  _bootstrap_default(ARG_SETUP_NAME "${BOOTSTRAP_DEFAULT_SETUP_NAME}")
  _bootstrap_default(ARG_SETUP_TYPE "${BOOTSTRAP_DEFAULT_SETUP_TYPE}")
  _bootstrap_default(ARG_OUTPUT_NAME "${ARG_NAME}")
  _bootstrap_payload_path(archive "${ARG_ARCHIVE}")
  _bootstrap_payload_path(setup "${ARG_SETUP}")

  set(payload_dir "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_payload")
  file(MAKE_DIRECTORY "${payload_dir}")
  # The texts go to the checker unchanged: an escaped ';' stays inside its argument.
  foreach(text ARCHIVE_NAME ARCHIVE_TYPE SETUP_NAME SETUP_TYPE)
    string(REPLACE ";" "\\;" ARG_${text} "${ARG_${text}}")
  endforeach()
  set(text_arguments --archive-name "${ARG_ARCHIVE_NAME}" --archive-type "${ARG_ARCHIVE_TYPE}"
      --setup-name "${ARG_SETUP_NAME}" --setup-type "${ARG_SETUP_TYPE}")
  set(previous_version_file "${payload_dir}/previous_version.txt")
  # The argument parser cannot tell an empty PREVIOUS_VERSION from a missing one: look at the
  # arguments as given.
  set(has_previous_version FALSE)
  math(EXPR last_index "${ARGC} - 1")
  foreach(index RANGE 0 ${last_index})
    if("${ARGV${index}}" STREQUAL "PREVIOUS_VERSION")
      math(EXPR value_index "${index} + 1")
      if(value_index GREATER last_index)
        message(FATAL_ERROR "${context}: PREVIOUS_VERSION needs a text")
      endif()
      set(has_previous_version TRUE)
      set(previous_version "${ARGV${value_index}}")
    endif()
  endforeach()
  if(has_previous_version)
    _bootstrap_write_if_changed("${previous_version_file}" "${previous_version}")
    list(APPEND text_arguments --previous-version-file "${previous_version_file}")
  else()
    file(REMOVE "${previous_version_file}")
  endif()

  # An empty PRODUCT_KEY goes to the rules, which refuse it with their message.
  if(DEFINED ARG_PRODUCT_KEY OR "PRODUCT_KEY" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    string(REPLACE ";" "\\;" product_key "${ARG_PRODUCT_KEY}")
    list(APPEND text_arguments --product-key "${product_key}")
  endif()

  _bootstrap_check_payload_texts("${context}" text_arguments archive_resource_name
                                  setup_resource_name)
  _bootstrap_note_stored_name("${context}" archive "${ARG_ARCHIVE_NAME}" "${archive_resource_name}")
  _bootstrap_note_stored_name("${context}" setup "${ARG_SETUP_NAME}" "${setup_resource_name}")
  set(text_dependencies)
  if(has_previous_version)
    set(text_dependencies "${previous_version_file}")
  endif()
  _bootstrap_signing_arguments(signing_arguments signing_dependencies)
  _bootstrap_branding_arguments(branding_arguments branding_dependencies)
  if(BOOTSTRAP_BARE_IMAGE)
    set(pack_options ${branding_arguments} ${signing_arguments})
    _bootstrap_add_packed_image(
      ${ARG_NAME} "${ARG_OUTPUT_NAME}" text_arguments "${archive}" "${setup}"
      "${text_dependencies};${signing_dependencies};${branding_dependencies};${ARG_DEPENDS}"
      pack_options)
  else()
    _bootstrap_add_payload_object(${ARG_NAME} "${payload_dir}" text_arguments "${archive}"
                                  "${setup}" "${text_dependencies};${ARG_DEPENDS}" object)
    set(common_resources)
    if(branding_arguments)
      _bootstrap_add_branding_object(${ARG_NAME} "${payload_dir}" branding_arguments
                                     "${branding_dependencies}" common_resources)
    endif()
    bootstrap_add_executable(NAME ${ARG_NAME} OUTPUT_NAME "${ARG_OUTPUT_NAME}"
                             COMMON_RESOURCES ${common_resources})
    target_sources(${ARG_NAME} PRIVATE "${object}")
    add_dependencies(${ARG_NAME} ${ARG_NAME}_payload)
    if(branding_arguments)
      add_dependencies(${ARG_NAME} ${ARG_NAME}_branding)
    endif()
    if(signing_arguments)
      # The same signing step as the kit's: signed, checked, then renamed over the image. A
      # changed certificate, key or password file links and signs again.
      set_property(TARGET ${ARG_NAME} APPEND PROPERTY LINK_DEPENDS ${signing_dependencies})
      add_custom_command(TARGET ${ARG_NAME} POST_BUILD
        COMMAND "${BOOTSTRAP_PAYLOAD_PYTHON}" "${BOOTSTRAP_TOOL}" sign "$<TARGET_FILE:${ARG_NAME}>"
                -o "$<TARGET_FILE:${ARG_NAME}>" ${signing_arguments}
        COMMENT "Signing ${ARG_NAME}"
        VERBATIM)
    endif()
  endif()
  set_target_properties(${ARG_NAME} PROPERTIES
    BOOTSTRAP_ARCHIVE_RESOURCE_NAME "${archive_resource_name}"
    BOOTSTRAP_SETUP_RESOURCE_NAME "${setup_resource_name}"
    _BOOTSTRAP_PAYLOAD_FILES "archive;${archive};setup;${setup}"
    _BOOTSTRAP_PAYLOAD_CALLER_DIR "${CMAKE_CURRENT_SOURCE_DIR}"
    _BOOTSTRAP_PAYLOAD_DEPENDS "${ARG_DEPENDS}")
  # At the end of configuring every rule of the build is known, also those written later.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
                            CALL _bootstrap_check_payload_files [[${ARG_NAME}]])")
endfunction()

# The signing keywords, each the name of a sorrel-bootstrap option: SIGN_PKCS12 is --sign-pkcs12.
set(_BOOTSTRAP_SIGNING_KEYWORDS SIGN_PKCS12 SIGN_CERT SIGN_KEY SIGN_PASSWORD_FILE SIGN_TIME
    TIMESTAMP_URL SIGN_COMMAND CACHE INTERNAL "Signing keywords of bootstrap_add_installer")
set(_BOOTSTRAP_SIGNING_FILES SIGN_PKCS12 SIGN_CERT SIGN_KEY SIGN_PASSWORD_FILE CACHE INTERNAL
    "Signing keywords that name files")

# The tool's signing options for the caller's SIGN_... arguments (files taken from the calling
# directory), and the files they name, for the build to depend on.
macro(_bootstrap_signing_arguments arguments_variable files_variable)
  set(${arguments_variable})
  set(${files_variable})
  foreach(keyword IN LISTS _BOOTSTRAP_SIGNING_KEYWORDS)
    if(DEFINED ARG_${keyword})
      set(value "${ARG_${keyword}}")
      if(keyword IN_LIST _BOOTSTRAP_SIGNING_FILES)
        _bootstrap_payload_path(value "${value}")
        list(APPEND ${files_variable} "${value}")
      endif()
      string(TOLOWER "--${keyword}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND ${arguments_variable} "${option}" "${value}")
    endif()
  endforeach()
endmacro()

# The tool's branding options for the caller's ICON, VERSION_INFO, FILE_VERSION, PRODUCT_VERSION
# and VERSION_STRING arguments (files taken from the calling directory), and the files they name.
macro(_bootstrap_branding_arguments arguments_variable files_variable)
  set(${arguments_variable})
  set(${files_variable})
  foreach(keyword ICON VERSION_INFO)
    if(DEFINED ARG_${keyword})
      _bootstrap_payload_path(value "${ARG_${keyword}}")
      list(APPEND ${files_variable} "${value}")
      string(TOLOWER "--${keyword}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND ${arguments_variable} "${option}" "${value}")
    endif()
  endforeach()
  foreach(keyword FILE_VERSION PRODUCT_VERSION)
    if(DEFINED ARG_${keyword})
      string(TOLOWER "--${keyword}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND ${arguments_variable} "${option}" "${ARG_${keyword}}")
    endif()
  endforeach()
  foreach(text IN LISTS ARG_VERSION_STRING)
    list(APPEND ${arguments_variable} --version-string "${text}")
  endforeach()
endmacro()

# The in-tree build step of a branded bootstrapper: the manifest, the icon and the version block
# written as a resource script by the tool's own code, compiled into the object that takes the
# place of the common resources. Gives the object's path; the target <target>_branding runs it.
function(_bootstrap_add_branding_object target payload_dir arguments_variable dependencies
                                        object_variable)
  set(script "${payload_dir}/branding.rc")
  set(compiled "${payload_dir}/branding.res")
  set(object "${payload_dir}/branding.obj")
  add_custom_command(
    OUTPUT "${script}" "${compiled}" "${object}"
    COMMAND "${BOOTSTRAP_PAYLOAD_PYTHON}" "${BOOTSTRAP_BRANDING_GENERATOR}"
            ${${arguments_variable}} --manifest "${BOOTSTRAP_MANIFEST}"
            --default-icon "${BOOTSTRAP_ICON}" --bootstrapper-version "${BOOTSTRAP_IMAGE_VERSION}"
            --output "${script}" --label "branding of ${target}"
    COMMAND "${BOOTSTRAP_LLVM_RC}" -no-preprocess -C 65001 -L 0x409 -FO "${compiled}" -- "${script}"
    COMMAND "${CMAKE_RC_COMPILER}" -J res -O coff -i "${compiled}" -o "${object}"
    DEPENDS "${BOOTSTRAP_BRANDING_GENERATOR}" ${BOOTSTRAP_TOOL_MODULES} "${BOOTSTRAP_MANIFEST}"
            "${BOOTSTRAP_ICON}" ${dependencies}
    COMMENT "Writing the icon and version block of ${target}"
    VERBATIM)
  add_custom_target(${target}_branding DEPENDS "${object}")
  add_dependencies(${target}_branding bootstrap_icon)
  set(${object_variable} "${object}" PARENT_SCOPE)
endfunction()

# The kit's build step: sorrel-bootstrap packs the payload onto the kit's bare image (with the
# branding and signing options given), and the target <target> runs it. The image is written to
# the runtime output folder, or else to the calling directory's build folder.
function(_bootstrap_add_packed_image target output_name arguments_variable archive setup
                                     dependencies options_variable)
  set(output_dir "${CMAKE_CURRENT_BINARY_DIR}")
  if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(output_dir "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  endif()
  set(image "${output_dir}/${output_name}.exe")
  add_custom_command(
    OUTPUT "${image}"
    COMMAND "${BOOTSTRAP_PAYLOAD_PYTHON}" "${BOOTSTRAP_TOOL}" pack --stub "${BOOTSTRAP_BARE_IMAGE}"
            ${${arguments_variable}} --archive "${archive}" --setup "${setup}" -o "${image}"
            ${${options_variable}}
    DEPENDS "${BOOTSTRAP_TOOL}" "${BOOTSTRAP_BARE_IMAGE}" "${BOOTSTRAP_PAYLOAD_GENERATOR}"
            ${BOOTSTRAP_PAYLOAD_RULES}
            "${archive}" "${setup}" ${dependencies}
    COMMENT "Packing the payload of ${target} onto the bare image"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${image}")
  set_target_properties(${target} PROPERTIES BOOTSTRAP_IMAGE_FILE "${image}")
endfunction()

# The rules on texts, when CMake configures: a refusal stops configuring with the rules'
# messages. Gives the names as they are stored (upper case).
function(_bootstrap_check_payload_texts context arguments_variable archive_name_variable
                                        setup_name_variable)
  execute_process(
    COMMAND "${BOOTSTRAP_PAYLOAD_PYTHON}" "${BOOTSTRAP_PAYLOAD_GENERATOR}" check
            ${${arguments_variable}}
    RESULT_VARIABLE check_result OUTPUT_VARIABLE stored_names ERROR_VARIABLE check_errors)
  if(NOT check_result EQUAL 0)
    message(FATAL_ERROR "${context}: the payload is refused:\n${check_errors}")
  endif()
  string(REGEX MATCH "archive=([^\n]*)" _ "${stored_names}")
  set(${archive_name_variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  string(REGEX MATCH "setup=([^\n]*)" _ "${stored_names}")
  set(${setup_name_variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# The build step that checks the files, writes the resource script and compiles it into an
# object, and the target <target>_payload that runs it. Gives the object's path.
function(_bootstrap_add_payload_object target payload_dir arguments_variable archive setup
                                       dependencies object_variable)
  set(script "${payload_dir}/payload.rc")
  set(compiled "${payload_dir}/payload.res")
  set(object "${payload_dir}/payload.obj")
  add_custom_command(
    OUTPUT "${script}" "${compiled}" "${object}"
    COMMAND "${BOOTSTRAP_PAYLOAD_PYTHON}" "${BOOTSTRAP_PAYLOAD_GENERATOR}" generate
            ${${arguments_variable}} --archive "${archive}" --setup "${setup}"
            --output "${script}" --label "payload of ${target}"
    COMMAND "${BOOTSTRAP_LLVM_RC}" -no-preprocess -C 65001 -L 0x409 -FO "${compiled}" -- "${script}"
    COMMAND "${CMAKE_RC_COMPILER}" -J res -O coff -i "${compiled}" -o "${object}"
    DEPENDS "${BOOTSTRAP_PAYLOAD_GENERATOR}" ${BOOTSTRAP_PAYLOAD_RULES} "${archive}" "${setup}"
            ${dependencies}
    COMMENT "Checking and embedding the payload of ${target}"
    VERBATIM)
  add_custom_target(${target}_payload DEPENDS "${object}")
  set(${object_variable} "${object}" PARENT_SCOPE)
endfunction()

# A payload file's path: relative paths are taken from the calling directory; a generator
# expression such as $<TARGET_FILE:program> stays as it is, for the build to expand.
function(_bootstrap_payload_path variable path)
  if(NOT path MATCHES "\\$<")
    get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

function(_bootstrap_default variable value)
  if(NOT DEFINED ${variable})
    set(${variable} "${value}" PARENT_SCOPE)
  endif()
endfunction()

# Writes the file only when its content changes, so that configuring again rebuilds nothing.
function(_bootstrap_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old_content)
    if(old_content STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

function(_bootstrap_note_stored_name context role given stored)
  if(NOT given STREQUAL stored)
    message(STATUS "${context}: the ${role} resource '${given}' is stored, and written in the "
                   "work directory, as '${stored}'")
  endif()
endfunction()

# Deferred to the end of configuring: every payload file exists or is made by a rule of the
# build, in the calling directory or in the directory of a target named in DEPENDS.
function(_bootstrap_check_payload_files target)
  get_target_property(files ${target} _BOOTSTRAP_PAYLOAD_FILES)
  get_target_property(caller_dir ${target} _BOOTSTRAP_PAYLOAD_CALLER_DIR)
  get_target_property(depends ${target} _BOOTSTRAP_PAYLOAD_DEPENDS)
  set(rule_dirs "${caller_dir}")
  foreach(dependency IN LISTS depends)
    if(TARGET ${dependency})
      get_target_property(dependency_dir ${dependency} SOURCE_DIR)
      list(APPEND rule_dirs "${dependency_dir}")
    endif()
  endforeach()
  while(files)
    list(POP_FRONT files role path)
    # A generator expression names a file of the build; the build step checks that it is there.
    if(EXISTS "${path}" OR path MATCHES "\\$<")
      continue()
    endif()
    set(generated FALSE)
    foreach(dir IN LISTS rule_dirs)
      get_source_file_property(is_generated "${path}" DIRECTORY "${dir}" GENERATED)
      if(is_generated)
        set(generated TRUE)
      endif()
    endforeach()
    if(NOT generated)
      message(FATAL_ERROR "bootstrap_add_installer(${target}): the ${role} file '${path}' does "
                          "not exist, and no rule of this build makes it")
    endif()
  endwhile()
endfunction()
