# Checks of what a switch image and a development host get: the man pages
# render without warnings and document every option and keyword of the
# programs as built, the bash completion offers what it should, each
# install component holds exactly its files, and cpack makes the archive.
# Included by this folder's CMakeLists.txt.
set(kelvora_man ${PROJECT_SOURCE_DIR}/docs/man)
set(kelvora_checks ${CMAKE_CURRENT_LIST_DIR})
if(CMAKE_READELF)
  set(kelvora_readelf ${CMAKE_READELF})
else()
  set(kelvora_readelf readelf)
endif()
if(CMAKE_CROSSCOMPILING)
  set(kelvora_cross 1)
else()
  set(kelvora_cross 0)
endif()

# Sections every page has; the tools' pages also point to the simulator.
set(kelvora_sections NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" EXAMPLES "SEE ALSO")

# kelvora_man_check(PAGE OPTION_SECTION SOURCES... WORDS FILE:TABLE:SECTION...)
function(kelvora_man_check page option_section)
  cmake_parse_arguments(M "" "" "SOURCES;WORDS;SECTIONS" ${ARGN})
  get_filename_component(name ${page} NAME)
  add_test(NAME check.man_render.${name}
    COMMAND sh ${kelvora_checks}/man_render.sh ${kelvora_man}/${page}
            ${kelvora_sections} ${M_SECTIONS})
  set(sources)
  foreach(src ${M_SOURCES})
    list(APPEND sources ${PROJECT_SOURCE_DIR}/${src})
  endforeach()
  set(words)
  foreach(spec ${M_WORDS})
    list(APPEND words ${PROJECT_SOURCE_DIR}/${spec})
  endforeach()
  add_test(NAME check.man_options.${name}
    COMMAND sh ${kelvora_checks}/man_options.sh ${kelvora_man}/${page} ${option_section}
            ${sources} -- ${words})
  set_tests_properties(check.man_render.${name} check.man_options.${name}
    PROPERTIES LABELS "check;docs")
endfunction()

kelvora_man_check(kelvoractl.8 OPTIONS SECTIONS OPTIONS ARGUMENTS SIMULATION
  SOURCES kelvoractl/main.cpp
  WORDS kelvoractl/bitstring.cpp:kWords:ARGUMENTS)
kelvora_man_check(vlanctl.8 OPTIONS SECTIONS OPTIONS KEYWORDS SIMULATION
  SOURCES vlanctl/main.cpp
  WORDS vlanctl/port_vlan.cpp:kModeWords:KEYWORDS)
kelvora_man_check(portctl.8 OPTIONS SECTIONS OPTIONS KEYWORDS SIMULATION
  SOURCES portctl/main.cpp
  WORDS portctl/change.cpp:kKeywords:KEYWORDS)
kelvora_man_check(filterctl.8 OPTIONS SECTIONS OPTIONS "FILTER WORDS" SIMULATION
  SOURCES filterctl/main.cpp
  WORDS filterctl/command_line.cpp:kFilterWords:FILTER_WORDS)
set(cli switchsim/cli)
set(records switchsim/common/records.cpp)
kelvora_man_check(switchsim.1 COMMANDS SECTIONS COMMANDS ENVIRONMENT "RECORD FIELDS"
  SOURCES ${cli}/main.cpp ${cli}/fail.cpp
  WORDS ${cli}/main.cpp:kCommands:COMMANDS ${cli}/show.cpp:kShowItems:COMMANDS ${cli}/set.cpp:kSetItems:COMMANDS
        switchsim/common/ops.cpp:kOps:COMMANDS switchsim/common/errno_names.def:ERRNO:COMMANDS
        ${records}:kPortRecords:RECORD_FIELDS
        ${records}:kConfFields:RECORD_FIELDS ${records}:kVendorFields:RECORD_FIELDS
        ${records}:kVlanPortFields:RECORD_FIELDS ${records}:kQosFields:RECORD_FIELDS
        ${records}:kStatusFields:RECORD_FIELDS ${records}:kPhyFields:RECORD_FIELDS
        ${records}:kPhyResetFields:RECORD_FIELDS ${records}:kStpFields:RECORD_FIELDS
        ${records}:kChainFields:COMMANDS ${records}:kExpanderFields:COMMANDS)

# The completion offers what the command's tables hold.
# The model's ports are read from a switch of this build's switchsim, when
# it runs here.
set(kelvora_completion_switchsim)
if(TARGET switchsim AND NOT CMAKE_CROSSCOMPILING)
  set(kelvora_completion_switchsim $<TARGET_FILE:switchsim>)
endif()
add_test(NAME check.completion
  COMMAND bash ${kelvora_checks}/completion_check.sh ${PROJECT_SOURCE_DIR}/completion/kelvora.bash
          ${PROJECT_SOURCE_DIR} ${kelvora_completion_switchsim})
set_tests_properties(check.completion PROPERTIES LABELS "check;docs")

# Both need the whole build: they install and pack what it made.
add_test(NAME check.install
  COMMAND sh ${kelvora_checks}/packaging_install.sh ${CMAKE_BINARY_DIR} ${kelvora_readelf}
          ${kelvora_cross} $<BOOL:$<TARGET_EXISTS:switchsim>>)
set(kelvora_stripped)
if(KELVORA_STRIP)
  set(kelvora_stripped --stripped)
endif()
add_test(NAME check.package
  COMMAND sh ${kelvora_checks}/packaging_archive.sh ${CMAKE_BINARY_DIR} ${kelvora_readelf}
          ${kelvora_cross} ${KELVORA_SYSTEM} ${kelvora_stripped})
# Both install from this build tree; one at a time keeps their manifests apart.
set_tests_properties(check.install check.package PROPERTIES LABELS "check;install"
  RESOURCE_LOCK kelvora_build_install)
