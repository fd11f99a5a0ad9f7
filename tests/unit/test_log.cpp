// Log lines and bounded formatted strings.
#include <cstring>
#include <string>

#include "kernel_fixture.hpp"
#include <osal.h>

using LogTest = KernelTest;

TEST_F(LogTest, MessageIsWrittenWithOneNewlineAdded)
{
    EXPECT_EQ(OSAL_logMsg("value %d", 42), OSAL_SUCCESS);
    EXPECT_EQ(kernel_log(), "value 42\n");
    EXPECT_EQ(hostk::dmesg(true), "<4>value 42\n") << "the default level applies";
}

TEST_F(LogTest, FormatEndingInNewlineLeavesAnEmptyLine)
{
    OSAL_logMsg("%s:%d\n", "osal_sem", 90);
    EXPECT_EQ(kernel_log(), "osal_sem:90\n\n");
}

TEST_F(LogTest, EmptyFormatWritesAnEmptyLine)
{
    const char *empty = "";
    EXPECT_EQ(OSAL_logMsg(empty), OSAL_SUCCESS);
    EXPECT_EQ(kernel_log(), "\n");
}

TEST_F(LogTest, LongMessagesAreCutAt254Characters)
{
    const struct {
        std::size_t length;
        std::size_t logged;
    } cases[] = {{254, 254}, {255, 254}, {300, 254}, {253, 253}};
    for (const auto &c : cases) {
        hostk::clear_log();
        std::string text(c.length, 'x');
        OSAL_logMsg("%s", text.c_str());
        EXPECT_EQ(kernel_log(), std::string(c.logged, 'x') + "\n") << c.length << " characters";
    }
}

TEST_F(LogTest, SnprintfBoundsTheTextAndReportsItsFullLength)
{
    char buf[10];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(OSAL_snprintf(buf, sizeof buf, "%s", "abcdefghijklmnopqrst"), 20);
    EXPECT_STREQ(buf, "abcdefghi");

    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(OSAL_snprintf(buf, 0, "%s", "abcdefghijklmnopqrst"), 20);
    for (char c : buf)
        EXPECT_EQ(c, '#') << "size 0 writes nothing";
}
