# A CPack post-build script: each archive CPack made is rewritten by reproducible_archive.py
# (fixed times, owners and order), so the same build gives the same archive from run to run.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    execute_process(
      COMMAND "${CPACK_BOOTSTRAP_PYTHON}"
              "${CPACK_BOOTSTRAP_SOURCE_DIR}/cmake/reproducible_archive.py" "${package}"
              "${CPACK_BOOTSTRAP_ARCHIVE_TIME}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
