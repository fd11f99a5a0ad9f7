// A booted hosted kernel for each test, entered by the test's thread as a
// user process, with a leak check at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hostk.hpp"

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Boot options for the kernel of this test; override to change them.
    virtual hostk::BootOptions boot_options() const { return {}; }
    // The number of heap blocks that may stay allocated at the end.
    long expected_live_blocks = 0;

    std::unique_ptr<hostk::UserProcess> process;

private:
    long blocks_at_start_ = 0;
};

// The kernel log since the test began, without level prefixes.
std::string kernel_log();
