# Client modules in a tree of their own: built by the kit's hostk-modcc,
# tested in the kit's hostk. Included by osal_kernelConfig.cmake.

# The functions keep the policies they are defined under (include() gives
# this file a policy scope of its own), whatever the project sets.
cmake_policy(VERSION 3.20...3.25)

set(_osal_kernel_run_test "${CMAKE_CURRENT_LIST_DIR}/osal_kernel_run_test.cmake")

# osal_add_module(NAME SOURCES source...
#                 [DEPENDS module...] [INCLUDE_DIRECTORIES dir...]
#                 [COMPILE_DEFINITIONS NAME[=VALUE]...] [COMPILE_OPTIONS option...]
#                 [C_STANDARD 90|99|11|17] [VERMAGIC text] [OUTPUT_DIRECTORY dir])
#
# Builds the module NAME.ko from C (.c) and C++ (.cc, .cpp, .cxx) sources
# into OUTPUT_DIRECTORY (default: the current binary directory), with
# NAME.symvers (its exports) and NAME.d (what it was built from) beside it,
# and adds the target NAME, built by default. The module is rebuilt when a
# source or any header that it includes changes.
#
# The module may use the exports of osal_kernel and of the DEPENDS modules:
# modules of osal_add_module defined before it (naming osal_kernel there is
# allowed, and changes nothing). COMPILE_OPTIONS are those hostk-modcc
# passes to the compiler: -W..., -O..., -g..., -std=.... C_STANDARD 90 is
# -std=gnu90, as for the in-tree examples. The target's property
# OSAL_MODULE_FILE holds the module file's path, for runner commands:
# $<TARGET_PROPERTY:NAME,OSAL_MODULE_FILE>.
function(osal_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 M "" "C_STANDARD;VERMAGIC;OUTPUT_DIRECTORY"
                        "SOURCES;DEPENDS;INCLUDE_DIRECTORIES;COMPILE_DEFINITIONS;COMPILE_OPTIONS")
  set(caller "osal_add_module(${name})")
  if(M_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${caller}: unknown arguments: ${M_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT M_SOURCES)
    message(FATAL_ERROR "${caller}: no SOURCES given")
  endif()
  if(NOT M_OUTPUT_DIRECTORY)
    set(M_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  cmake_path(ABSOLUTE_PATH M_OUTPUT_DIRECTORY BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
             NORMALIZE)
  set(module ${M_OUTPUT_DIRECTORY}/${name}.ko)
  set(symvers ${M_OUTPUT_DIRECTORY}/${name}.symvers)

  set(args -o ${module} --symvers ${OSAL_KERNEL_SYMVERS})
  set(inputs ${OSAL_KERNEL_MODCC} ${OSAL_KERNEL_SYMVERS})
  _osal_module_depends(depends dep_symvers "${M_DEPENDS}" "" "${caller}")
  foreach(file IN LISTS dep_symvers)
    list(APPEND args --symvers ${file})
  endforeach()
  list(APPEND inputs ${dep_symvers})
  if(M_C_STANDARD)
    list(APPEND args -std=gnu${M_C_STANDARD})
  endif()
  if(DEFINED M_VERMAGIC)
    list(APPEND args --vermagic "${M_VERMAGIC}")
  endif()
  _osal_module_compiler_args(compiler_args "${M_INCLUDE_DIRECTORIES}" "${M_COMPILE_DEFINITIONS}"
                             "${M_COMPILE_OPTIONS}")
  list(APPEND args ${compiler_args})
  _osal_module_sources(sources "${M_SOURCES}" FALSE "${caller}")

  add_custom_command(OUTPUT ${module} ${symvers}
                     COMMAND ${OSAL_KERNEL_MODCC} ${args} -- ${sources}
                     DEPENDS ${inputs} ${sources}
                     DEPFILE ${M_OUTPUT_DIRECTORY}/${name}.d
                     COMMENT "Building OSAL module ${name}.ko"
                     VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${module} ${symvers})
  if(depends)
    add_dependencies(${name} ${depends})
  endif()
  set_target_properties(${name} PROPERTIES OSAL_MODULE_FILE ${module}
                                           OSAL_MODULE_SYMVERS ${symvers}
                                           OSAL_MODULE_DEPENDS "${depends}")
endfunction()

# osal_add_module_test(NAME [MODULE module] [PARAMETERS name=value...]
#                      [COMMANDS command...] [EXPECT regex...]
#                      [OPTIONS hostk-option...] [ROOT dir])
#
# Adds the test NAME: hostk boots, loads osal_kernel.ko, the modules that
# MODULE (default: NAME, a module of osal_add_module) depends on, and MODULE
# with its PARAMETERS; runs the runner's COMMANDS (`hostk --help` lists
# them: sleep, dmesg, lsmod, ps, exec, ...); unloads the modules again, the
# last loaded first, and shuts down. The kernel log is on the console as it
# is written (--console).
#
# The test fails when hostk exits non-zero (a command failed), when the
# output shows an oops or a BUG line, when the kernel still holds memory
# blocks, tasks or files at shutdown, or when the output does not match
# every EXPECT regular expression (CMake's syntax, over the whole output).
# OPTIONS go to hostk before the commands (--no-ipv6, --fail-syscall ...);
# --strict too, when the kit's hostk has it. The kernel's file-system root
# is ROOT (default: NAME.root in the current binary directory), made with
# the /var/tmp/osal/ that message queues need when the test starts.
function(osal_add_module_test name)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "MODULE;ROOT" "PARAMETERS;COMMANDS;EXPECT;OPTIONS")
  set(caller "osal_add_module_test(${name})")
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${caller}: unknown arguments: ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_MODULE)
    set(T_MODULE ${name})
  endif()
  if(NOT T_ROOT)
    set(T_ROOT ${CMAKE_CURRENT_BINARY_DIR}/${name}.root)
  endif()
  cmake_path(ABSOLUTE_PATH T_ROOT BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} NORMALIZE)

  _osal_module_commands(load unload ${OSAL_KERNEL_MODULE} ${T_MODULE} "${T_PARAMETERS}" ""
                        "${caller}")

  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} "-DOSAL_TEST=${name}" "-DOSAL_RUNNER=${OSAL_KERNEL_HOSTK}"
                   "-DOSAL_EMULATOR=${OSAL_KERNEL_EMULATOR}" "-DOSAL_ROOT=${T_ROOT}"
                   "-DOSAL_EXPECT=${T_EXPECT}" -P ${_osal_kernel_run_test}
                   -- --console --root ${T_ROOT} ${T_OPTIONS} ${load} ${T_COMMANDS} ${unload})
