# One module build of osal_add_target_module: runs target-modcc with the
# arguments after "--", kbuild's objects kept in OSAL_BUILD_DIR, then writes
# OSAL_DEPFILE, the files the module was built from, from kbuild's own
# records of each object's sources and headers.
#
#   cmake -DOSAL_MODCC=FILE -DOSAL_MODULE=NAME.ko -DOSAL_BUILD_DIR=DIR -DOSAL_DEPFILE=FILE
#         -P osal_kernel_target_modcc.cmake -- ARGUMENT...

set(arguments)
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND arguments "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()

execute_process(COMMAND ${OSAL_MODCC} --build-dir ${OSAL_BUILD_DIR} -o ${OSAL_MODULE} ${arguments}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OSAL_MODULE})
  message(FATAL_ERROR "target-modcc failed (${status})")
endif()

# kbuild's .OBJECT.o.cmd lists, as deps_OBJECT, the object's source and
# every header it read: those of the kernel tree and the module's own, by
# absolute path (relative ones are the kernel's generated headers, and
# "$(wildcard ...)" its configuration). The sources are kbuild's copies in
# OSAL_BUILD_DIR; the build names the originals itself.
file(GLOB records "${OSAL_BUILD_DIR}/.*.o.cmd")
list(FILTER records EXCLUDE REGEX "\\.mod\\.o\\.cmd$")
set(inputs)
foreach(record IN LISTS records)
  # Without the lines' trailing backslashes, which would escape the list's
  # separators.
  file(READ ${record} text)
  string(REPLACE "\\\n" "\n" text "${text}")
  string(REGEX MATCHALL "\n  /[^ \n]+" lines "${text}")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" input)
    cmake_path(IS_PREFIX OSAL_BUILD_DIR "${input}" NORMALIZE in_build_dir)
    if(NOT in_build_dir)
      list(APPEND inputs "${input}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES inputs)
list(JOIN inputs " \\\n  " dependencies)
file(WRITE ${OSAL_DEPFILE} "${OSAL_MODULE}: \\\n  ${dependencies}\n")
