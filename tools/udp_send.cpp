// udp-send: sends datagrams to a UDP port and waits for an acknowledgement
// of each, as a host-side peer of a module that answers what it receives
// (examples/udp_relay). An ordinary host program: it knows nothing of the
// hosted kernel.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Also the status of --help, which exits from inside parse_options.
constexpr int kExitAllAcknowledged = 0;
constexpr int kExitMissing = 1;
constexpr int kExitUsage = 2;

// Both limits keep the later narrowing casts lossless: 1000000 fits an unsigned and 3600000, one
// hour in milliseconds, fits the int that poll takes.
constexpr unsigned long kMaxCount = 1000000;
constexpr unsigned long kMaxTimeoutMs = 3600000;

// What the command line leaves out keeps its default here. The address is a borrowed pointer, to
// the literal or into argv, so nothing frees it. Port 0 means not yet set; parse_options replaces
// it or fails.
struct Options {
    const char *address = "127.0.0.1";
    std::uint16_t port = 0;
    unsigned count = 1;
    int timeout_ms = 2000;
    std::string text = "hello from udp-send";
};

void usage()
{
    std::printf(
        "Usage: udp-send [OPTION]... PORT [TEXT]\n"
        "Sends COUNT datagrams \"TEXT #1\", \"TEXT #2\"... (TEXT: \"hello from udp-send\")\n"
        "to UDP port PORT at ADDRESS, one after another, and after each waits for a\n"
        "datagram in answer from there, which it prints; a port that nobody has bound\n"
        "shows as \"no answer: Connection refused\". Exits 0 when every datagram was\n"
        "answered, 1 when one was not (or none could be sent), 2 on a usage error.\n"
        "\n"
        "Options:\n"
        "  -a, --address ADDRESS  a numeric IPv4 or IPv6 address (default 127.0.0.1;\n"
        "                         ::1 is the IPv6 loopback, fe80::1%%eth0 names a scope)\n"
        "  -n, --count COUNT      how many datagrams, 1 to %lu (default 1)\n"
        "  -t, --timeout MS       how long to wait for each answer, 0 to %lu ms\n"
        "                         (default 2000)\n"
        "  -h, --help             show this help and exit\n",
        kMaxCount, kMaxTimeoutMs);
}

// message "": getopt has said what is wrong.
bool usage_error(const std::string &message)
{
    if (!message.empty())
        std::fprintf(stderr, "udp-send: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'udp-send --help' for more information.\n");
    // Constantly false, so that parse_options can report and fail in one return statement.
    return false;
}

// Accepts a whole decimal string up to max; on failure out is left alone.
bool parse_number(const char *text, unsigned long max, unsigned long &out)
{
    char *end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    // An empty string would otherwise pass as 0. The minus sign is refused because strtoul negates
    // into the unsigned range: with a 64-bit long, "-18446744073709551615" would come out as 1.
    // "12x" fails because end stops at the x.
    if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0 || value > max)
        return false;
    out = value;
    return true;
}

