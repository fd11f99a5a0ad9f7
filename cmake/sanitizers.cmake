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
