# The Sorrel installer bootstrapper's release kit, for a vendor's CMake project:
#
#   find_package(SorrelBootstrap CONFIG REQUIRED)
#   bootstrap_add_installer(NAME product_installer ARCHIVE product.7z SETUP SETUP.EX_ ...)
#
# bootstrap_add_installer() takes the same arguments as in the bootstrapper's own tree, checks
# the payload by the same rules, and packs it onto the kit's prebuilt bare image with
# sorrel-bootstrap: no compiler and no cross tool chain are needed, only Python 3.9 or later
# (and osslsigncode to sign).
get_filename_component(_sorrel_bootstrap_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(BOOTSTRAP_BARE_IMAGE "${_sorrel_bootstrap_prefix}/share/sorrel-bootstrap/bootstrapper-bare.exe"
    CACHE INTERNAL "The kit's bare bootstrapper image")
set(BOOTSTRAP_TOOL "${_sorrel_bootstrap_prefix}/bin/sorrel-bootstrap" CACHE INTERNAL
    "The kit's sorrel-bootstrap tool, which packs and signs")
include("${CMAKE_CURRENT_LIST_DIR}/BootstrapPayload.cmake")
