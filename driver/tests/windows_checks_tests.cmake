# The checks only Windows can show, in a program of their own that the Windows test suite
# carries (each skips under Wine with its reason), and one check whose expectation differs by
# platform. Included from driver/CMakeLists.txt after end_to_end_tests.cmake, whose archive and
# support library they use, with the children and the planted library of testing/; paths are
# relative to driver/.
#
# The images (built beside the test program):
#   windows_check_cabinet_bootstrapper      archive under "B7", setup: gated_child in a
#                                           cabinet, so that a run loads cabinet.dll
#   windows_check_large_bootstrapper        a 100 MiB archive under "B7", setup under "BN":
#                                           gated_child
#   windows_check_short_names_bootstrapper  archive "SORREL.A" under "B7", setup "SETUP.X"
#                                           under "BN": recording_child, so that both fit
#                                           behind a work directory in a deep folder
#   windows_check_short_cabinet_bootstrapper  archive "SORREL" under "BN", setup "SETUP" under
#                                           "BL": recording_child in a cabinet, expanded to
#                                           setup.exe, for the same
#   windows_check_administrator_bootstrapper  setup under "BN": administrator_child, whose
#                                           manifest asks for administrator rights

set(windows_checks_payload_dir ${CMAKE_CURRENT_BINARY_DIR}/windows_checks_payload)
set(windows_checks_gated_cabinet ${windows_checks_payload_dir}/gated_setup.cab)
set(windows_checks_large_archive ${windows_checks_payload_dir}/large_archive.7z)
add_custom_command(
  OUTPUT ${windows_checks_gated_cabinet}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${windows_checks_payload_dir}
  COMMAND ${BOOTSTRAP_PAYLOAD_PYTHON} ${BOOTSTRAP_PAYLOAD_MAKER} cabinet ${BOOTSTRAP_GCAB}
          $<TARGET_FILE:gated_child> ${windows_checks_gated_cabinet}
  DEPENDS ${BOOTSTRAP_PAYLOAD_MAKER} gated_child
  VERBATIM)
# 100 MiB of one repeated MiB: what matters is that every page passes through the mapped image,
# and the suite's zip stays small.
add_custom_command(
  OUTPUT ${windows_checks_large_archive}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${windows_checks_payload_dir}
  COMMAND ${BOOTSTRAP_PAYLOAD_PYTHON} -c
          "import sys; block = bytes(range(256)) * 4096; f = open(sys.argv[1], 'wb'); [f.write(block) for _ in range(100)]; f.close()"
          ${windows_checks_large_archive}
  VERBATIM)

bootstrap_add_installer(NAME windows_check_cabinet_bootstrapper
  ARCHIVE ${e2e_archive} SETUP ${windows_checks_gated_cabinet})
bootstrap_add_installer(NAME windows_check_large_bootstrapper
  ARCHIVE ${windows_checks_large_archive}
  SETUP $<TARGET_FILE:gated_child> SETUP_TYPE BN
  DEPENDS gated_child)
bootstrap_add_installer(NAME windows_check_short_names_bootstrapper
  ARCHIVE ${e2e_archive} ARCHIVE_NAME SORREL.A
  SETUP $<TARGET_FILE:recording_child> SETUP_NAME SETUP.X SETUP_TYPE BN
  DEPENDS recording_child)

bootstrap_add_installer(NAME windows_check_short_cabinet_bootstrapper
  ARCHIVE ${e2e_archive} ARCHIVE_NAME SORREL ARCHIVE_TYPE BN
  SETUP ${e2e_setup_cabinet} SETUP_NAME SETUP)
bootstrap_add_installer(NAME windows_check_administrator_bootstrapper
  ARCHIVE ${e2e_archive}
  SETUP $<TARGET_FILE:administrator_child> SETUP_TYPE BN
  DEPENDS administrator_child)

# Runs whole bootstrappers, which read the product key that other test programs use too.
bootstrap_add_test(NAME windows_checks_tests NO_CORE PRODUCT_KEY
  SOURCES tests/windows_checks_test.cpp
  LIBS advapi32 psapi
  DEPENDS windows_check_cabinet_bootstrapper windows_check_large_bootstrapper
          windows_check_short_names_bootstrapper windows_check_short_cabinet_bootstrapper
          windows_check_administrator_bootstrapper gated_child recording_child
          planted_library path_mover)
