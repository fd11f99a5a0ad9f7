// The kernel log and an optional live console.
//
// As on the target, every line of the log carries a level prefix "<N>": the
// one that the line begins with in the message, else the default; a message
// that does not end its line is continued by the next. The log keeps each
// message whole as printk() got it, in a ring, and lays out the lines with
// their prefixes when it is read: a message costs printk() one copy.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "hostk.hpp"

#include "linux/kernel.h"
#include "linux/module.h"

namespace {

constexpr std::size_t kLogBytes = 1 << 20;
constexpr char kDefaultLevel = '4';
// One message of printk(), its terminator included, as on the target.
constexpr std::size_t kMessageBytes = 1024;
// A record's header: the length of its message, low byte first.
constexpr std::size_t kHeaderBytes = 2;

bool level_prefix(const char *p, const char *end)
{
    return end - p >= 3 && p[0] == '<' && p[1] >= '0' && p[1] <= '7' && p[2] == '>';
}

// Lays out one message after those before it, whose last line ended where
// at_line_start says: appends the log's text (a prefix in front of every
// line) to raw, and the text without prefixes to plain, either may be null.
void lay_out(const char *message, std::size_t length, bool &at_line_start, std::string *raw, std::string *plain)
{
    const char *end = message + length;
    for (const char *p = message; p < end;) {
        if (at_line_start) {
            char level = kDefaultLevel;
            if (level_prefix(p, end)) {
                level = p[1];
                p += 3;
                if (p == end)
                    break;
            }
            if (raw)
                raw->append({'<', level, '>'});
        }
        const char *newline = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        std::size_t piece = static_cast<std::size_t>((newline ? newline + 1 : end) - p);
        if (raw)
            raw->append(p, piece);
        if (plain)
            plain->append(p, piece);
        at_line_start = newline != nullptr;
        p += piece;
    }
}

// The messages in a ring of kLogBytes, each after its header. Offsets count
// every byte ever stored; the log holds the records from first_ to end_.
class KernelLog {
public:
    std::mutex lock;
    std::ostream *console = &std::cout;
    bool console_at_line_start = true;

    // Stores the message text, followed by a newline when newline is set.
    void store(const char *text, std::size_t length, bool newline)
    {
        std::size_t message = length + newline;
        std::size_t record = kHeaderBytes + message;
        while (end_ + record - first_ > kLogBytes)
            first_ += kHeaderBytes + message_length(first_);
        byte(end_) = static_cast<char>(message & 0xff);
        byte(end_ + 1) = static_cast<char>(message >> 8);
        put(end_ + kHeaderBytes, text, length);
        if (newline)
            byte(end_ + kHeaderBytes + length) = '\n';
        end_ += record;
    }

    // The lines of the messages kept. Once the ring has dropped messages,
    // the first line may lack its start, and is left out.
    std::string text() const
    {
        std::string text;
        bool at_line_start = true;
        char message[kMessageBytes];
        for (std::uint64_t at = first_; at < end_;) {
            std::size_t length = message_length(at);
            get(at + kHeaderBytes, message, length);
            lay_out(message, length, at_line_start, &text, nullptr);
            at += kHeaderBytes + length;
        }
        if (first_ > start_) {
            std::size_t newline = text.find('\n');
            text.erase(0, newline == std::string::npos ? text.size() : newline + 1);
        }
        return text;
    }

    void clear()
    {
        start_ = first_ = end_;
        console_at_line_start = true;
    }

private:
    void put(std::uint64_t at, const char *bytes, std::size_t length)
    {
        std::size_t offset = static_cast<std::size_t>(at % kLogBytes);
        std::size_t first = std::min(length, kLogBytes - offset);
        std::memcpy(ring_.get() + offset, bytes, first);
        if (first < length)
            std::memcpy(ring_.get(), bytes + first, length - first);
    }

