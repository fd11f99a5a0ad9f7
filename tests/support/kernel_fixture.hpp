// A booted hosted kernel for each test, entered by the test's thread as a
// user process, with a leak check at the end: heap blocks, tasks and files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>

#include "hooks.hpp"
#include "hostk.hpp"

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Boot options for the kernel of this test; override to change them.
    virtual hostk::BootOptions boot_options() const { return {}; }
    // What may stay at the end: heap blocks, tasks in the task table, open
    // files (in any descriptor table).
    long expected_live_blocks = 0;
    long expected_live_tasks = 0;
    long expected_open_files = 0;

    std::unique_ptr<hostk::UserProcess> process;

private:
    long blocks_at_start_ = 0;
    long tasks_at_start_ = 0;
    long files_at_start_ = 0;
};

// The kernel log since the test began, without level prefixes.
std::string kernel_log();

// Polls pred, sleeping a millisecond between tries, for at most the given
// time (generous: the suite also runs under qemu and the sanitizers).
template <typename Pred> bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
