# One sanitizer for the whole tree: the hosted kernel, the runner, the tests
# and every module, so that a module's fault is caught where it happens.
set(OSAL_SANITIZER_FLAGS "")
if(OSAL_SANITIZE STREQUAL "address")
  set(OSAL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(OSAL_SANITIZE STREQUAL "thread")
  set(OSAL_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT OSAL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "OSAL_SANITIZE must be empty, address or thread, not '${OSAL_SANITIZE}'")
endif()
if(OSAL_SANITIZER_FLAGS)
  add_compile_options(${OSAL_SANITIZER_FLAGS})
  add_link_options(${OSAL_SANITIZER_FLAGS})
endif()

# The sanitizers' run-time options, for everything CTest runs in this build
# (`ctest` by hand as well): CTest reads this script before it starts the
# tests. Options the caller set already come after ours and win.
if(OSAL_SANITIZE)
  set(osal_suppressions ${PROJECT_SOURCE_DIR}/tests/sanitizers)
  if(OSAL_SANITIZE STREQUAL "address")
    set(osal_sanitizer_env
        ASAN_OPTIONS "detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
        UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1"
        LSAN_OPTIONS "suppressions=${osal_suppressions}/lsan.supp")
  else()
    set(osal_sanitizer_env
        TSAN_OPTIONS "second_deadlock_stack=1:suppressions=${osal_suppressions}/tsan.supp")
  endif()
  set(osal_env_script "")
  while(osal_sanitizer_env)
    list(POP_FRONT osal_sanitizer_env name value)
    string(APPEND osal_env_script "set(ENV{${name}} \"${value}:\$ENV{${name}}\")\n")
  endwhile()
  file(WRITE ${CMAKE_BINARY_DIR}/sanitizer_env.cmake "${osal_env_script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/sanitizer_env.cmake)
endif()
