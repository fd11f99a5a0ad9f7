// The kernel's formatter, in 2.6.22's dialect where it parts from the C
// standard's, and the C library's behind it for floating point.
#include <cstddef>
#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/host_format.hpp"

#include "linux/kernel.h"

namespace {

// The pointer's digits zero-padded to its width, as %p prints them.
std::string pointer_digits(const char *digits)
{
    std::string text(digits);
    return std::string(2 * sizeof(void *) - text.size(), '0') + text;
}

struct Case {
    const char *format;
    std::string expected;
    int (*format_into)(char *buf, std::size_t size);
};

// The kernel's snprintf, called through a pointer: the compiler knows the
// C standard's snprintf and would check (many of these formats are outside
// it or wrong by it, and the kernel's answer to them is what is tested) and
// fold calls of it.
int (*volatile const kernel_snprintf)(char *, std::size_t, const char *, ...) = snprintf;

#define CASE(expected, ...)                                                                        \
    {#__VA_ARGS__, expected,                                                                       \
     [](char *buf, std::size_t size) { return kernel_snprintf(buf, size, __VA_ARGS__); }}

const Case kCases[] = {
    // A number has a digit at any precision, and '#' prefixes a zero too.
    CASE("0", "%.0d", 0),
    CASE("0", "%.0u", 0u),
    CASE("0x0", "%#x", 0),
    CASE("0X0", "%#X", 0),
    CASE("00", "%#o", 0),
    CASE("0010", "%#.3o", 8),
    CASE("0x0000ab", "%#08x", 0xab),
    CASE("     010", "%#8o", 8),
    // A precision leaves zero padding on.
    CASE("00000005", "%08.3d", 5),
    CASE("-0007", "%05.3d", -7),
    CASE(" -007", "%5.3d", -7),
    CASE("+0005", "%+05d", 5),
    CASE("5       |", "%-08d|", 5),
    // Signs: only d and i have one.
    CASE("+5| 5|-5|5", "%+d|% d|% d|%+u", 5, 5, -5, 5u),
    // Lengths: h, l, ll and L, Z and z, t.
    CASE("4464|65535", "%hd|%hu", 70000, -1),
    CASE("-5|5", "%ld|%lu", -5L, 5UL),
    CASE("-9000000000|-9000000000|2186f6b400", "%lld|%Ld|%llx", -9000000000LL, -9000000000LL,
         0x2186f6b400ULL),
    CASE("42|42|-3", "%zu|%Zu|%td", static_cast<std::size_t>(42), static_cast<std::size_t>(42),
         static_cast<std::ptrdiff_t>(-3)),
    // Strings: below the first page is a null pointer; a precision bounds it.
    CASE("<NULL>", "%s", static_cast<const char *>(nullptr)),
    CASE("<NULL>", "%s", reinterpret_cast<const char *>(16)),
    CASE("abc|   ab|ab   |", "%.3s|%5.2s|%-5s|", "abcdef", "abc", "ab"),
    CASE("  a|b  |", "%3c|%-3c|", 'a', 'b'),
    // Pointers: hex digits zero-padded to the pointer's width, "0x" only
    // with '#', and spaces once a width is given.
    CASE(pointer_digits("1234"), "%p", reinterpret_cast<void *>(0x1234)),
    CASE(pointer_digits("0"), "%p", nullptr),
    CASE("0x" + pointer_digits("1234").substr(2), "%#p", reinterpret_cast<void *>(0x1234)),
    CASE("      1234", "%10p", reinterpret_cast<void *>(0x1234)),
    // Widths and precisions from the arguments; a negative width is a '-'.
    CASE("    42|42    |007", "%*d|%-*d|%.*d", 6, 42, 6, 42, 3, 7),
    CASE("7   |0", "%*d|%.*d", -4, 7, -1, 0),
    // Unknown conversions are printed as '%' and the letter, taking no
    // argument; "%%" ignores a width.
    CASE("%y|%y|%", "%y|%5y|%5%"),
    CASE("%hd|%jd|5", "%hhd|%jd|%d", 5),
    CASE("ab%", "ab%"),
    CASE("ab%", "ab%5"),
    // Floating point is the C library's, beside the kernel's conversions.
    CASE("x 1.50 0 <NULL>", "%s %.2f %.0d %s", "x", 1.5, 0, static_cast<const char *>(nullptr)),
    CASE("  2.5|1e+10|0x1p+0", "%5Lg|%g|%a", 2.5L, 1e10, 1.0),
};

TEST(Vsprintf, FormatsAsTheKernelDoes)
{
    for (const Case &c : kCases) {
        char buf[128];
        int length = c.format_into(buf, sizeof buf);
        EXPECT_EQ(buf, c.expected) << c.format;
        EXPECT_EQ(length, static_cast<int>(c.expected.size())) << c.format;
    }
}

TEST(Vsprintf, TruncatedTextKeepsTheWholeLengthAndEndsInNul)
{
    const struct {
        std::size_t size;
        const char *stored;
    } cases[] = {{0, "untouched"}, {1, ""}, {3, "ab"}, {4, "ab0"}, {6, "ab0x0"}, {7, "ab0x0 "},
                 {9, "ab0x0 1."}, {12, "ab0x0 1.50"}, {100, "ab0x0 1.50"}};
    for (const auto &c : cases) {
        char buf[100] = "untouched";
        EXPECT_EQ(kernel_snprintf(buf, c.size, "ab%#x %.2f", 0, 1.5), 10) << c.size;
        EXPECT_STREQ(buf, c.stored) << c.size;
    }
}

TEST(Vsprintf, SizeNegativeAsAnIntWritesNothing)
{
    char buf[8] = "kept";
    EXPECT_EQ(kernel_snprintf(buf, static_cast<std::size_t>(-1), "%d", 42), 0);
    EXPECT_STREQ(buf, "kept");
}

TEST(Vsprintf, PercentNStoresTheLengthSoFar)
{
    int as_int = -1;
    long as_long = -1;
    std::size_t as_size = 0;
    char buf[4];
    EXPECT_EQ(kernel_snprintf(buf, sizeof buf, "abc%n|%ln|%zn", &as_int, &as_long, &as_size), 5);
    EXPECT_EQ(as_int, 3);
    EXPECT_EQ(as_long, 4) << "the length of the whole text, not of what is stored";
    EXPECT_EQ(as_size, 5u);
}

TEST(Vsprintf, TheHostFormatterIsTheCLibrarys)
{
    char buf[32];
    hostk::host_snprintf(buf, sizeof buf, "%#x|%.0d|%s", 0, 0, "x");
    EXPECT_STREQ(buf, "0||x");
}

TEST(Vsprintf, LibstdcxxStillPrintsFloatingPoint)
{
    std::ostringstream stream;
    stream << 2.5 << ' ' << std::fixed << 0.25;
    EXPECT_EQ(stream.str(), "2.5 0.250000");
    EXPECT_EQ(std::to_string(1.5), "1.500000");
}

}  // namespace
