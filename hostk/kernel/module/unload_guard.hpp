// What rmmod checks before a module's code goes (unload_guard.cpp).
#pragma once

#include <string>

namespace hostk {

// Waits a bounded time until no task runs the module's code: no kernel
// thread started at a function of it, and no thread with a frame in it.
// False, with a "BUG:" line naming each such task, when some still do.
bool wait_until_code_unused(const std::string &name, void *handle);
// Logs each kernel block that the module's code allocated and that is
// still allocated, while the code is mapped to name the call sites.
void report_module_blocks(const std::string &name, void *handle);
// Unmaps the module, except under a sanitizer: its reports may still
// come later and name the module's code.
void unmap_module(void *handle);

}  // namespace hostk
