# Host builds inside a cross build, made with the host's compiler by
# ExternalProject, beside the target's binaries:
#
# kelvora_host_build(harness TESTS)  the end-to-end suite for a target
#   without a C++ standard library (musl): tests/ with KELVORA_HARNESS_FOR,
#   whose fixture runs this build's programs, stand-in and preload layer
#   under this build's emulator, beside a host switchsim; ctest in this
#   build runs its tests.
# kelvora_host_build(host)  the host's switchsim, portctl, vlanctl and preload layer,
#   which the cross-architecture check sets against the target's.
#
# Both sides map one state file, whose layout is the same on every target.
include(ExternalProject)

function(kelvora_host_build name)
  cmake_parse_arguments(H "TESTS" "" "" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/${name})
  if(H_TESTS)
    set(args -DKELVORA_HARNESS_FOR=${CMAKE_BINARY_DIR}
             "-DKELVORA_HARNESS_EMULATOR=${KELVORA_EMULATOR}"
             -DKELVORA_HARNESS_LIBC=${KELVORA_LIBC})
    set(build ${CMAKE_COMMAND} --build ${dir})
  else()
    set(args -DKELVORA_TESTS=OFF)
    set(build ${CMAKE_COMMAND} --build ${dir} --target switchsim switchsim_preload portctl vlanctl)
  endif()
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo ${args}
    BUILD_COMMAND ${build}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  # The host side runs what this build makes.
  add_dependencies(${name} kelvoractl vlanctl portctl filterctl vtss_switch switchsim_preload)
  if(H_TESTS)
    add_dependencies(${name} preload_probe)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake "subdirs(\"${dir}\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
                 ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake)
  endif()
endfunction()