endfunction()

# What a module's INCLUDE_DIRECTORIES, COMPILE_DEFINITIONS and
# COMPILE_OPTIONS give its compiler (directories absolute from the current
# source directory). Shared by the hostk and the target module functions, as
# are the helpers below; SUFFIX is what the CMake target adds to a module's
# name: "" for hostk's modules, ".target" for the target's.
function(_osal_module_compiler_args out directories definitions options)
  set(args)
  foreach(dir IN LISTS directories)
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    list(APPEND args -I${dir})
  endforeach()
  foreach(definition IN LISTS definitions)
    list(APPEND args -D${definition})
  endforeach()
  list(APPEND args ${options})
  set(${out} ${args} PARENT_SCOPE)
endfunction()

# The SOURCES, absolute from the current source directory; with C_ONLY
# true, one that is not C is a fatal error.
function(_osal_module_sources out sources c_only caller)
  set(result)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    if(c_only AND NOT source MATCHES "\\.c$")
      message(FATAL_ERROR "${caller}: '${source}' is not a C source (.c): "
                          "the kernel's headers do not compile as C++")
    endif()
    list(APPEND result ${source})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The DEPENDS of a module other than osal_kernel (whose exports every module
# has), and their exports' files.
function(_osal_module_depends out_modules out_symvers depends suffix caller)
  set(modules)
  set(symvers)
  foreach(dep IN LISTS depends)
    if(NOT dep STREQUAL "osal_kernel")
      _osal_module_property(file ${dep} OSAL_MODULE_SYMVERS "${suffix}" "${caller}")
      list(APPEND symvers ${file})
      list(APPEND modules ${dep})
    endif()
  endforeach()
  set(${out_modules} ${modules} PARENT_SCOPE)
  set(${out_symvers} ${symvers} PARENT_SCOPE)
endfunction()

# The runner commands of a module test: OUT_LOAD loads OSAL_KERNEL (the
# osal_kernel.ko to test with), the modules that MODULE depends on and
# MODULE with its PARAMETERS; OUT_UNLOAD unloads them, the last loaded first.
function(_osal_module_commands out_load out_unload osal_kernel module parameters suffix caller)
  _osal_module_load_order(modules ${module} "${suffix}" "${caller}")
  set(load insmod ${osal_kernel})
  set(unload rmmod osal_kernel)
  foreach(each IN LISTS modules)
    _osal_module_property(file ${each} OSAL_MODULE_FILE "${suffix}" "${caller}")
    list(APPEND load insmod ${file})
    if(each STREQUAL module)
      list(APPEND load ${parameters})
    endif()
    list(PREPEND unload rmmod ${each})
  endforeach()
  set(${out_load} ${load} PARENT_SCOPE)
  set(${out_unload} ${unload} PARENT_SCOPE)
endfunction()

# The modules to load for MODULE, each after those it depends on: MODULE last.
function(_osal_module_load_order out module suffix caller)
  _osal_module_property(depends ${module} OSAL_MODULE_DEPENDS "${suffix}" "${caller}")
  set(order)
  foreach(dep IN LISTS depends)
    _osal_module_load_order(dep_order ${dep} "${suffix}" "${caller}")
    list(APPEND order ${dep_order})
  endforeach()
  list(APPEND order ${module})
  # A module that two others depend on is loaded once, at its first place.
  list(REMOVE_DUPLICATES order)
  set(${out} ${order} PARENT_SCOPE)
endfunction()

# A property of a module made by osal_add_module (SUFFIX "") or
# osal_add_target_module (SUFFIX ".target": the CMake target MODULE.target),
# or a fatal error saying why MODULE is none.
function(_osal_module_property out module property suffix caller)
  if(suffix STREQUAL ".target")
    set(kind "target module")
    set(maker osal_add_target_module)
  else()
    set(kind "module")
    set(maker osal_add_module)
  endif()
  if(NOT TARGET ${module}${suffix})
    message(FATAL_ERROR "${caller}: no ${kind} '${module}': ${maker}(${module} ...) must come first")
  endif()
  get_target_property(file ${module}${suffix} OSAL_MODULE_FILE)
  if(NOT file)
    message(FATAL_ERROR "${caller}: '${module}${suffix}' is a target, but no ${kind} of ${maker}")
  endif()
  get_target_property(value ${module}${suffix} ${property})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
