# One test of osal_add_module_test or osal_add_target_module_test: runs the
# runner (hostk, or target-run on the real kernel) with the arguments after
# "--", echoes its output as it comes, and fails when the run shows a fault.
#
#   cmake -DOSAL_TEST=NAME -DOSAL_RUNNER=FILE -DOSAL_EMULATOR=COMMAND [-DOSAL_ROOT=DIR]
#         -DOSAL_EXPECT=REGEX... -P osal_kernel_run_test.cmake -- ARGUMENT...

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

if(OSAL_ROOT)
  file(MAKE_DIRECTORY ${OSAL_ROOT}/var/tmp/osal)
endif()

cmake_path(GET OSAL_RUNNER FILENAME runner)
# Where hostk has it, --strict makes what the kernel still holds at
# shutdown a failure of the run itself. The real kernel is never shut down:
# target-run has no such count.
if(runner STREQUAL "hostk")
  execute_process(COMMAND ${OSAL_EMULATOR} ${OSAL_RUNNER} --help
                  OUTPUT_VARIABLE help ERROR_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OSAL_TEST}: cannot run '${OSAL_RUNNER} --help' (${status}):\n${help}")
  endif()
  if(help MATCHES "\n +--strict[ =\n]")
    list(PREPEND arguments --strict)
  endif()
endif()

execute_process(COMMAND ${OSAL_EMULATOR} ${OSAL_RUNNER} ${arguments}
                OUTPUT_VARIABLE output ERROR_VARIABLE output
                ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE RESULT_VARIABLE status)

# Each fault is reported on a line of its own, as it stands (the error
# that fails the test at the end would be reflowed).
set(failed FALSE)
function(fault text)
  message("${OSAL_TEST}: ${text}")
  set(failed TRUE PARENT_SCOPE)
endfunction()

if(NOT status MATCHES "^[0-9]+$")
  fault("${runner} ended abnormally: ${status}")
elseif(NOT status EQUAL 0)
  fault("${runner} exited with status ${status}")
endif()
# The kernel's own words for a fault: a bad access or an oops, BUG() on
# MIPS, the BUG: lines of its debugging checks, a panic.
if(output MATCHES "[^\n]*(Oops|Unable to handle kernel|Kernel bug detected|BUG:|Kernel panic)[^\n]*")
  fault("the kernel reported a fault: '${CMAKE_MATCH_0}'")
endif()
# The runner's report of what the modules left behind.
if(output MATCHES "hostk: (kernel memory blocks still allocated|tasks still running|files still open) at shutdown: [0-9]+")
  fault("the kernel still held what a module left: '${CMAKE_MATCH_0}'")
endif()
foreach(expected IN LISTS OSAL_EXPECT)
  if(NOT output MATCHES "${expected}")
    fault("the output does not match '${expected}'")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${OSAL_TEST}: failed")
endif()
