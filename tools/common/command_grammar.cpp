/*
 * Turns option text into bounded numbers and lays out the error and help text of a command line.
 */
#include "command_grammar.hpp"

#include <cerrno>
#include <cstdlib>

namespace command_grammar {

bool parse_unsigned(const std::string &text, unsigned long long max, unsigned long long &out)
{
    // strtoull would accept a sign and turn "-1" into the largest value.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > max)
        return false;
    out = value;
    return true;
}

bool Usage::error(const std::string &message) const
{
    err << program << ": " << message << "\nTry '" << program << " --help' for more information.\n";
    return false;
}

void print_help_line(std::ostream &out, const std::string &left, std::size_t width, const char *help)
{
    std::string padded = left;
    // At least two spaces follow: 23 characters at width 24 pad to 25.
    padded.resize(std::max(padded.size() + 2, width), ' ');
    out << "  " << padded << help << '\n';
}

}  // namespace command_grammar
