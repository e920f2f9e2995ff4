# Install rules and the release archive.
#
# Two components:
#   tools      the four programs (sbin: they configure the switch, so their
#              pages are in section 8), their man pages and bash completion.
#              This is what goes into a switch image.  It never holds the
#              stand-in libvtss_switch.so: on a switch the maker's library is
#              the one the programs must load.
#   switchsim  the simulated switch for development hosts: the command, the
#              stand-in library and the preload layer, its man page.
#
# `cmake --install BUILD --component tools` installs one; `cpack` packs the
# components named in KELVORA_PACKAGE_COMPONENTS, one archive each.
include(GNUInstallDirs)

# Installing and packing take what the build made and never build it
# again: the packaging checks run cpack while the other tests run the
# build's programs, and a relink under them (after a source changed) makes
# those fail with "Permission denied" or a short file.  Build first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(kelvora_tools kelvoractl vlanctl portctl filterctl)
set(kelvora_completion_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# switchsim looks for its libraries in ../lib/switchsim/ beside its own
# executable, so this folder follows bin/, whatever the platform's libdir.
set(kelvora_switchsim_libdir lib/switchsim)

# bash-completion loads completions/<command> on first use.  One script
# serves every command: the tools get it once, as completions/kelvora, and
# a symbolic link to it under each tool's name (flash is scarce on a
# switch); file(INSTALL) keeps the links as links.
set(kelvora_completion_links ${CMAKE_BINARY_DIR}/completion-links)
file(MAKE_DIRECTORY ${kelvora_completion_links})
install(FILES ${PROJECT_SOURCE_DIR}/completion/kelvora.bash
        DESTINATION ${kelvora_completion_dir} RENAME kelvora COMPONENT tools)
foreach(tool ${kelvora_tools})
  install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${tool}.8
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT tools)
  file(CREATE_LINK kelvora ${kelvora_completion_links}/${tool} SYMBOLIC)
  install(FILES ${kelvora_completion_links}/${tool}
          DESTINATION ${kelvora_completion_dir} COMPONENT tools)
endforeach()

# The recorder goes with the tools, into the image: preloaded in front of
# one of them on the switch (LD_PRELOAD=/usr/lib/libkelvora-record.so), it
# records the run.  Loaded by path, never linked against: no namelink.
install(TARGETS kelvora_record LIBRARY DESTINATION lib COMPONENT tools NAMELINK_SKIP)

# The simulator for a development host: where its command is built (not
# against the maker's library, not on a target without a C++ runtime).
if(TARGET switchsim)
  install(TARGETS switchsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT switchsim)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/switchsim.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT switchsim)
  # Its own copy: the simulator is installed without the tools too.
  install(FILES ${PROJECT_SOURCE_DIR}/completion/kelvora.bash
          DESTINATION ${kelvora_completion_dir} RENAME switchsim COMPONENT switchsim)
  # No namelink: nothing links against these, they are loaded by name.
  install(TARGETS vtss_switch switchsim_preload LIBRARY DESTINATION ${kelvora_switchsim_libdir}
          COMPONENT switchsim NAMELINK_SKIP)
endif()

# ---- release archive -------------------------------------------------------
# A cross build packs the tools only: the simulator is for development hosts.
if(CMAKE_CROSSCOMPILING)
  set(kelvora_default_components tools)
else()
  set(kelvora_default_components tools switchsim)
endif()
set(KELVORA_PACKAGE_COMPONENTS "${kelvora_default_components}" CACHE STRING
    "Install components that cpack packs, one archive each")

# The archive says what it runs on (KELVORA_SYSTEM, cmake/target.cmake).

set(CPACK_PACKAGE_NAME kelvora)
set(CPACK_PACKAGE_VENDOR kelvora)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PoE switch management tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME ${KELVORA_SYSTEM})
set(CPACK_GENERATOR TGZ)
set(CPACK_SOURCE_GENERATOR "")
# The archive unpacks straight onto a root file system:
#   tar -C <rootfs> -xzf kelvora-<version>-linux-mipsel-<libc>-tools.tar.gz
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${KELVORA_PACKAGE_COMPONENTS})
include(CPack)

cpack_add_component(tools DISPLAY_NAME "Switch tools"
  DESCRIPTION "kelvoractl, vlanctl, portctl, filterctl, their man pages and completion, the recorder")
cpack_add_component(switchsim DISPLAY_NAME "Simulated switch"
  DESCRIPTION "switchsim, the stand-in libvtss_switch.so and the preload layer")
