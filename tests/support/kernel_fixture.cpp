#include "kernel_fixture.hpp"

void KernelTest::SetUp()
{
    hostk::boot(boot_options());
    hostk::clear_log();
    blocks_at_start_ = hostk::kmalloc_live_blocks();
    process = std::make_unique<hostk::UserProcess>("test");
}

void KernelTest::TearDown()
{
    process.reset();
    EXPECT_EQ(hostk::kmalloc_live_blocks() - blocks_at_start_, expected_live_blocks)
        << "kernel heap blocks left behind";
    hostk::kmalloc_fail_nth(0);
    hostk::kmalloc_fail_all(false);
    hostk::shutdown();
}

std::string kernel_log() { return hostk::dmesg(false); }
