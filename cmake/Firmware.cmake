# The PEI modules as PE32 images that run in place from boot flash.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# Freestanding: no runtime helpers of any kind (no exceptions, RTTI, stack cookies,
# stack probes, guard variables), no SSE/MMX.
#
# Flash space is the budget, so everything is built for size (-Oz) and as one LTO unit:
# the linker sees a whole module, inlines across the library, gives internal functions
# register arguments, and folds a module's constant requests into the library code so
# that paths a module never takes (StrapReader asks for no locks) drop out.
# -fno-jump-tables keeps switches as compare chains and bit tests instead of tables of
# 32-bit entries. Zero-initialised globals get real bytes: nothing clears memory for an
# image that runs in place. Every function and datum in its own section so that the
# linker can drop what is not referenced.
set(CMAKE_CXX_FLAGS "--target=i686-pc-windows-msvc -Oz -flto=full -ffreestanding -fno-exceptions -fno-rtti \
-fno-asynchronous-unwind-tables -fno-stack-protector -mno-stack-arg-probe -fno-threadsafe-statics -fno-builtin \
-fno-jump-tables -fno-zero-initialized-in-bss -march=i586 -mno-sse -mno-mmx -ffunction-sections -fdata-sections \
-Wall -Wextra -Werror")
# The image must not depend on the build type.
foreach(Config DEBUG RELEASE MINSIZEREL RELWITHDEBINFO)
  set(CMAKE_CXX_FLAGS_${Config} "")
endforeach()

# Base 0, as flash layout tools expect; they rebase through the relocations.
# Three sections: code with its constants (read-only), the detection caches (.data, the
# only writable bytes; the image runs from flash, where stores may not stick, which the
# code allows for) and .reloc. /timestamp:0 makes the file
# reproducible without the debug directory that /Brepro adds. The LTO code generator takes
# its own flag for zero-initialised data. /map writes each image's linker map beside it
# (PadArm.map), which boardsim reads to name the function at a fault.
set(PEI_LINK_FLAGS
    /nologo /subsystem:efi_boot_service_driver /entry:_ModuleEntryPoint /nodefaultlib
    /align:32 /filealign:32 /base:0 /dll /fixed:no /dynamicbase /timestamp:0 /opt:ref /opt:icf
    /merge:.rdata=.text
    /mllvm:-nozero-initialized-in-bss /ignore:longsections /map)
list(JOIN PEI_LINK_FLAGS " " PEI_LINK_FLAGS_STRING)
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> ${PEI_LINK_FLAGS_STRING} <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Header dependencies. CMake's Generic system knows no dependency flags for this
# compiler, so without these the objects record none and a header edit leaves stale
# images behind. clang writes a make-style depfile that ninja reads and keeps.
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_CXX_DEPFILE_FORMAT gcc)
set(CMAKE_CXX_DEPENDS_USE_COMPILER TRUE)

# add_pei_module(<Name> SOURCES <files>... [LIBRARIES <targets>...]
#                [SILICON_ACCESS <target>]): one PEI module, the image <Name>.efi in the
# firmware build folder (a test-only module's in TestModules/), on the IA32 binding and
# the silicon access library (SILICON_ACCESS names another build of it, for a test-only
# module). SOURCES hold the entry point _ModuleEntryPoint; LIBRARIES the module's worker.
function(add_pei_module Name)
  cmake_parse_arguments(PARSE_ARGV 1 Arg "" "SILICON_ACCESS" "SOURCES;LIBRARIES")
  if(NOT Arg_SOURCES OR Arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_pei_module(${Name} SOURCES <files>... [LIBRARIES <targets>...] [SILICON_ACCESS <target>])")
  endif()
  if(NOT Arg_SILICON_ACCESS)
    set(Arg_SILICON_ACCESS SiliconAccess)
  endif()
  add_executable(${Name} ${Arg_SOURCES})
  set_target_properties(${Name} PROPERTIES SUFFIX ".efi")
  target_link_libraries(${Name} PRIVATE ${Arg_LIBRARIES} ${Arg_SILICON_ACCESS} PlatformPrimitivesIa32)
endfunction()

add_subdirectory(SiliconAccess)
add_subdirectory(PadArm)
add_subdirectory(OemPkg/StrapReader)
# Test-only PEI modules: built like the shipped ones, into TestModules/, never shipped.
add_subdirectory(TestModules)
