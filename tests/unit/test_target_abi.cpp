// The machine the suite runs on is the build's target: in the MIPS build,
// a big-endian MIPS32r2 with 32-bit words and pointers (run under qemu); in
// the host build, the host. Modules see the target's constants in both.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "arch/mips/abi.hpp"

extern "C" {
extern const int module_side_O_NONBLOCK;
extern const int module_side_EAGAIN;
extern const int module_side_ENOSYS;
extern const int module_side_NR_read;
extern const int module_side_long_size;
}

namespace {

struct Abi {
    bool big_endian;
    std::size_t pointer_size;
    std::size_t long_size;
};

// The byte order of the machine that runs the test, as opposed to the one
// the compiler was told about.
bool stores_big_endian()
{
    const std::uint32_t word = 0x01020304;
    unsigned char first = 0;
    std::memcpy(&first, &word, 1);
    return first == 0x01;
}

}  // namespace

TEST(TargetAbiTest, MachineHasTheBuildsByteOrderAndWidths)
{
#if OSAL_BUILT_FOR_MIPS
    const Abi expected{true, 4, 4};
#if defined(__mips__) && __mips == 32 && __mips_isa_rev == 2
    SUCCEED();
#else
    ADD_FAILURE() << "the MIPS build was not compiled for MIPS32r2";
#endif
#elif defined(__x86_64__)
    const Abi expected{false, 8, 8};
#else
    GTEST_SKIP() << "no expectations for this host";
    const Abi expected{};
#endif
    EXPECT_EQ(stores_big_endian(), expected.big_endian);
    EXPECT_EQ(__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__, expected.big_endian);
    EXPECT_EQ(sizeof(void *), expected.pointer_size);
    EXPECT_EQ(sizeof(long), expected.long_size);
}

TEST(TargetAbiTest, ModulesSeeTheTargetsConstants)
{
    struct Case {
        const char *name;
        int module_side;
        int target_side;
        int mips_value;
    };
    const Case cases[] = {
        {"O_NONBLOCK", module_side_O_NONBLOCK, static_cast<int>(target::kO_NONBLOCK), 0x80},
        {"EAGAIN", module_side_EAGAIN, target::kEAGAIN, 11},
        {"ENOSYS", module_side_ENOSYS, target::kENOSYS, 89},
        {"__NR_read", module_side_NR_read, target::kNR_read, 4003},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.module_side, c.mips_value) << c.name;
        EXPECT_EQ(c.target_side, c.mips_value) << c.name;
    }
    EXPECT_EQ(static_cast<std::size_t>(module_side_long_size), sizeof(long));
}

// A death test must run its statement in the child: one that only saw the
// child die (as a failed re-execution under qemu does) could not see this
// exit code and message.
TEST(TargetAbiTest, DeathTestsRunTheirStatement)
{
    EXPECT_EXIT(
        {
            std::fputs("the child ran\n", stderr);
            _exit(7);
        },
        ::testing::ExitedWithCode(7), "the child ran");
}
