# Builds the firmware images a second time, in another build directory, and fails unless
# every image is byte-identical to the one the host build made: a review compares builds,
# and nothing of the build's path, time or order may reach the flash.
#
#   cmake -DSOURCE_DIR=... -DREFERENCE_DIR=... -DWORK_DIR=... -DIMAGES=A.efi,B.efi -P CheckReproducible.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G Ninja
          "-DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/Ia32PeiToolchain.cmake" -DCMAKE_BUILD_TYPE=Release
  RESULT_VARIABLE Configured OUTPUT_QUIET)
if(NOT Configured EQUAL 0)
  message(FATAL_ERROR "configuring the second firmware build failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}" RESULT_VARIABLE Built OUTPUT_QUIET ERROR_QUIET)
if(NOT Built EQUAL 0)
  message(FATAL_ERROR "the second firmware build failed")
endif()
string(REPLACE "," ";" IMAGES "${IMAGES}")
foreach(Image IN LISTS IMAGES)
  file(SHA256 "${REFERENCE_DIR}/${Image}" Reference)
  file(SHA256 "${WORK_DIR}/${Image}" Again)
  if(NOT Reference STREQUAL Again)
    message(FATAL_ERROR "${Image} differs between two builds of the same sources")
  endif()
  message(STATUS "${Image}: identical (${Reference})")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
