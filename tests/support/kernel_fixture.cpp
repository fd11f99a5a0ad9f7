#include "kernel_fixture.hpp"

#include <chrono>
#include <thread>

namespace {

long live_tasks() { return static_cast<long>(hostk::task_count()); }

// A task that was deleted ends a moment after its deletion returned; give
// such tasks a generous while (they end in microseconds, but a loaded
// machine or qemu may be slow) before counting them as left behind.
void wait_for_tasks(long expected)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (live_tasks() > expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A deleted task frees its record as its thread ends, a moment after the
// deletion: while more tasks run than are expected, blocks above the count
// expected may still be on their way back.
void wait_for_blocks(long expected, long tasks_expected)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hostk::kmalloc_live_blocks() > expected && live_tasks() > tasks_expected &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

void KernelTest::SetUp()
{
    hostk::boot(boot_options());
    hostk::clear_log();
    blocks_at_start_ = hostk::kmalloc_live_blocks();
    tasks_at_start_ = live_tasks();
    files_at_start_ = hostk::files_open();
    process = std::make_unique<hostk::UserProcess>("test");
}

void KernelTest::TearDown()
{
    process.reset();
    EXPECT_EQ(hostk::files_open() - files_at_start_, expected_open_files) << "files left open";
    wait_for_blocks(blocks_at_start_ + expected_live_blocks, tasks_at_start_ + expected_live_tasks);
    EXPECT_EQ(hostk::kmalloc_live_blocks() - blocks_at_start_, expected_live_blocks)
        << "kernel heap blocks left behind";
    hostk::kmalloc_fail_nth(0);
    hostk::kmalloc_fail_all(false);
    // After shutdown, which stops the kernel's own threads (soft interrupts).
    hostk::shutdown();
    wait_for_tasks(tasks_at_start_ + expected_live_tasks);
    EXPECT_EQ(live_tasks() - tasks_at_start_, expected_live_tasks) << "tasks left running";
}

std::string kernel_log() { return hostk::dmesg(false); }
