# The end-to-end suite for a target without a C++ standard library: a host
# build of the tests (tests/ with KELVORA_HARNESS_FOR) whose fixture runs
# this build's programs, stand-in and preload layer under this build's
# emulator, beside a host switchsim; both sides map one state file, whose
# layout is the same on every target.  ctest in this build runs its tests.
include(ExternalProject)
ExternalProject_Add(harness
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/harness
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DKELVORA_HARNESS_FOR=${CMAKE_BINARY_DIR}
             "-DKELVORA_HARNESS_EMULATOR=${KELVORA_EMULATOR}"
             -DKELVORA_HARNESS_LIBC=${KELVORA_LIBC}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
# The harness runs what this build makes.
add_dependencies(harness kelvoractl vlanctl portctl filterctl vtss_switch switchsim_preload
                 preload_probe)

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/harness_tests.cmake
     "subdirs(\"${CMAKE_BINARY_DIR}/harness\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
             ${CMAKE_CURRENT_BINARY_DIR}/harness_tests.cmake)
