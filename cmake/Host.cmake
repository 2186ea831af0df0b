# Host build: the library against the simulated board, the emulator, tools and tests.
# It also builds the firmware images, as a sub-build with the cross toolchain, so that
# the tests always run images of the same sources.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
add_compile_options(-Wall -Wextra)

option(HOST_SANITIZE "Build host code with AddressSanitizer and UBSan" OFF)
if(HOST_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

include(ExternalProject)
set(FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware)
ExternalProject_Add(firmware
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${FIRMWARE_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/Ia32PeiToolchain.cmake
               -DCMAKE_BUILD_TYPE=MinSizeRel
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${FIRMWARE_DIR}/PadArm.efi ${FIRMWARE_DIR}/StrapReader.efi
                     ${FIRMWARE_DIR}/TestModules/OperationSequence.efi
                     ${FIRMWARE_DIR}/TestModules/StoreWrapper.efi ${FIRMWARE_DIR}/TestModules/StoreRestorer.efi)
set(PADARM_IMAGE ${FIRMWARE_DIR}/PadArm.efi)
set(STRAPREADER_IMAGE ${FIRMWARE_DIR}/StrapReader.efi)
set(OPERATION_SEQUENCE_IMAGE ${FIRMWARE_DIR}/TestModules/OperationSequence.efi)  # test only
set(PEI_VOLUME ${FIRMWARE_DIR}/PeiModules.fv)  # with the modules' firmware files, by fwpack

add_subdirectory(SiliconAccess)
add_subdirectory(PadArm)
add_subdirectory(OemPkg/StrapReader)
add_subdirectory(Host)

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
add_subdirectory(Tests)
