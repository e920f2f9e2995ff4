# Cross build for the switch's processor against musl instead of glibc: the
# stand-in for the switch's own small C library, to show that the programs
# need nothing that only glibc has.  Debian's musl-dev:mipsel brings the C
# library and a specs file for the glibc cross compiler; Debian has no C++
# standard library for musl, so only what needs libc alone is built here
# (the programs, the stand-in, the preload layer), and the tests drive them
# from a host harness (tests/harness.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(KELVORA_LIBC musl)

set(kelvora_musl_specs /usr/lib/mipsel-linux-musl/musl-gcc.specs)
if(NOT EXISTS ${kelvora_musl_specs})
  message(FATAL_ERROR "${kelvora_musl_specs} not found: install musl-dev:mipsel (sh scripts/deps.sh)")
endif()
# The specs replace the compiler's include path by musl's, which drops the
# C++ headers; they come back from the cross toolchain's libstdc++ (only
# its headers are used: the programs are built without the C++ runtime).
# Those headers test the glibc version with __GLIBC_PREREQ, which musl does
# not define: no glibc, so no version of it.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
  OUTPUT_VARIABLE kelvora_gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
set(kelvora_cxx_include /usr/mipsel-linux-gnu/include/c++/${kelvora_gcc_version})
# CMake's check of the C++ compiler links a program with the C++ runtime,
# which musl lacks; the compiler itself works for everything built here.
set(CMAKE_CXX_COMPILER_WORKS TRUE)
# The specs leave out the Linux kernel's headers (<linux/filter.h>, ...),
# which musl takes from the kernel as glibc does: the cross toolchain's
# copy, alone, after musl's own headers.
set(kelvora_kernel_include ${CMAKE_BINARY_DIR}/kernel-include)
file(MAKE_DIRECTORY ${kelvora_kernel_include})
foreach(dir linux asm asm-generic)
  file(CREATE_LINK /usr/mipsel-linux-gnu/include/${dir} ${kelvora_kernel_include}/${dir} SYMBOLIC)
endforeach()
set(CMAKE_C_FLAGS_INIT "-specs=${kelvora_musl_specs} -idirafter ${kelvora_kernel_include}")
set(CMAKE_CXX_FLAGS_INIT "-specs=${kelvora_musl_specs} -idirafter ${kelvora_kernel_include} -isystem ${kelvora_cxx_include} -isystem ${kelvora_cxx_include}/mipsel-linux-gnu '-D__GLIBC_PREREQ(major,minor)=0'")

# Nothing of glibc's mipsel multiarch folders may be found for this build.
set(CMAKE_FIND_ROOT_PATH /usr/lib/mipsel-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The programs name musl's loader, /lib/ld-musl-mipsel.so.1, which
# musl:mipsel installs in the host's own root.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -L /)
set(KELVORA_LOADER_ROOT /)
