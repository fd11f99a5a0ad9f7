# Building kernel modules for the hosted kernel.
#
# A module is a shared object named NAME.ko. Its sources see only the kernel
# headers (hostk/include) and the OSAL API (include/): no host header. The
# module post-processor (tools/hostk-modpost) adds the records that the
# kernel's module build adds on the target, "depends" and "vermagic", and
# writes NAME.symvers, the list of symbols the module exports, which later
# modules are checked against.
#
# This file is the tree's own: it builds from the sources of this tree. A
# project of another tree uses the installed kit instead, whose package
# gives osal_add_module and osal_add_module_test (cmake/package/).
if(NOT PROJECT_NAME STREQUAL "osal_kernel")
  message(FATAL_ERROR
          "cmake/osal_module.cmake builds modules inside the osal_kernel tree only. "
          "For modules of your own tree, install the kit (cmake --install BUILD --prefix KIT, "
          "or make install PREFIX=KIT) and use find_package(osal_kernel CONFIG REQUIRED) "
          "with CMAKE_PREFIX_PATH=KIT: it gives osal_add_module and osal_add_module_test.")
endif()

set(OSAL_VERMAGIC "2.6.22.15 SMP preempt mod_unload MIPS32_R2 32BIT MT_SMTC ")

execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE OSAL_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

# GCC then emits top-level definitions in source order, as the kernel's own
# build has it: a module's .modinfo records stand in the order written.
set(OSAL_MODULE_GNU_OPTIONS -fno-toplevel-reorder)
set(OSAL_MODULE_COMPILE_OPTIONS
    -nostdinc -isystem ${OSAL_COMPILER_INCLUDE}
    $<$<OR:$<COMPILE_LANG_AND_ID:C,GNU>,$<COMPILE_LANG_AND_ID:CXX,GNU>>:${OSAL_MODULE_GNU_OPTIONS}>
    -fno-stack-protector -fno-common
    # Unwind tables for the kernel's call traces through module code (a
    # default on x86-64, not on MIPS).
    -fasynchronous-unwind-tables
    # As the target's kernel is built: memset and the other primitives are
    # the kernel's functions, not the compiler's (whose memset must not be
    # given a null pointer even for no bytes).
    -ffreestanding
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>)
# On x86-64 the kernel's record of each kmalloc follows the chain of frame
# pointers to the allocating module's call (hostk/leaks.cpp).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  list(APPEND OSAL_MODULE_COMPILE_OPTIONS -fno-omit-frame-pointer)
endif()
set(OSAL_MODULE_INCLUDES ${PROJECT_SOURCE_DIR}/hostk/include ${PROJECT_SOURCE_DIR}/include)
set(OSAL_MODULE_LINK_OPTIONS -nostdlib -Wl,-Bsymbolic)
set(OSAL_MODPOST ${PROJECT_SOURCE_DIR}/tools/hostk-modpost)

# Compile options for the objects of a module, on an existing target.
function(osal_module_sources target)
  target_compile_options(${target} PRIVATE ${OSAL_MODULE_COMPILE_OPTIONS})
  target_include_directories(${target} PRIVATE ${OSAL_MODULE_INCLUDES})
endfunction()

# osal_add_module(NAME SOURCES src... | OBJECT_LIBRARY lib
#                 [DEPENDS module...] [OUTPUT_DIRECTORY dir] [VERMAGIC text]
#                 [C_STANDARD n] [NO_WARNINGS])
function(osal_add_module name)
  cmake_parse_arguments(M "NO_WARNINGS" "OBJECT_LIBRARY;OUTPUT_DIRECTORY;VERMAGIC;C_STANDARD"
                        "SOURCES;DEPENDS" ${ARGN})
  if(NOT M_OUTPUT_DIRECTORY)
    set(M_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT DEFINED M_VERMAGIC)
    set(M_VERMAGIC "${OSAL_VERMAGIC}")
  endif()
  if(M_OBJECT_LIBRARY)
    set(objects ${M_OBJECT_LIBRARY})
  else()
    set(objects ${name}_objects)
    add_library(${objects} OBJECT ${M_SOURCES})
    osal_module_sources(${objects})
    if(NOT M_NO_WARNINGS)
      target_compile_options(${objects} PRIVATE ${OSAL_WARNINGS})
    endif()
    if(M_C_STANDARD)
      set_target_properties(${objects} PROPERTIES C_STANDARD ${M_C_STANDARD} C_EXTENSIONS ON)
    endif()
  endif()

  set(symvers_args)
  set(symvers_deps)
  foreach(dep IN LISTS M_DEPENDS)
    list(APPEND symvers_args --symvers ${OSAL_MODULE_DIR}/${dep}.symvers)
    list(APPEND symvers_deps ${dep}_modpost)
  endforeach()

  set(mod_c ${CMAKE_CURRENT_BINARY_DIR}/${name}.mod.c)
  set(symvers ${OSAL_MODULE_DIR}/${name}.symvers)
  add_custom_command(
    OUTPUT ${mod_c} ${symvers}
    COMMAND ${OSAL_MODPOST} --nm ${CMAKE_NM} --name ${name} --vermagic "${M_VERMAGIC}"
            --mod-c ${mod_c} --symvers-out ${symvers} ${symvers_args} $<TARGET_OBJECTS:${objects}>
    DEPENDS ${OSAL_MODPOST} $<TARGET_OBJECTS:${objects}> ${symvers_deps}
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name}_modpost DEPENDS ${mod_c} ${symvers})

  add_library(${name} MODULE $<TARGET_OBJECTS:${objects}> ${mod_c})
  add_dependencies(${name} ${name}_modpost)
  osal_module_sources(${name})
  target_link_options(${name} PRIVATE ${OSAL_MODULE_LINK_OPTIONS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".ko" OUTPUT_NAME ${name}
                                           LIBRARY_OUTPUT_DIRECTORY ${M_OUTPUT_DIRECTORY})
  foreach(dep IN LISTS M_DEPENDS)
    add_dependencies(${name} ${dep})
  endforeach()
endfunction()
