// System calls from tests: through the entry with the error number kept, and
// inside the kernel-address bracket; and a kernel booted on a root of its own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kernel_fixture.hpp"

#include "asm/hostk_syscall.h"
#include "asm/uaccess.h"

// The call's result, or minus its target error number.
inline long kcall(long number, long a0 = 0, long a1 = 0, long a2 = 0)
{
    long error = 0;
    long outcome = hostk_syscall(number, a0, a1, a2, 0, &error);
    return error ? -outcome : outcome;
}

// The call inside the kernel-address bracket, as the module makes it.
template <typename Call> auto bracketed(Call call)
{
    mm_segment_t saved = get_fs();
    set_fs(KERNEL_DS);
    auto result = call();
    set_fs(saved);
    return result;
}

inline long kcall_bracketed(long number, long a0 = 0, long a1 = 0, long a2 = 0)
{
    return bracketed([&] { return kcall(number, a0, a1, a2); });
}

inline long arg(const void *address) { return reinterpret_cast<long>(address); }

// A kernel whose root is a fresh directory root_, inside base_ so that
// base_ holds what lies outside the root. Both go at the end of the test.
class RootedKernelTest : public KernelTest {
protected:
    RootedKernelTest()
    {
        char name[] = "/tmp/hostk-root-XXXXXX";
        base_ = std::filesystem::canonical(mkdtemp(name));
        root_ = base_ / "root";
        std::filesystem::create_directory(root_);
    }
    ~RootedKernelTest() override { std::filesystem::remove_all(base_); }

    hostk::BootOptions boot_options() const override
    {
        hostk::BootOptions options;
        options.root = root_.string();
        return options;
    }

    std::filesystem::path base_;
    std::filesystem::path root_;
};
