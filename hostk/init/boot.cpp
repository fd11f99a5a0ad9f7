// Boot and shutdown of the one kernel of this process.
#include <atomic>

#include "arch/mips/cpu.hpp"
#include "fs/fs.hpp"
#include "debug/oops.hpp"
#include "hooks.hpp"
#include "hostk.hpp"
#include "kernel/jiffies.hpp"

#include "linux/kernel.h"

namespace {

std::atomic<bool> running{false};
hostk::BootOptions options;

}  // namespace

namespace hostk {

void boot(const BootOptions &boot_with)
{
    options = boot_with;
    // Without a value from the caller, jiffies start 300 seconds before their wrap.
    jiffies_boot(options.jiffies.value_or(kInitialJiffies));
    fs_boot();
    // A trace that cannot be opened is only reported; boot goes on without it.
    if (!set_strace(options.strace, {options.strace_size, options.strace_time}))
        printk("hostk: cannot write the system-call trace to %s\n", options.strace.c_str());
    oops_install();
    // Stored last with release order, so a thread that sees booted() return true also sees the
    // options and clock set above.
    running.store(true, std::memory_order_release);
}

void shutdown()
{
    softirq_stop();
    oops_remove();
    set_strace("");
    syscall_fail_clear();
    kmalloc_fail_from(0, 0);
    running.store(false, std::memory_order_release);
}

bool booted() { return running.load(std::memory_order_acquire); }

const BootOptions &boot_options() { return options; }

}  // namespace hostk
