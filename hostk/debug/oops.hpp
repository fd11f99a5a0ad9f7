// Faults in kernel code (oops.cpp) and the kernel's own bug reports.
#pragma once

namespace hostk {

// The exit status of a process whose kernel oopsed.
constexpr int kExitOops = 3;

// Catches SIGSEGV, SIGBUS, SIGILL and SIGFPE in threads that run kernel
// code: the kernel's oops report goes into the log, the whole log to
// standard error, and the process exits with kExitOops. Under a sanitizer
// its own report is left to it; the log is still written out when it ends
// the process. boot() installs, shutdown() removes.
void oops_install();
void oops_remove();
// Gives the calling thread the stack that the fault handler runs on, so
// that a stack overflow is reported too (once per thread).
void oops_thread_init();
// Writes the whole kernel log to standard error, bypassing every stream.
void write_log_to_stderr();

// Whether the kernel reported a bug (a "BUG:" line) since boot.
bool kernel_bug_reported();
void note_kernel_bug();

}  // namespace hostk
