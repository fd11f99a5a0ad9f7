# The kit: what `cmake --install BUILD --prefix P` puts below P, so that
# client modules are built and tested in trees of their own. P is free to
# move: nothing in the kit names P, this tree or this build directory.
#
#   P/bin/                     hostk, hostk-modcc, udp-send
#   P/libexec/osal_kernel/     hostk-modpost (run by hostk-modcc)
#   P/lib/osal_kernel/         osal_kernel.ko and its symvers
#   P/include/osal_kernel/     osal.h and the kernel headers client modules include
#   P/lib/cmake/osal_kernel/   the CMake package (cmake/package/)
#   P/share/doc/osal_kernel/   the README, docs/ and examples/out-of-tree
#
# All of it is the install component "hostk". The component "target" adds
# the real target's part to the package when OSAL_TARGET_DIR holds a built
# target stage at install time; that part refers to the directory in place
# (target-modcc builds against the kernel tree there, target-run boots the
# kernel there), so a kit with it moves only with that directory beside it.
# `cmake --install BUILD --component hostk` installs the kit without it.
include(CMakePackageConfigHelpers)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME hostk)
set(OSAL_TARGET_DIR ${PROJECT_SOURCE_DIR}/build-target CACHE PATH
    "The target stage (make target) whose module build and runner the installed kit offers")

install(TARGETS hostk udp-send RUNTIME DESTINATION ${OSAL_KIT_BIN_DIR})
install(PROGRAMS ${OSAL_KIT_MODCC} DESTINATION ${OSAL_KIT_BIN_DIR})
install(PROGRAMS ${OSAL_MODPOST} DESTINATION ${OSAL_KIT_LIBEXEC_DIR})

install(TARGETS osal_kernel LIBRARY DESTINATION ${OSAL_KIT_MODULE_DIR})
install(FILES ${OSAL_MODULE_DIR}/osal_kernel.symvers DESTINATION ${OSAL_KIT_MODULE_DIR})
# One directory holds every header a module sees, as the module build's
# include path does in the tree.
foreach(dir IN LISTS OSAL_MODULE_INCLUDES)
  install(DIRECTORY ${dir}/ DESTINATION ${OSAL_KIT_INCLUDE_DIR})
endforeach()

install(FILES README.md DESTINATION ${OSAL_KIT_DOC_DIR})
install(DIRECTORY docs/ DESTINATION ${OSAL_KIT_DOC_DIR})
install(DIRECTORY examples/out-of-tree DESTINATION ${OSAL_KIT_DOC_DIR}/examples)

# The package. A kit built for another processor (the MIPS build) runs its
# hostk under the build's emulator: the package names it for the tests.
set(OSAL_KIT_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
configure_package_config_file(cmake/package/osal_kernelConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/osal_kernelConfig.cmake
                              INSTALL_DESTINATION ${OSAL_KIT_PACKAGE_DIR}
                              PATH_VARS OSAL_KIT_BIN_DIR OSAL_KIT_MODULE_DIR OSAL_KIT_INCLUDE_DIR)
# The kit is used through its programs, never linked into the project that
# uses it: any processor and pointer size may use any kit.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/osal_kernelConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion
                                 ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/package/osal_kernelConfig.cmake
              ${CMAKE_BINARY_DIR}/package/osal_kernelConfigVersion.cmake
              cmake/package/osal_kernel_modules.cmake
              cmake/package/osal_kernel_run_test.cmake
              cmake/package/osal_kernel_target_modules.cmake
              cmake/package/osal_kernel_target_modcc.cmake
        DESTINATION ${OSAL_KIT_PACKAGE_DIR})

# The target part: the stage's paths, installed only when the stage is
# built when the kit is installed (the host suite runs before it), and
# removed from a kit installed again without it.
configure_file(cmake/package/osal_kernel_target.cmake.in
               ${CMAKE_BINARY_DIR}/package/osal_kernel_target.cmake @ONLY)
string(CONFIGURE [==[
set(osal_target_dir [=[@OSAL_TARGET_DIR@]=])
set(osal_target_package "${CMAKE_INSTALL_PREFIX}/@OSAL_KIT_PACKAGE_DIR@")
if(EXISTS "${osal_target_dir}/bin/target-modcc" AND EXISTS "${osal_target_dir}/bin/target-run"
   AND EXISTS "${osal_target_dir}/modules/osal_kernel.ko")
  file(INSTALL [=[@CMAKE_BINARY_DIR@/package/osal_kernel_target.cmake]=]
       DESTINATION "${osal_target_package}")
else()
  message(STATUS "No target stage in ${osal_target_dir} (make target builds it): "
                 "the kit builds and tests modules for hostk only")
  file(REMOVE "$ENV{DESTDIR}${osal_target_package}/osal_kernel_target.cmake")
endif()
]==] osal_install_target @ONLY)
install(CODE "${osal_install_target}" COMPONENT target)
