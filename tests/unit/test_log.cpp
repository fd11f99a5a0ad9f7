// Log lines and bounded formatted strings.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_fixture.hpp"
#include <osal.h>

#include "linux/kernel.h"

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

// printk copies the text of a lone "%s\n" or "%s", the form in which
// OSAL_logMsg hands on its finished line, without formatting it again: the
// log must read as if the formatter had written it, levels, continued lines
// and cuts included, and printk's result must be the formatter's.
TEST_F(LogTest, LoneStringReachesTheLogAsTheFormatterWouldWriteIt)
{
    const std::string cut(1100, 'x');
    const struct {
        const char *name;
        const char *lone_format;
        const char *formatted;  // the same message through the formatter
        std::vector<const char *> texts;  // one printk each, in order
    } cases[] = {
        {"plain line", "%s\n", "%s%s\n", {"plain"}},
        {"empty line", "%s\n", "%s%s\n", {""}},
        {"own level", "%s\n", "%s%s\n", {"<3>alarm"}},
        {"level alone", "%s\n", "%s%s\n", {"<3>"}},
        {"no level", "%s\n", "%s%s\n", {"<9>not a level"}},
        {"two lines", "%s\n", "%s%s\n", {"first\nsecond"}},
        {"continued", "%s", "%s%s", {"half ", "<2>and the rest\n", "next\n"}},
        {"over the buffer", "%s\n", "%s%s\n", {cut.c_str()}},
    };
    for (const auto &c : cases) {
        hostk::clear_log();
        std::vector<int> lone_results;
        for (const char *text : c.texts)
            lone_results.push_back(printk(c.lone_format, text));
        std::string lone = hostk::dmesg(true);

        hostk::clear_log();
        std::vector<int> formatted_results;
        for (const char *text : c.texts)
            formatted_results.push_back(printk(c.formatted, text, ""));
        EXPECT_EQ(lone, hostk::dmesg(true)) << c.name;
        EXPECT_EQ(lone_results, formatted_results) << c.name;
    }
}

TEST_F(LogTest, LevelAtTheStartOfAMessageApplies)
{
    OSAL_logMsg("<3>alarm %d", 7);
    EXPECT_EQ(hostk::dmesg(true), "<3>alarm 7\n");
}

// Once full, the log drops its oldest messages and keeps the latest ones,
// some half a megabyte at least, in whole lines.
TEST_F(LogTest, FullLogKeepsItsLatestWholeLines)
{
    constexpr int kLines = 100000;  // 15 bytes each with the level prefix
    for (int i = 0; i < kLines; ++i)
        printk("line %06d\n", i);
    std::string raw = hostk::dmesg(true);
    EXPECT_GT(raw.size(), std::size_t{1} << 19);
    ASSERT_EQ(raw.size() % 15, 0u) << "whole lines only";
    int kept = static_cast<int>(raw.size() / 15);
    ASSERT_LT(kept, kLines) << "the oldest lines are gone";
    for (int i = 0; i < kept; ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "<4>line %06d\n", kLines - kept + i);
        ASSERT_EQ(raw.compare(static_cast<std::size_t>(i) * 15, 15, expected), 0) << "line " << i;
    }
}
