# Checks that a built image fits its size budget: fails, naming both figures, when the file is
# larger than BUDGET_BYTES.
#
# usage: cmake -DIMAGE=<image.exe> -DBUDGET_BYTES=<bytes> -P check_size.cmake
if(NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "${IMAGE} does not exist, so its size was not checked")
endif()
if(NOT BUDGET_BYTES MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no budget in bytes was given, so the size of ${IMAGE} was not checked")
endif()
file(SIZE "${IMAGE}" image_bytes)
get_filename_component(image_name "${IMAGE}" NAME)
if(image_bytes GREATER BUDGET_BYTES)
  math(EXPR over_bytes "${image_bytes} - ${BUDGET_BYTES}")
  message(FATAL_ERROR "${image_name} is ${image_bytes} bytes, ${over_bytes} past its budget of "
                      "${BUDGET_BYTES}; ./bench/image_size.sh shows each section's share")
endif()
message(STATUS "${image_name} is ${image_bytes} bytes, within its budget of ${BUDGET_BYTES}")
