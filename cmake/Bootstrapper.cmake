# How a bootstrapper executable is made: the image support, the common resources and any
# payload resource script, linked without a C runtime with the hardening the image needs.
# What the functions read when they are called is kept in the cache, which every directory sees:
# a vendor's project that adds this one with add_subdirectory() calls them from its own
# directory, where variables set here are not visible.

set(BOOTSTRAP_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/..)

# SHELL32 is delay-loaded, which needs a short-format import library; it names the one function
# used, CommandLineToArgvW.
set(BOOTSTRAP_SHELL32_DELAY_LIB ${CMAKE_BINARY_DIR}/lib/libshell32_delay.a CACHE INTERNAL
    "SHELL32 delay-load import library")
add_custom_command(
  OUTPUT ${BOOTSTRAP_SHELL32_DELAY_LIB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${CMAKE_DLLTOOL} -m i386:x86-64 -d ${BOOTSTRAP_SOURCE_DIR}/image/shell32_delay.def
          -l ${BOOTSTRAP_SHELL32_DELAY_LIB}
  DEPENDS ${BOOTSTRAP_SOURCE_DIR}/image/shell32_delay.def
  COMMENT "Making the SHELL32 delay-load import library")
add_custom_target(bootstrap_shell32_delay DEPENDS ${BOOTSTRAP_SHELL32_DELAY_LIB})

# Links `target` with SHELL32 delay-loaded.
function(bootstrap_delay_load_shell32 target)
  add_dependencies(${target} bootstrap_shell32_delay)
  target_link_libraries(${target} PRIVATE ${BOOTSTRAP_SHELL32_DELAY_LIB})
  target_link_options(${target} PRIVATE -Wl,--delayload=SHELL32.dll)
endfunction()

# The system DLLs imported at load time, as short-format import libraries made from mingw-w64's
# (see short_import_library.cmake): the image then carries a jump stub only for a function that
# is called through one, 446 bytes less code than with mingw-w64's own libraries.
set(_bootstrap_short_libs "")
foreach(_bootstrap_dll KERNEL32 ADVAPI32 ntdll)
  string(TOLOWER ${_bootstrap_dll} _bootstrap_name)
  find_library(BOOTSTRAP_LONG_IMPORT_LIB_${_bootstrap_dll} ${_bootstrap_name} REQUIRED)
  set(_bootstrap_short_lib ${CMAKE_BINARY_DIR}/lib/lib${_bootstrap_name}_short.a)
  add_custom_command(
    OUTPUT ${_bootstrap_short_lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
    COMMAND ${CMAKE_COMMAND} -DNM=${BOOTSTRAP_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
            -DLONG_LIBRARY=${BOOTSTRAP_LONG_IMPORT_LIB_${_bootstrap_dll}} -DDLL=${_bootstrap_dll}.dll
            -DDEF=${CMAKE_BINARY_DIR}/lib/${_bootstrap_name}_short.def -DOUTPUT=${_bootstrap_short_lib}
            -P ${BOOTSTRAP_SOURCE_DIR}/cmake/short_import_library.cmake
    DEPENDS ${BOOTSTRAP_LONG_IMPORT_LIB_${_bootstrap_dll}} ${BOOTSTRAP_SOURCE_DIR}/cmake/short_import_library.cmake
    COMMENT "Making the short-format import library of ${_bootstrap_dll}")
  list(APPEND _bootstrap_short_libs ${_bootstrap_short_lib})
endforeach()
set(BOOTSTRAP_SHORT_IMPORT_LIBS ${_bootstrap_short_libs} CACHE INTERNAL
    "Short-format import libraries of the image")
add_custom_target(bootstrap_short_import_libs DEPENDS ${BOOTSTRAP_SHORT_IMPORT_LIBS})

# The link of a shipped image: own entry point, no runtime library, control-flow guard, ASLR with
# high-entropy addresses, DEP, 1 MiB stack reserve with 4 KiB commit, no symbols, no time stamp,
# 4096-byte file alignment so that Wine maps the payload instead of reading it whole, and a PE
# checksum. Link-time optimisation over all stages takes 832 bytes of code and 744 of read-only
# data (unwind and guard tables) off the image. Identical-code folding (--icf=all) folds nothing
# more, so it is not used.
set(BOOTSTRAP_IMAGE_LINK_OPTIONS
  -nostdlib
  -flto
  -Wl,--entry,BootstrapperEntry
  -Wl,--subsystem,windows:6.0
  -Wl,--guard-cf
  -Wl,--dynamicbase
  -Wl,--high-entropy-va
  -Wl,--nxcompat
  -Wl,--no-insert-timestamp
  -Wl,--file-alignment=4096
  -Wl,--gc-sections
  # At 4096-byte alignment every section costs whole pages: the unwind table shares the page of
  # the read-only data instead of taking one of its own.
  -Wl,--Xlink=-merge:.pdata=.rdata
  # A correct PE checksum, which sorrel-bootstrap's pack writes too, so both give the same bytes.
  -Wl,--Xlink=-release
  "SHELL:-Xlinker --stack -Xlinker 0x100000,0x1000"
  -s
  CACHE INTERNAL "Link options of a shipped image")
set(BOOTSTRAP_LIBGCC ${BOOTSTRAP_GCC_DIR}/libgcc.a CACHE INTERNAL "The compiler's helper library")

# bootstrap_add_executable(NAME target [OUTPUT_NAME name] [RESOURCE_SCRIPTS x.rc ...]
#                          [RESOURCE_DEPENDS files...] [COMMON_RESOURCES object])
# A bootstrapper executable: the stages, the image support, the common resources (manifest, icon,
# version block) and the given resource scripts (the payload). COMMON_RESOURCES names an object
# that holds a branded manifest, icon and version block in place of the bootstrapper's own; it
# takes their place on the link line, so the resource section is laid out the same.
function(bootstrap_add_executable)
  cmake_parse_arguments(ARG "" "NAME;OUTPUT_NAME;COMMON_RESOURCES"
                        "RESOURCE_SCRIPTS;RESOURCE_DEPENDS" ${ARGN})
  if(NOT ARG_COMMON_RESOURCES)
    set(ARG_COMMON_RESOURCES bootstrap_common_resources)
  endif()
  add_executable(${ARG_NAME} WIN32 ${ARG_RESOURCE_SCRIPTS})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${ARG_NAME} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  if(ARG_RESOURCE_DEPENDS)
    set_source_files_properties(${ARG_RESOURCE_SCRIPTS} TARGET_DIRECTORY ${ARG_NAME}
                                PROPERTIES OBJECT_DEPENDS "${ARG_RESOURCE_DEPENDS}")
  endif()
  # The short import libraries come before mingw-w64's, which bootstrap_core names, so that the
  # linker takes the system functions from them.
  add_dependencies(${ARG_NAME} bootstrap_short_import_libs)
  target_link_libraries(${ARG_NAME} PRIVATE bootstrap_image_support bootstrap_delay_load
                        ${ARG_COMMON_RESOURCES} bootstrap_core ${BOOTSTRAP_SHORT_IMPORT_LIBS}
                        ${BOOTSTRAP_LIBGCC})
  target_link_options(${ARG_NAME} PRIVATE ${BOOTSTRAP_IMAGE_LINK_OPTIONS})
  bootstrap_delay_load_shell32(${ARG_NAME})
endfunction()
