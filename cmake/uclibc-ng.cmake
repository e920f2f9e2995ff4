# kelvora_uclibc_root(ROOT_VAR TARBALL FRAGMENT PREFIX KERNEL_HEADERS DIR)
# Builds uClibc-ng from Debian's release archive (uclibc-source) into DIR,
# once: DIR/sysroot is the installed C library, a root file system in
# itself (lib/ld-uClibc.so.0, usr/lib, usr/include), and DIR/stamp names
# what it was built from, so a later configure of the same build folder
# finds it and builds nothing.  The configuration is `defconfig` with
# FRAGMENT over it (every option it names), plus the cross toolchain's
# compiler PREFIX and KERNEL_HEADERS; an option of FRAGMENT that the
# configuration tool drops (an unmet dependency) stops the build, since the
# tools would then miss what it provides.
function(kelvora_uclibc_root root_var tarball fragment prefix kernel_headers dir)
  set(sysroot ${dir}/sysroot)
  file(SHA256 ${fragment} fragment_hash)
  set(want "${tarball} ${fragment_hash} ${prefix} ${kernel_headers}")
  set(${root_var} ${sysroot} PARENT_SCOPE)
  if(EXISTS ${dir}/stamp)
    file(READ ${dir}/stamp have)
    if(have STREQUAL want AND EXISTS ${sysroot}/lib/ld-uClibc.so.0)
      return()
    endif()
  endif()
  if(NOT EXISTS ${tarball})
    message(FATAL_ERROR "${tarball} not found: install uclibc-source (sh scripts/deps.sh)")
  endif()
  message(STATUS "kelvora: building uClibc-ng in ${dir} (once per build folder)")
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${tarball} WORKING_DIRECTORY ${dir}
    RESULT_VARIABLE rc)
  file(GLOB src LIST_DIRECTORIES true ${dir}/uClibc-ng-*)
  if(rc OR NOT src)
    message(FATAL_ERROR "cannot unpack ${tarball} into ${dir}")
  endif()
  set(log ${dir}/build.log)
  set(make make ARCH=mips)

  execute_process(COMMAND ${make} defconfig WORKING_DIRECTORY ${src}
    OUTPUT_FILE ${log} ERROR_FILE ${log} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "uClibc-ng defconfig failed: ${log}")
  endif()
  # Every option the fragment names replaces defconfig's line for it.
  file(STRINGS ${fragment} wanted REGEX "^([A-Z0-9_]+=|# [A-Z0-9_]+ is not set$)")
  list(APPEND wanted "KERNEL_HEADERS=\"${kernel_headers}\"" "CROSS_COMPILER_PREFIX=\"${prefix}\"")
  set(syms "")
  foreach(w IN LISTS wanted)
    if(w MATCHES "^# ([A-Z0-9_]+) is not set$" OR w MATCHES "^([A-Z0-9_]+)=")
      list(APPEND syms ${CMAKE_MATCH_1})
    endif()
  endforeach()
  file(STRINGS ${src}/.config config)
  set(merged "")
  foreach(line IN LISTS config)
    if(line MATCHES "^# ([A-Z0-9_]+) is not set$" OR line MATCHES "^([A-Z0-9_]+)=")
      if(CMAKE_MATCH_1 IN_LIST syms)
        continue()
      endif()
    endif()
    string(APPEND merged "${line}\n")
  endforeach()
  list(JOIN wanted "\n" wanted_text)
  file(WRITE ${src}/.config "${merged}${wanted_text}\n")
  execute_process(COMMAND ${make} olddefconfig WORKING_DIRECTORY ${src}
    OUTPUT_FILE ${log} ERROR_FILE ${log} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "uClibc-ng olddefconfig failed: ${log}")
  endif()
  # An option left unset may be missing from .config altogether.
  file(STRINGS ${src}/.config config)
  foreach(w IN LISTS wanted)
    if(w MATCHES "^# ([A-Z0-9_]+) is not set$")
      set(kept TRUE)
      foreach(line IN LISTS config)
        if(line MATCHES "^${CMAKE_MATCH_1}=")
          set(kept FALSE)
        endif()
      endforeach()
    elseif(w IN_LIST config)
      set(kept TRUE)
    else()
      set(kept FALSE)
    endif()
    if(NOT kept)
      message(FATAL_ERROR "uClibc-ng's configuration dropped '${w}' (${fragment}): "
                          "an option it depends on is missing")
    endif()
  endforeach()

  # As cmake --build takes it, so that a shared machine's limit holds for
  # this make too; all cores when it is unset.
  set(jobs "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}")
  if(jobs STREQUAL "")
    cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
  elseif(NOT jobs MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "CMAKE_BUILD_PARALLEL_LEVEL is '${jobs}', not a number of jobs")
  endif()
  message(STATUS "uClibc-ng: make -j${jobs}")
  execute_process(COMMAND ${make} -j${jobs} WORKING_DIRECTORY ${src}
    OUTPUT_FILE ${log} ERROR_FILE ${log} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "uClibc-ng build failed: ${log}")
  endif()
  execute_process(COMMAND ${make} PREFIX=${sysroot} install WORKING_DIRECTORY ${src}
    OUTPUT_FILE ${log} ERROR_FILE ${log} RESULT_VARIABLE rc)
  if(rc OR NOT EXISTS ${sysroot}/lib/ld-uClibc.so.0)
    message(FATAL_ERROR "uClibc-ng install failed: ${log}")
  endif()
  # The sources and objects are not needed once it is installed.
  file(REMOVE_RECURSE ${src})
  file(WRITE ${dir}/stamp "${want}")
endfunction()
