# Compile and link flags of the shipped programs, and the helper that
# declares one.  The simulator's command and the tests use ordinary C++.

# C++ that needs libc alone: what the programs are, and the parts of the
# simulator that are loaded into them (the stand-in library, the preload
# layer and the state code both link).  Link it PRIVATE: the flags are the
# target's own, never its users'.
add_library(kelvora_libc_only INTERFACE)
target_compile_options(kelvora_libc_only INTERFACE -fno-exceptions -fno-rtti -Wall -Wextra -Werror)

# What the programs add: no guards on local statics (one thread), a section
# per function for --gc-sections, and the stricter warnings.
set(KELVORA_PROGRAM_CXX_FLAGS
  -fno-threadsafe-statics -ffunction-sections -fdata-sections
  -Wshadow -Wcast-qual -Wwrite-strings)

option(KELVORA_STRIP "Strip the programs at link time (target release)" OFF)

set(KELVORA_SANITIZE "" CACHE STRING "Sanitizer list for -fsanitize= (asan preset)")
if(KELVORA_SANITIZE)
  add_compile_options(-fsanitize=${KELVORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KELVORA_SANITIZE})
endif()

# CMake names the C++ runtime (-lstdc++ -lm) on the link line of any target
# with C++ sources that another language's driver links.  The only such
# targets are the programs and the stand-in, which the C driver links
# precisely so that they carry no C++ runtime: never name it.  Targets
# linked by the C++ driver get their runtime from the driver itself.
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")
set(CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "")

# kelvora_program(NAME MAIN main.cpp UNITS a.cpp b.cpp)
# Builds NAME from MAIN plus a static library NAME_units of the pure units,
# which the unit tests link too.  The program is linked by the C driver and
# its link line names no C++ runtime (below), so a stray C++ runtime symbol
# is an undefined reference that fails the link; the build checks prove it.
function(kelvora_program name)
  cmake_parse_arguments(P "" "MAIN" "UNITS" ${ARGN})
  if(P_UNITS)
    add_library(${name}_units STATIC ${P_UNITS})
    target_link_libraries(${name}_units PRIVATE kelvora_libc_only)
    target_compile_options(${name}_units PRIVATE ${KELVORA_PROGRAM_CXX_FLAGS})
    target_include_directories(${name}_units PUBLIC ${PROJECT_SOURCE_DIR})
  endif()
  add_executable(${name} ${P_MAIN})
  target_link_libraries(${name} PRIVATE kelvora_libc_only)
  target_compile_options(${name} PRIVATE ${KELVORA_PROGRAM_CXX_FLAGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(P_UNITS)
    target_link_libraries(${name} PRIVATE ${name}_units)
  endif()
  target_link_libraries(${name} PRIVATE vtss_switch)
  target_link_options(${name} PRIVATE -Wl,--gc-sections)
  if(KELVORA_STRIP)
    target_link_options(${name} PRIVATE -s)
  endif()
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C
    BUILD_RPATH "$<TARGET_FILE_DIR:vtss_switch>")
  set_property(GLOBAL APPEND PROPERTY KELVORA_PROGRAMS ${name})
endfunction()
