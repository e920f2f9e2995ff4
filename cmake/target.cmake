# What the target's toolchain offers, which decides what can be built for
# it and how its release archive is named.
#
# KELVORA_LIBC          the C library the programs are built against: glibc,
#                       uclibc (both detected from their headers), or what a
#                       toolchain file says (musl defines no macro of its own)
# KELVORA_CXX_RUNTIME   the target has a C++ standard library: only then can
#                       the switchsim command and the tests be built for it
# KELVORA_SYSTEM        what the programs run on, which names the release
#                       archive: linux-mipsel-glibc, linux-mipsel-musl, ...,
#                       since a program built against one C library does not
#                       start on another
include(CheckCSourceCompiles)
include(CheckCXXSourceCompiles)

if(NOT KELVORA_LIBC)
  check_c_source_compiles("#include <features.h>
#ifndef __UCLIBC__
#error not uClibc
#endif
int main(void) { return 0; }" KELVORA_HAVE_UCLIBC)
  check_c_source_compiles("#include <features.h>
#ifndef __GLIBC__
#error not glibc
#endif
int main(void) { return 0; }" KELVORA_HAVE_GLIBC)
  # uClibc also defines __GLIBC__, so it is asked first.
  if(KELVORA_HAVE_UCLIBC)
    set(KELVORA_LIBC uclibc)
  elseif(KELVORA_HAVE_GLIBC)
    set(KELVORA_LIBC glibc)
  else()
    set(KELVORA_LIBC libc)
  endif()
endif()
set(KELVORA_LIBC ${KELVORA_LIBC} CACHE STRING "C library of the target (names the release archive)")
# The root in which an emulator finds the target's loader (qemu-user's -L),
# as the toolchain file names it; the scripts that run target programs
# read it from the cache.
if(CMAKE_CROSSCOMPILING)
  set(KELVORA_LOADER_ROOT "${KELVORA_LOADER_ROOT}" CACHE PATH "Root of the target's loader for qemu-user -L")
endif()

check_cxx_source_compiles("#include <iostream>
int main() { std::cout << 1; return 0; }" KELVORA_CXX_RUNTIME)
message(STATUS "kelvora: C library ${KELVORA_LIBC}, C++ runtime: ${KELVORA_CXX_RUNTIME}")

string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}-${KELVORA_LIBC}" KELVORA_SYSTEM)

# libstdc++'s headers, configured for glibc, bring C library functions into
# std:: by name (<cstdlib>: quick_exit, at_quick_exit; <cstdio>: tmpnam),
# and a smaller C library may not declare them (uClibc-ng: neither the
# first two nor, without its SUSv4 legacy option, tmpnam).  Nothing here
# calls them: each one the C library lacks is declared, with no definition,
# in a header put in front of every C++ source, so a call would still fail
# to link.
include(CheckSymbolExists)
check_symbol_exists(quick_exit stdlib.h KELVORA_HAVE_QUICK_EXIT)
check_symbol_exists(at_quick_exit stdlib.h KELVORA_HAVE_AT_QUICK_EXIT)
check_symbol_exists(tmpnam stdio.h KELVORA_HAVE_TMPNAM)
if(NOT (KELVORA_HAVE_QUICK_EXIT AND KELVORA_HAVE_AT_QUICK_EXIT AND KELVORA_HAVE_TMPNAM))
  set(kelvora_libc_names ${CMAKE_BINARY_DIR}/kelvora-libc-names.h)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/libc-names.h.in ${kelvora_libc_names})
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-include${kelvora_libc_names}>")
endif()
