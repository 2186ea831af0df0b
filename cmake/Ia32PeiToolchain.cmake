# Cross toolchain for the PEI modules: freestanding IA32 code in PE32 images, built with
# clang and linked with lld-link.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)
set(CMAKE_LINKER lld-link-14)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Switches the top-level CMakeLists.txt to the firmware build (cmake/Firmware.cmake):
# PEI module images, no host code.
set(PEI_FIRMWARE_BUILD ON)
