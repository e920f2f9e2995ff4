# Cross build for the switch's processor against uClibc-ng, the C library
# the switch itself runs.  Debian has no uClibc for mipsel, only its source
# (uclibc-source): it is built once per build folder with the glibc cross
# compiler (cmake/uclibc-ng.cmake, the options in cmake/uclibc-ng.config),
# and the same compiler then builds against it through a specs file, as
# for musl.  There is no C++ standard library for it either, so only what
# needs libc alone is built here (the programs, the stand-in, the preload
# layer), and the tests drive them from a host harness (tests/harness.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(KELVORA_LIBC uclibc)

# KELVORA_UCLIBC_DIR (default: uclibc-ng in the build folder) holds the
# built C library; another build may name one already built, which is then
# used as it is when it was built from the same sources and options.  The
# test projects of CMake's compiler checks run this file again in folders
# of their own: they take the main build's.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELVORA_UCLIBC_DIR KELVORA_UCLIBC_SYSROOT)
if(NOT KELVORA_UCLIBC_SYSROOT)
  if(NOT KELVORA_UCLIBC_DIR)
    set(KELVORA_UCLIBC_DIR ${CMAKE_BINARY_DIR}/uclibc-ng)
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/uclibc-ng.cmake)
  kelvora_uclibc_root(KELVORA_UCLIBC_SYSROOT /usr/src/uClibc-ng-1.0.35.tar.xz
    ${CMAKE_CURRENT_LIST_DIR}/uclibc-ng.config mipsel-linux-gnu- /usr/mipsel-linux-gnu/include
    ${KELVORA_UCLIBC_DIR})
endif()
set(kelvora_sysroot ${KELVORA_UCLIBC_SYSROOT})
# The root the programs' loader, /lib/ld-uClibc.so.0, is found in.
set(KELVORA_LOADER_ROOT ${kelvora_sysroot})

# uClibc-ng takes the Linux kernel's headers from the cross toolchain, as
# glibc does, but does not install them: they come after its own, alone.
set(kelvora_kernel_include ${KELVORA_UCLIBC_DIR}/kernel-include)
if(NOT EXISTS ${kelvora_kernel_include}/linux)
  file(MAKE_DIRECTORY ${kelvora_kernel_include})
  foreach(dir linux asm asm-generic)
    file(CREATE_LINK /usr/mipsel-linux-gnu/include/${dir} ${kelvora_kernel_include}/${dir} SYMBOLIC)
  endforeach()
endif()
# The compiler's own startup pieces (crtbeginS.o, libgcc) stay; the C
# library's headers, startup files, libraries and loader are uClibc-ng's.
# The linker takes the installed root as its sysroot, since uClibc-ng's
# libc.so is a script that names /lib/libc.so.0 and /usr/lib/*.a.
set(kelvora_specs ${KELVORA_UCLIBC_DIR}/uclibc-gcc.specs)
set(s ${kelvora_sysroot})
file(WRITE ${kelvora_specs}.new "%rename cpp_options old_cpp_options

*cpp_options:
-nostdinc -isystem ${s}/usr/include -isystem ${kelvora_kernel_include} -isystem include%s %(old_cpp_options)

*cc1:
%(cc1_cpu) -nostdinc -isystem ${s}/usr/include -isystem ${kelvora_kernel_include} -isystem include%s

*link_libgcc:
-L${s}/usr/lib -L${s}/lib -L .%s

*libgcc:
libgcc.a%s

*startfile:
%{!shared: ${s}/usr/lib/Scrt1.o} ${s}/usr/lib/crti.o crtbeginS.o%s

*endfile:
crtendS.o%s ${s}/usr/lib/crtn.o

*link:
--sysroot=${s} -dynamic-linker /lib/ld-uClibc.so.0 -nostdlib %{shared:-shared} %{static:-static} %{rdynamic:-export-dynamic}
")
file(COPY_FILE ${kelvora_specs}.new ${kelvora_specs} ONLY_IF_DIFFERENT)
unset(s)

# The C++ headers are the cross toolchain's libstdc++ ones (only headers:
# the programs are built without the C++ runtime).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
  OUTPUT_VARIABLE kelvora_gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
set(kelvora_cxx_include /usr/mipsel-linux-gnu/include/c++/${kelvora_gcc_version})
# CMake's check of the C++ compiler links a program with the C++ runtime,
# which uClibc-ng lacks; the compiler itself works for everything built here.
set(CMAKE_CXX_COMPILER_WORKS TRUE)
set(CMAKE_C_FLAGS_INIT "-specs=${kelvora_specs}")
set(CMAKE_CXX_FLAGS_INIT "-specs=${kelvora_specs} -isystem ${kelvora_cxx_include} -isystem ${kelvora_cxx_include}/mipsel-linux-gnu")

set(CMAKE_FIND_ROOT_PATH ${kelvora_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -L ${kelvora_sysroot})
