# The payload selection tests, and the resource modules that carry their payload layouts.
# Included from the unpack folder's CMakeLists.txt, so paths are relative to unpack/.

set(payload_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/payload_fixtures)
file(MAKE_DIRECTORY ${payload_fixture_dir})

# The cabinet-compressed setup: one MSZIP-compressed file named setup.exe, with a fixed time.
add_custom_command(
  OUTPUT ${payload_fixture_dir}/payload_setup.cab
  COMMAND ${BOOTSTRAP_PAYLOAD_PYTHON} ${BOOTSTRAP_PAYLOAD_MAKER} cabinet ${BOOTSTRAP_GCAB}
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/payload_cabinet_setup.txt
          ${payload_fixture_dir}/payload_setup.cab
  DEPENDS ${BOOTSTRAP_PAYLOAD_MAKER} ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/payload_cabinet_setup.txt
  VERBATIM)

# Archive names of 259 and 260 units: "SORREL" and a run of letters.
foreach(name_units 259 260)
  math(EXPR padding_units "${name_units} - 6")
  string(REPEAT "A" ${padding_units} padding)
  set(long_name "SORREL${padding}")
  configure_file(tests/fixtures/payload_long_name.rc.in
                 ${payload_fixture_dir}/payload_name_${name_units}.rc @ONLY)
endforeach()

# The broken cabinet's layout is shared with the run log's tests (testing/fixtures/).
set(payload_modules)
foreach(layout carried short_cabinet plain_setup patch_setup two_archives_one_type
               two_archives_two_types two_setups_two_types readme_before_archive
               xsorrel_after_archive readme_in_later_type integer_id empty_resource none
               archive_alone broken_cabinet)
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/payload_${layout}.rc)
  if(layout STREQUAL "broken_cabinet")
    set(script ${PROJECT_SOURCE_DIR}/testing/fixtures/payload_${layout}.rc)
  endif()
  list(APPEND payload_modules payload_${layout})
  bootstrap_add_resource_module(NAME payload_${layout} SOURCES ${script}
                                DEPENDS ${payload_fixture_dir}/payload_setup.cab)
  target_include_directories(payload_${layout} PRIVATE ${payload_fixture_dir})
endforeach()
foreach(name_units 259 260)
  list(APPEND payload_modules payload_name_${name_units})
  bootstrap_add_resource_module(NAME payload_name_${name_units}
                                SOURCES ${payload_fixture_dir}/payload_name_${name_units}.rc)
endforeach()
bootstrap_add_resource_module(NAME resource_enumeration
                              SOURCES tests/fixtures/resource_enumeration.rc)

bootstrap_add_test(NAME payload_test SOURCES tests/payload_test.cpp
                   DEPENDS ${payload_modules} resource_enumeration)
