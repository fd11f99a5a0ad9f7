// Translation between the target's constants and the host's.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arch/mips/abi.hpp"

namespace {

// The values that differ between the MIPS target and most other ports.
static_assert(target::kO_NONBLOCK == 0x80 && target::kSOCK_DGRAM == 1 && target::kSOCK_STREAM == 2);
// Common Linux ports such as x86 use 1, 2 and 98 for these three, so a host constant used by
// mistake in the target table fails to compile there.
static_assert(target::kSOL_SOCKET == 0xffff && target::kSO_REUSEADDR == 4 && target::kEADDRINUSE == 125);
// The FIFO type is 0x1000 and octal 0666 is 0x1B6, which together give 0x11B6.
static_assert((target::kS_IFIFO | 0666) == 0x11B6);

TEST(AbiTest, FlagsAndModesTranslateBothWays)
{
    // Both tables run in both directions, so a row may hold only bits that have a counterpart on
    // each side. The last mode, 0644, has no file type and checks that bare permissions gain none.
    struct Case {
        unsigned target, host;
    } open_flags[] = {
        {target::kO_RDONLY, O_RDONLY},
        {target::kO_RDWR | target::kO_NONBLOCK, O_RDWR | O_NONBLOCK},
        {target::kO_WRONLY | target::kO_CREAT | target::kO_EXCL | target::kO_TRUNC | target::kO_APPEND,
         O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_APPEND},
        {target::kO_RDONLY | target::kO_NOFOLLOW | target::kO_DIRECTORY | target::kO_SYNC,
         O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_SYNC},
    }, modes[] = {
        {target::kS_IFIFO | 0666, S_IFIFO | 0666},
        {target::kS_IFREG | target::kS_ISUID | 0750, S_IFREG | S_ISUID | 0750},
        {target::kS_IFDIR | 0755, S_IFDIR | 0755},
        {0644, 0644},
    };
    for (const Case &c : open_flags) {
        EXPECT_EQ(hostk::host_open_flags(c.target), c.host) << std::hex << c.target;
        // The way back must give exactly the starting value; two target flags folded into one host
        // bit would fail here.
        EXPECT_EQ(hostk::target_open_flags(c.host), c.target) << std::hex << c.host;
    }
    for (const Case &c : modes) {
        EXPECT_EQ(hostk::host_mode(c.target), c.host) << std::oct << c.target;
        EXPECT_EQ(hostk::target_mode(c.host), c.target) << std::oct << c.host;
    }
    // Checked one way only, since a dropped bit cannot be recovered from the host value.
    EXPECT_EQ(hostk::host_open_flags(0x40000000u | target::kO_RDWR), unsigned{O_RDWR}) << "unknown bits dropped";
    EXPECT_EQ(hostk::host_access_mode(target::kR_OK | target::kX_OK), R_OK | X_OK);
    // F_OK is zero, so a pure existence check must not pick up a permission bit.
    EXPECT_EQ(hostk::host_access_mode(target::kF_OK), F_OK);
}

TEST(AbiTest, SocketNumbersTranslateAndUnknownOnesAreMinusOne)
{
    // The translations run while the table is built; the loop below only compares. Option names
    // depend on their level, so IP_TOS is known at SOL_IP but gives -1 at SOL_SOCKET.
    struct Case {
        const char *what;
        int got, expected;
    } cases[] = {
        {"AF_INET", hostk::host_af(target::kAF_INET), AF_INET},
        {"AF_INET6", hostk::host_af(target::kAF_INET6), AF_INET6},
        {"AF_INET6 back", hostk::target_af(AF_INET6), target::kAF_INET6},
        {"AF 99", hostk::host_af(99), -1},
        {"SOCK_DGRAM", hostk::host_socktype(target::kSOCK_DGRAM), SOCK_DGRAM},
        {"SOCK_STREAM", hostk::host_socktype(target::kSOCK_STREAM), SOCK_STREAM},
        {"SOCK_STREAM back", hostk::target_socktype(SOCK_STREAM), target::kSOCK_STREAM},
        {"IPPROTO_UDP", hostk::host_protocol(target::kIPPROTO_UDP), IPPROTO_UDP},
        {"IPPROTO_TCP", hostk::host_protocol(target::kIPPROTO_TCP), IPPROTO_TCP},
        {"SOL_SOCKET", hostk::host_sockopt_level(target::kSOL_SOCKET), SOL_SOCKET},
        {"SOL_IP", hostk::host_sockopt_level(target::kSOL_IP), SOL_IP},
        {"SO_REUSEADDR", hostk::host_sockopt_name(target::kSOL_SOCKET, target::kSO_REUSEADDR), SO_REUSEADDR},
        {"IP_TOS", hostk::host_sockopt_name(target::kSOL_IP, target::kIP_TOS), IP_TOS},
        {"IP_TOS at SOL_SOCKET", hostk::host_sockopt_name(target::kSOL_SOCKET, target::kIP_TOS), -1},
        {"EADDRINUSE", hostk::target_errno(EADDRINUSE), target::kEADDRINUSE},
        {"EADDRINUSE back", hostk::host_errno(target::kEADDRINUSE), EADDRINUSE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
    // Two flags in one call show that message flags are translated bit by bit, not looked up as
    // one number.
    EXPECT_EQ(hostk::host_msg_flags(target::kMSG_DONTWAIT | target::kMSG_PEEK), unsigned{MSG_DONTWAIT | MSG_PEEK});
    EXPECT_EQ(hostk::target_msg_flags(MSG_TRUNC), target::kMSG_TRUNC);
}

}  // namespace
