// Boot and shutdown of the one kernel of this process.
#include <atomic>

#include "cpu.hpp"
#include "hostk.hpp"
#include "time.hpp"

namespace {

std::atomic<bool> running{false};
hostk::BootOptions options;

}  // namespace

namespace hostk {

void boot(const BootOptions &boot_with)
{
    options = boot_with;
    jiffies_boot(options.jiffies.value_or(kInitialJiffies));
    running.store(true, std::memory_order_release);
}

void shutdown()
{
    softirq_stop();
    running.store(false, std::memory_order_release);
}

bool booted() { return running.load(std::memory_order_acquire); }

const BootOptions &boot_options() { return options; }

}  // namespace hostk
