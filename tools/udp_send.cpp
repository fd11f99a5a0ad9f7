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
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kExitAllAcknowledged = 0;
constexpr int kExitMissing = 1;
constexpr int kExitUsage = 2;

struct Options {
    const char *address = "127.0.0.1";
    std::uint16_t port = 0;
    unsigned count = 1;
    int timeout_ms = 2000;
    std::string text = "hello from udp-send";
};

void usage(FILE *out)
{
    std::fprintf(out,
                 "Usage: udp-send [-n COUNT] [-t MS] [-a ADDRESS] PORT [TEXT]\n"
                 "Sends COUNT datagrams (default 1) \"TEXT #i\" to ADDRESS:PORT (default\n"
                 "127.0.0.1) one after another, and after each waits up to MS milliseconds\n"
                 "(default 2000) for a datagram in answer, which it prints. Exits 0 when every\n"
                 "datagram was answered, 1 when one was not, 2 on a usage error.\n");
}

bool parse_number(const char *text, unsigned long max, unsigned long &out)
{
    char *end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0 || value > max)
        return false;
    out = value;
    return true;
}

bool parse_options(int argc, char **argv, Options &options)
{
    int option;
    unsigned long value;
    while ((option = getopt(argc, argv, "n:t:a:h")) != -1) {
        switch (option) {
        case 'n':
            if (!parse_number(optarg, 1000000, value) || value == 0)
                return false;
            options.count = static_cast<unsigned>(value);
            break;
        case 't':
            if (!parse_number(optarg, 3600000, value))
                return false;
            options.timeout_ms = static_cast<int>(value);
            break;
        case 'a': options.address = optarg; break;
        case 'h': usage(stdout); std::exit(kExitAllAcknowledged);
        default: return false;
        }
    }
    if (optind == argc || argc - optind > 2)
        return false;
    if (!parse_number(argv[optind], 65535, value) || value == 0)
        return false;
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
    if (polled <= 0) {
        std::printf("udp-send: no answer within %d ms\n", timeout_ms);
        return false;
    }
    char answer[2048];
    ssize_t got = recv(sock, answer, sizeof answer - 1, 0);
    if (got < 0) {
        std::printf("udp-send: no answer: %s\n", std::strerror(errno));
        return false;
    }
    answer[got] = '\0';
    std::printf("udp-send: answer: '%s'\n", answer);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse_options(argc, argv, options)) {
        usage(stderr);
        return kExitUsage;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.address, &to.sin_addr) != 1) {
        std::fprintf(stderr, "udp-send: '%s' is not an IPv4 address\n", options.address);
        return kExitUsage;
    }
    // Connected, so that only the peer's answers arrive and a closed port is
    // reported instead of waited for.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0 || connect(sock, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        std::fprintf(stderr, "udp-send: %s:%u: %s\n", options.address, options.port,
                     std::strerror(errno));
        return kExitMissing;
    }
    unsigned answered = 0;
    for (unsigned i = 1; i <= options.count; ++i) {
        std::string datagram = options.text + " #" + std::to_string(i);
        if (send(sock, datagram.data(), datagram.size(), 0) < 0) {
            std::printf("udp-send: send failed: %s\n", std::strerror(errno));
            continue;
        }
        std::printf("udp-send: sent %zu bytes to %s:%u: '%s'\n", datagram.size(),
                    options.address, options.port, datagram.c_str());
        std::fflush(stdout);
        answered += await_answer(sock, options.timeout_ms);
        std::fflush(stdout);
    }
    close(sock);
    std::printf("udp-send: %u sent, %u answered\n", options.count, answered);
    return answered == options.count ? kExitAllAcknowledged : kExitMissing;
}
