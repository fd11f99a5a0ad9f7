# Client modules for the real target, Linux 2.6.22 on MIPS32r2: built by the
# target stage's target-modcc with the kernel's own module build, tested on
# that kernel booted under qemu-system-mips by target-run. Included by
# osal_kernel_target.cmake, the component "target", after
# osal_kernel_modules.cmake, whose helpers it shares.

cmake_policy(VERSION 3.20...3.25)

set(_osal_kernel_target_modcc "${CMAKE_CURRENT_LIST_DIR}/osal_kernel_target_modcc.cmake")

# osal_add_target_module(NAME SOURCES source.c...
#                        [DEPENDS module...] [INCLUDE_DIRECTORIES dir...]
#                        [COMPILE_DEFINITIONS NAME[=VALUE]...] [COMPILE_OPTIONS option...]
#                        [OUTPUT_DIRECTORY dir])
#
# Builds the target module NAME.ko from C sources (the kernel's headers do
# not compile as C++) into OUTPUT_DIRECTORY (default: target/ in the current
# binary directory, apart from a hostk module of the same name), with
# NAME.symvers (its exports) and NAME.d (what it was built from) beside it,
# and adds the target NAME.target, built by default. kbuild's objects stay
# in OUTPUT_DIRECTORY/.kbuild/NAME, so that a rebuild compiles only what
# changed; the module is rebuilt when a source or any header that it
# includes changes.
#
# The module may use the exports of the kernel, of the target's osal_kernel
# and of the DEPENDS modules: target modules of osal_add_target_module
# defined before it (naming osal_kernel there is allowed, and changes
# nothing). COMPILE_OPTIONS are those target-modcc passes to the compiler:
# -W..., -O..., -g...; the language standard and the version stamp are the
# kernel's. The target's property OSAL_MODULE_FILE holds the module file's
# path: $<TARGET_PROPERTY:NAME.target,OSAL_MODULE_FILE>.
function(osal_add_target_module name)
  cmake_parse_arguments(PARSE_ARGV 1 M "" "OUTPUT_DIRECTORY"
                        "SOURCES;DEPENDS;INCLUDE_DIRECTORIES;COMPILE_DEFINITIONS;COMPILE_OPTIONS")
  set(caller "osal_add_target_module(${name})")
  if(M_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${caller}: unknown arguments: ${M_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT M_SOURCES)
    message(FATAL_ERROR "${caller}: no SOURCES given")
  endif()
  if(NOT M_OUTPUT_DIRECTORY)
    set(M_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/target)
  endif()
  cmake_path(ABSOLUTE_PATH M_OUTPUT_DIRECTORY BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
             NORMALIZE)
  set(module ${M_OUTPUT_DIRECTORY}/${name}.ko)
  set(symvers ${M_OUTPUT_DIRECTORY}/${name}.symvers)
  set(depfile ${M_OUTPUT_DIRECTORY}/${name}.d)

  # target-modcc's --symvers replaces its default, osal_kernel's exports:
  # with DEPENDS, those are named first.
  set(args --symvers ${OSAL_KERNEL_TARGET_SYMVERS})
  set(inputs ${OSAL_KERNEL_TARGET_MODCC} ${OSAL_KERNEL_TARGET_SYMVERS} ${_osal_kernel_target_modcc})
  _osal_module_depends(depends dep_symvers "${M_DEPENDS}" ".target" "${caller}")
  foreach(file IN LISTS dep_symvers)
    list(APPEND args --symvers ${file})
  endforeach()
  list(APPEND inputs ${dep_symvers})
  _osal_module_compiler_args(compiler_args "${M_INCLUDE_DIRECTORIES}" "${M_COMPILE_DEFINITIONS}"
                             "${M_COMPILE_OPTIONS}")
  list(APPEND args ${compiler_args})
  _osal_module_sources(sources "${M_SOURCES}" TRUE "${caller}")

  add_custom_command(OUTPUT ${module} ${symvers}
                     COMMAND ${CMAKE_COMMAND} "-DOSAL_MODCC=${OSAL_KERNEL_TARGET_MODCC}"
                             "-DOSAL_MODULE=${module}"
                             "-DOSAL_BUILD_DIR=${M_OUTPUT_DIRECTORY}/.kbuild/${name}"
                             "-DOSAL_DEPFILE=${depfile}" -P ${_osal_kernel_target_modcc}
                             -- ${args} -- ${sources}
                     DEPENDS ${inputs} ${sources}
                     DEPFILE ${depfile}
                     COMMENT "Building target module ${name}.ko"
                     VERBATIM)
  add_custom_target(${name}.target ALL DEPENDS ${module} ${symvers})
  foreach(dep IN LISTS depends)
    add_dependencies(${name}.target ${dep}.target)
  endforeach()
  set_target_properties(${name}.target PROPERTIES OSAL_MODULE_FILE ${module}
                                                  OSAL_MODULE_SYMVERS ${symvers}
                                                  OSAL_MODULE_DEPENDS "${depends}")
endfunction()

# osal_add_target_module_test(NAME [MODULE module] [PARAMETERS name=value...]
#                             [COMMANDS command...] [EXPECT regex...]
#                             [OPTIONS target-run-option...] [ROOT dir])
#
# Adds the test NAME: target-run boots the real kernel once, loads the
# target's osal_kernel.ko, the target modules that MODULE (default: NAME, a
# module of osal_add_target_module) depends on, and MODULE with its
# PARAMETERS; runs the COMMANDS (`target-run --help` lists them: hostk's);
# unloads the modules again, the last loaded first, and powers off. The
# kernel's console is on the output from the boot on (--console).
#
# The test fails when target-run exits non-zero (a command failed, the
# kernel oopsed or reported a BUG line, the guest did not finish within its
# --timeout), when the output shows an oops or a BUG line, or when it does
# not match every EXPECT regular expression (CMake's syntax, over the whole
# output). OPTIONS go to target-run before the commands (--timeout,
# --udp-port, --no-ipv6); hostk's own options, such as --strict, have no
# meaning on the real kernel, and target-run refuses them. The guest's files
# are ROOT's contents, made with /var/tmp/osal/ when the test starts (default:
# the guest's own root, which has it).
function(osal_add_target_module_test name)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "MODULE;ROOT" "PARAMETERS;COMMANDS;EXPECT;OPTIONS")
  set(caller "osal_add_target_module_test(${name})")
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${caller}: unknown arguments: ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_MODULE)
    set(T_MODULE ${name})
  endif()
  set(root_args)
  if(T_ROOT)
    cmake_path(ABSOLUTE_PATH T_ROOT BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} NORMALIZE)
    set(root_args --root ${T_ROOT})
  endif()

  _osal_module_commands(load unload ${OSAL_KERNEL_TARGET_MODULE} ${T_MODULE} "${T_PARAMETERS}"
                        ".target" "${caller}")

  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} "-DOSAL_TEST=${name}" "-DOSAL_RUNNER=${OSAL_KERNEL_TARGET_RUN}"
                   "-DOSAL_ROOT=${T_ROOT}" "-DOSAL_EXPECT=${T_EXPECT}" -P ${_osal_kernel_run_test}
                   -- --console ${root_args} ${T_OPTIONS} ${load} ${T_COMMANDS} ${unload})
endfunction()
