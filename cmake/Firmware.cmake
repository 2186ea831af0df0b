# The PEI modules as PE32 images that run in place from boot flash.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# Freestanding: no runtime helpers of any kind (no exceptions, RTTI, stack cookies,
# stack probes, guard variables), no SSE/MMX, every function and datum in its own
# section so that the linker can drop what is not referenced.
set(CMAKE_CXX_FLAGS "--target=i686-pc-windows-msvc -Os -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables \
-fno-stack-protector -mno-stack-arg-probe -fno-threadsafe-statics -fno-builtin \
-march=i586 -mno-sse -mno-mmx -ffunction-sections -fdata-sections -Wall -Wextra -Werror")
set(CMAKE_CXX_FLAGS_RELEASE "")
set(CMAKE_CXX_FLAGS_DEBUG "")

# Base 0, as flash layout tools expect; they rebase through the relocations.
set(PEI_LINK_FLAGS
    /nologo /subsystem:efi_boot_service_driver /entry:_ModuleEntryPoint /nodefaultlib
    /align:32 /filealign:32 /base:0 /dll /fixed:no /dynamicbase /Brepro /opt:ref /opt:icf
    /merge:.rdata=.text /ignore:longsections)
list(JOIN PEI_LINK_FLAGS " " PEI_LINK_FLAGS_STRING)
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> ${PEI_LINK_FLAGS_STRING} <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_subdirectory(SiliconAccess)

function(add_pei_module Name)
  add_executable(${Name} ${ARGN})
  set_target_properties(${Name} PROPERTIES SUFFIX ".efi")
  target_link_libraries(${Name} PRIVATE SiliconAccess PlatformPrimitivesIa32)
endfunction()

add_pei_module(PadArm PadArm/PadArm.cpp)
add_pei_module(StrapReader OemPkg/StrapReader/StrapReader.cpp)
target_include_directories(PadArm PRIVATE PadArm)
target_include_directories(StrapReader PRIVATE OemPkg/StrapReader)
