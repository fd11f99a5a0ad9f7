// The module frame: identity records and the load and unload functions.
//
// Loading only makes the exported symbols available and writes one line to
// the kernel log; unloading writes another. The module keeps no state of its
// own, so nothing is set up at load and nothing is torn down at unload:
// objects that clients created are the clients' to release.

#include <osal.h>

#include "kernel/osal_kernel_module.h"
#include "osal_internal.h"

// The notice line, then "OSAL module" directly after it, with no separator.
MODULE_DESCRIPTION("Copyright (c) the osal_kernel developers. All rights reserved."
                   "OSAL module");
MODULE_LICENSE("Proprietary");
MODULE_AUTHOR("The osal_kernel developers");

namespace {

// The load and unload lines name this file and the line of the logging
// statement, as every diagnostic line of the module does.
const char kSourceName[] = "osal_module";

// Registered as the module's init function: the kernel runs it once, when
// the module is loaded, in the context of the process that loads it. Its 0
// lets the load complete; it touches no shared state and cannot fail, so it
// returns 0 whatever the log reports (OSAL_logMsg always reports success).
//
// People and scripts look for the load line by its number: the logging
// statement stays on line 34.
int _OSAL_moduleInit(void)
{
    OSAL_logMsg("%s:%d OSAL module_init OK\n", kSourceName, OSAL_LOG_LINE(34));
    return 0;
}

// Registered as the module's exit function: the kernel runs it once, when
// the module is unloaded, and only while no loaded module uses the exports.
// It releases nothing: semaphores, tasks, queues and sockets that clients
// created are not tracked, and releasing them is the clients' duty. In the
// log, each line is followed by an empty line: the format's newline, then
// the one OSAL_logMsg adds.
//
// The unload format has a blank after the colon, which the load format
// lacks; log readers rely on both forms, so they stay as they are.
// People and scripts look for the unload line by its number: the logging
// statement stays on line 51.
void _OSAL_moduleExit(void)
{
    OSAL_logMsg("%s: %d OSAL module_exit OK\n", kSourceName, OSAL_LOG_LINE(51));
}

}  // namespace

module_init(_OSAL_moduleInit);
module_exit(_OSAL_moduleExit);
