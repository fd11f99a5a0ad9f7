// The main of every test program.
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The "threadsafe" style re-executes the test program for each death
    // test; under qemu-user that re-execution fails, the child dies, and the
    // death test passes without having run its statement. "fast" forks.
    GTEST_FLAG_SET(death_test_style, "fast");
    return RUN_ALL_TESTS();
}
