# The shipped image `bootstrapper`, with the payload named by the BOOTSTRAP_* cache variables,
# or, when neither file is named, with the demo payload built from resources/demo. The names,
# types, previous-version text and product key follow the rules of bootstrap_add_installer() (an
# empty name or type means its default; an empty previous-version text or product key means
# none).
set(BOOTSTRAP_ARCHIVE "" CACHE FILEPATH "Archive file of the shipped bootstrapper; empty: the demo archive")
set(BOOTSTRAP_ARCHIVE_NAME "${BOOTSTRAP_DEFAULT_ARCHIVE_NAME}" CACHE STRING "Resource name of the archive")
set(BOOTSTRAP_ARCHIVE_TYPE "${BOOTSTRAP_DEFAULT_ARCHIVE_TYPE}" CACHE STRING
    "Resource type of the archive: one of ${BOOTSTRAP_PAYLOAD_TYPES}")
set(BOOTSTRAP_SETUP "" CACHE FILEPATH "Setup file of the shipped bootstrapper; empty: the demo setup")
set(BOOTSTRAP_SETUP_NAME "${BOOTSTRAP_DEFAULT_SETUP_NAME}" CACHE STRING "Resource name of the setup")
set(BOOTSTRAP_SETUP_TYPE "${BOOTSTRAP_DEFAULT_SETUP_TYPE}" CACHE STRING
    "Resource type of the setup: one of ${BOOTSTRAP_PAYLOAD_TYPES}")
set(BOOTSTRAP_PREVIOUS_VERSION "" CACHE STRING "Previous-version text to embed; empty: none")
set(BOOTSTRAP_PRODUCT_KEY "" CACHE STRING
    "Key of the previous version's setup for a patch payload; empty: Software\\Larkspur")
set(BOOTSTRAP_PRODUCT_ICON "" CACHE FILEPATH
    "Icon file of the shipped bootstrapper; empty: its own")
set(BOOTSTRAP_VERSION_INFO "" CACHE FILEPATH
    "Version block of the shipped bootstrapper as a JSON file; empty: its own")
set_property(CACHE BOOTSTRAP_ARCHIVE_TYPE PROPERTY STRINGS ${BOOTSTRAP_PAYLOAD_TYPES})
set_property(CACHE BOOTSTRAP_SETUP_TYPE PROPERTY STRINGS ${BOOTSTRAP_PAYLOAD_TYPES})

set(shipped_payload_arguments)
if(BOOTSTRAP_ARCHIVE STREQUAL "" AND BOOTSTRAP_SETUP STREQUAL "")
  if(NOT BOOTSTRAP_SETUP_TYPE STREQUAL "BL")
    message(FATAL_ERROR "The demo payload's setup is a cabinet: BOOTSTRAP_SETUP_TYPE must be BL "
                        "unless BOOTSTRAP_ARCHIVE and BOOTSTRAP_SETUP name a payload of your own")
  endif()
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../resources/demo ${CMAKE_CURRENT_BINARY_DIR}/resources/demo)
  list(APPEND shipped_payload_arguments ARCHIVE ${BOOTSTRAP_DEMO_ARCHIVE}
       SETUP ${BOOTSTRAP_DEMO_SETUP_CABINET} DEPENDS bootstrap_demo_payload)
elseif(BOOTSTRAP_ARCHIVE STREQUAL "" OR BOOTSTRAP_SETUP STREQUAL "")
  message(FATAL_ERROR "Name both BOOTSTRAP_ARCHIVE and BOOTSTRAP_SETUP, or neither for the demo "
                      "payload")
else()
  list(APPEND shipped_payload_arguments ARCHIVE ${BOOTSTRAP_ARCHIVE} SETUP ${BOOTSTRAP_SETUP})
endif()
# Texts pass unchanged: an escaped ';' stays inside its argument and reaches the checker.
foreach(text ARCHIVE_NAME ARCHIVE_TYPE SETUP_NAME SETUP_TYPE PREVIOUS_VERSION PRODUCT_KEY)
  if(NOT BOOTSTRAP_${text} STREQUAL "")
    string(REPLACE ";" "\\;" escaped "${BOOTSTRAP_${text}}")
    list(APPEND shipped_payload_arguments ${text} "${escaped}")
  endif()
endforeach()
if(NOT BOOTSTRAP_PRODUCT_ICON STREQUAL "")
  list(APPEND shipped_payload_arguments ICON "${BOOTSTRAP_PRODUCT_ICON}")
endif()
if(NOT BOOTSTRAP_VERSION_INFO STREQUAL "")
  list(APPEND shipped_payload_arguments VERSION_INFO "${BOOTSTRAP_VERSION_INFO}")
endif()
bootstrap_add_installer(NAME bootstrapper OUTPUT_NAME ${BOOTSTRAP_OUTPUT_NAME}
                        ${shipped_payload_arguments})