    void get(std::uint64_t at, char *bytes, std::size_t length) const
    {
        std::size_t offset = static_cast<std::size_t>(at % kLogBytes);
        std::size_t first = std::min(length, kLogBytes - offset);
        std::memcpy(bytes, ring_.get() + offset, first);
        if (first < length)
            std::memcpy(bytes + first, ring_.get(), length - first);
    }

    char &byte(std::uint64_t at) const { return ring_[static_cast<std::size_t>(at % kLogBytes)]; }

    std::size_t message_length(std::uint64_t record) const
    {
        auto low = static_cast<unsigned char>(byte(record));
        auto high = static_cast<unsigned char>(byte(record + 1));
        return low | static_cast<std::size_t>(high) << 8;
    }

    std::unique_ptr<char[]> ring_ = std::make_unique<char[]>(kLogBytes);
    // start_: where the log began (clear_log moves it); the ring has dropped
    // messages when first_ is past it.
    std::uint64_t start_ = 0, first_ = 0, end_ = 0;
};

KernelLog &kernel_log()
{
    static KernelLog log;
    return log;
}

std::string strip_levels(const std::string &raw)
{
    std::string plain;
    plain.reserve(raw.size());
    bool start = true;
    const char *end = raw.data() + raw.size();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (start && level_prefix(raw.data() + i, end))
            i += 3;
        if (i >= raw.size())
            break;
        plain += raw[i];
        start = raw[i] == '\n';
    }
    return plain;
}

// A format that is a lone string, "%s\n" or "%s": OSAL_logMsg hands on its
// finished line so, as it must on the target, whose kernel has no entry for
// finished text. Such a message is copied, not formatted a second time.
bool lone_string_format(const char *fmt, bool *newline)
{
    if (fmt[0] != '%' || fmt[1] != 's')
        return false;
    *newline = fmt[2] == '\n';
    return fmt[2 + *newline] == '\0';
}

// Stores the message and shows it on the console when that is on.
void log_message(const char *text, std::size_t length, bool newline)
{
    KernelLog &log = kernel_log();
    std::lock_guard guard(log.lock);
    log.store(text, length, newline);
    if (!hostk::booted() || !hostk::boot_options().console || !log.console)
        return;
    std::string echoed;
    lay_out(text, length, log.console_at_line_start, nullptr, &echoed);
    if (newline)
        lay_out("\n", 1, log.console_at_line_start, nullptr, &echoed);
    if (!echoed.empty()) {
        *log.console << echoed;
        log.console->flush();
    }
}

}  // namespace

namespace hostk {

std::string dmesg(bool raw)
{
    KernelLog &log = kernel_log();
    std::lock_guard guard(log.lock);
    std::string text = log.text();
    return raw ? text : strip_levels(text);
}

void clear_log()
{
    KernelLog &log = kernel_log();
    std::lock_guard guard(log.lock);
    log.clear();
}

void set_console(std::ostream *stream)
{
    KernelLog &log = kernel_log();
    std::lock_guard guard(log.lock);
    log.console = stream;
}

}  // namespace hostk

// The message is cut to kMessageBytes - 1 characters, as vsnprintf cuts it;
// the result is vsnprintf's, the length of the whole message.
extern "C" int printk(const char *fmt, ...)
{
    va_list args;
    bool newline = false;
    const char *text = nullptr;
    if (lone_string_format(fmt, &newline)) {
        va_start(args, fmt);
        text = va_arg(args, const char *);
        va_end(args);
    }
    // A null string is left to the formatter, which knows how to print it.
    if (text) {
        std::size_t whole = std::strlen(text);
        std::size_t kept = std::min(whole, kMessageBytes - 1);
        log_message(text, kept, newline && kept < kMessageBytes - 1);
        return static_cast<int>(whole + newline);
    }
    char buf[kMessageBytes];
    va_start(args, fmt);
    int whole = vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    // The log takes the message up to its first NUL.
    log_message(buf, whole < 0 ? 0 : strnlen(buf, sizeof buf), false);
    return whole;
}

EXPORT_SYMBOL(printk);
