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

check_cxx_source_compiles("#include <iostream>
int main() { std::cout << 1; return 0; }" KELVORA_CXX_RUNTIME)
message(STATUS "kelvora: C library ${KELVORA_LIBC}, C++ runtime: ${KELVORA_CXX_RUNTIME}")

string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}-${KELVORA_LIBC}" KELVORA_SYSTEM)