bool parse_options(int argc, char **argv, Options &options)
{
    static const option kLongOptions[] = {
        {"address", required_argument, nullptr, 'a'},
        {"count", required_argument, nullptr, 'n'},
        {"timeout", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int option;
    unsigned long value;
    // GNU getopt_long moves the operands behind the options, so options may also follow PORT, and
    // optind ends at the first operand. A TEXT that begins with a dash needs "--" before it.
    while ((option = getopt_long(argc, argv, "a:n:t:h", kLongOptions, nullptr)) != -1) {
        switch (option) {
        case 'a': options.address = optarg; break;
        case 'n':
            if (!parse_number(optarg, kMaxCount, value) || value == 0)
                return usage_error("the count '" + std::string(optarg) + "' is not 1 to " +
                                   std::to_string(kMaxCount));
            options.count = static_cast<unsigned>(value);
            break;
        case 't':
            // Zero is allowed here, unlike for the count: poll then looks once and returns without
            // waiting.
            if (!parse_number(optarg, kMaxTimeoutMs, value))
                return usage_error("the timeout '" + std::string(optarg) + "' is not 0 to " +
                                   std::to_string(kMaxTimeoutMs) + " ms");
            options.timeout_ms = static_cast<int>(value);
            break;
        case 'h': usage(); std::exit(kExitAllAcknowledged);
        default: return usage_error("");
        }
    }
    if (optind == argc)
        return usage_error("no PORT given");
    // PORT and TEXT make a difference of 2; with 3 or more, argv[optind + 2] is the first surplus
    // word.
    if (argc - optind > 2)
        return usage_error("'" + std::string(argv[optind + 2]) + "' is one word too many (quote TEXT)");
    if (!parse_number(argv[optind], 65535, value) || value == 0)
        return usage_error("the port '" + std::string(argv[optind]) + "' is not 1 to 65535");
    options.port = static_cast<std::uint16_t>(value);
    if (argc - optind == 2)
        options.text = argv[optind + 1];
    return true;
}

// The answer to the datagram just sent, printed; false when none came in
// time. A refused send (nobody bound the port yet) shows up here as
// ECONNREFUSED on the connected socket.
bool await_answer(int sock, int timeout_ms)
{
    pollfd ready{sock, POLLIN, 0};
    int polled;
    do {
        polled = poll(&ready, 1, timeout_ms);
    } while (polled < 0 && errno == EINTR);
    // poll reports a pending socket error as ready even though only POLLIN was asked for, so a
    // refusal passes this test and is picked up by recv below.
    if (polled <= 0) {
        std::printf("udp-send: no answer within %d ms\n", timeout_ms);
        return false;
    }
    char answer[2048];
    // One byte is kept back for the terminator, so at most 2047 bytes of an answer are shown and
    // the rest of that datagram is dropped. An empty datagram gives 0 and still counts as an
    // answer.
    ssize_t got = recv(sock, answer, sizeof answer - 1, 0);
    if (got < 0) {
        std::printf("udp-send: no answer: %s\n", std::strerror(errno));
        return false;
    }
    answer[got] = '\0';
    std::printf("udp-send: answer: '%s'\n", answer);
    return true;
}

// The peer's address, taken as a number only: no name is looked up, and an
// IPv4 address is the four-part dotted form alone.
addrinfo *peer_address(const Options &options)
{
    // A colon occurs in every IPv6 address and in no dotted IPv4 one, so it settles the family.
    bool ipv6 = std::strchr(options.address, ':') != nullptr;
    in_addr ipv4;
    // getaddrinfo alone would also take short forms such as "127.1". IPv6 skips this check because
    // inet_pton does not accept a scope such as %eth0.
    if (!ipv6 && inet_pton(AF_INET, options.address, &ipv4) != 1)
        return nullptr;
    addrinfo hints{};
    hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(options.address, std::to_string(options.port).c_str(), &hints, &found) != 0)
        return nullptr;
    // The caller owns the list and releases it with freeaddrinfo.
    return found;
}

// "127.0.0.1:5000", "[::1]:5000".
std::string endpoint_text(const Options &options, int family)
{
    // The brackets keep the address's own colons apart from the one before the port.
    std::string address = family == AF_INET6 ? "[" + std::string(options.address) + "]" : options.address;
    return address + ":" + std::to_string(options.port);
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse_options(argc, argv, options))
        return kExitUsage;
    addrinfo *peer = peer_address(options);
    if (!peer) {
        usage_error("'" + std::string(options.address) + "' is not a numeric IPv4 or IPv6 address");
        return kExitUsage;
    }
    std::string endpoint = endpoint_text(options, peer->ai_family);
    // Connected, so that only the peer's answers arrive and a closed port is
    // reported instead of waited for.
    int sock = socket(peer->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // If socket fails, connect is skipped and errno is still that of socket. It is saved at once,
    // since freeaddrinfo may change it before the message is printed.
    int error = sock >= 0 && connect(sock, peer->ai_addr, peer->ai_addrlen) == 0 ? 0 : errno;
    freeaddrinfo(peer);
    if (error) {
        std::fprintf(stderr, "udp-send: %s: %s\n", endpoint.c_str(), std::strerror(error));
        return kExitMissing;
    }
    unsigned answered = 0;
    for (unsigned i = 1; i <= options.count; ++i) {
        std::string datagram = options.text + " #" + std::to_string(i);
        // A refusal that arrives after the previous wait has ended is reported by this send
        // instead. The loop goes on to the next number, and the missing answer makes the exit
        // status 1.
        if (send(sock, datagram.data(), datagram.size(), 0) < 0) {
            std::printf("udp-send: send failed: %s\n", std::strerror(errno));
            continue;
        }
        std::printf("udp-send: sent %zu bytes to %s: '%s'\n", datagram.size(), endpoint.c_str(),
                    datagram.c_str());
        // When stdout is a pipe or a file it is buffered, and without this the line would not
        // appear until after the wait.
        std::fflush(stdout);
        // The bool adds 1 for an answer and 0 for none.
        answered += await_answer(sock, options.timeout_ms);
        std::fflush(stdout);
    }
    close(sock);
    std::printf("udp-send: %u sent, %u answered\n", options.count, answered);
    return answered == options.count ? kExitAllAcknowledged : kExitMissing;
}
