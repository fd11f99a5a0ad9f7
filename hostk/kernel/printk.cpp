// The kernel log: a ring buffer of lines, each stored with its "<N>" level
// prefix, and an optional live console.
#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "hostk.hpp"

#include "linux/kernel.h"
#include "linux/module.h"

namespace {

constexpr std::size_t kLogBytes = 1 << 20;
// The log is cut back to kLogBytes once it outgrew them by this much, so
// that it holds the latest kLogBytes at least.
constexpr std::size_t kLogSlack = kLogBytes / 4;
constexpr char kDefaultLevel = '4';
// What one printk may add: its text, of at most this many characters, with
// a level prefix for every line.
constexpr std::size_t kPrintkBytes = 1024;
constexpr std::size_t kMostAdded = 4 * kPrintkBytes;

// The log's text in a ring of its own, made once: printk never allocates,
// so that it cannot fail for want of memory, and a cut at the front moves
// nothing. Offsets count from the oldest character kept.
class LogText {
public:
    static constexpr std::size_t npos = std::string::npos;

    std::size_t size() const { return size_; }
    void clear()
    {
        start_ = 0;
        size_ = 0;
    }
    // Adds what fits (all of one printk's text does, see trim).
    void append(const char *piece, std::size_t length)
    {
        length = std::min(length, kRingBytes - size_);
        std::size_t end = index(size_);
        std::size_t first = std::min(length, kRingBytes - end);
        std::memcpy(text_ + end, piece, first);
        if (first < length)
            std::memcpy(text_, piece + first, length - first);
        size_ += length;
    }
    std::size_t find(char c, std::size_t from) const
    {
        for (std::size_t at = from; at < size_;) {
            const char *run = text_ + index(at);
            std::size_t run_length = std::min(size_ - at, static_cast<std::size_t>(text_ + kRingBytes - run));
            if (const void *found = std::memchr(run, c, run_length))
                return at + static_cast<std::size_t>(static_cast<const char *>(found) - run);
            at += run_length;
        }
        return npos;
    }
    void erase_front(std::size_t length)
    {
        start_ = index(length);
        size_ -= length;
    }
    // The text, oldest first.
    std::string str() const
    {
        std::string text;
        text.reserve(size_);
        std::size_t first = std::min(size_, kRingBytes - start_);
        text.append(text_ + start_, first);
        text.append(text_, size_ - first);
        return text;
    }

private:
    // The least power of two that holds the most the log grows to.
    static constexpr std::size_t kRingBytes = std::bit_ceil(kLogBytes + kLogSlack + kMostAdded);

    std::size_t index(std::size_t offset) const { return (start_ + offset) & (kRingBytes - 1); }

    char text_[kRingBytes];
    std::size_t start_ = 0;  // where the oldest character is
    std::size_t size_ = 0;
};

struct KernelLog {
    std::mutex lock;
    LogText text;              // whole lines and the open last line, raw
    bool at_line_start = true;
    std::ostream *console = &std::cout;
};

KernelLog &kernel_log()
{
    static KernelLog log;
    return log;
}

bool level_prefix(const char *p)
{
    return p[0] == '<' && p[1] >= '0' && p[1] <= '7' && p[2] == '>';
}

// Drops whole lines from the front once the log outgrows its size.
void trim(LogText &text)
{
    if (text.size() <= kLogBytes + kLogSlack)
        return;
    std::size_t cut = text.find('\n', text.size() - kLogBytes);
    text.erase_front(cut == LogText::npos ? text.size() - kLogBytes : cut + 1);
}

std::string strip_levels(std::string_view raw)
{
    std::string plain;
    plain.reserve(raw.size());
    bool start = true;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (start && i + 2 < raw.size() && level_prefix(raw.data() + i))
            i += 3;
        if (i >= raw.size())
            break;
        plain += raw[i];
        start = raw[i] == '\n';
    }
    return plain;
}

// One printk's text: a run of characters without a NUL and, when a lone
// "%s\n" adds it, a newline after them, so that the caller's string is
// taken as it stands instead of being copied first.
struct Message {
    const char *text;
    std::size_t length;
    bool newline;
};

// A format that is a lone string, "%s\n" or "%s": OSAL_logMsg hands on its
// finished line so, as it must on the target, whose kernel has no entry for
// finished text. Such a message is taken as it stands, not formatted a
// second time.
bool lone_string_format(const char *fmt, bool *newline)
{
    if (fmt[0] != '%' || fmt[1] != 's')
        return false;
    *newline = fmt[2] == '\n';
    return fmt[2 + *newline] == '\0';
}

// The message that vsnprintf would write into printk's buffer for the lone
// string format: the text and the newline, cut to the buffer. The whole
// message's length goes to *length.
Message lone_string_message(const char *text, bool newline, int *length)
{
    std::size_t whole = std::strlen(text);
    std::size_t kept = std::min(whole, kPrintkBytes - 1);
    *length = static_cast<int>(whole + newline);
    return {text, kept, newline && kept < kPrintkBytes - 1};
}

void append(KernelLog &log, const char *piece, std::size_t length, bool echo)
{
    log.text.append(piece, length);
    if (echo)
        log.console->write(piece, static_cast<std::streamsize>(length));
}

// Whole pieces up to and including each newline: the level prefix goes in
// front of every line, the text is appended in one step.
void record(KernelLog &log, const Message &message, bool echo)
{
    const char *text = message.text;
    std::size_t end = message.length + message.newline;
    for (std::size_t at = 0; at < end;) {
        if (log.at_line_start) {
            char level = kDefaultLevel;
            // The added newline cannot be part of a level prefix.
            if (at + 2 < message.length && level_prefix(text + at)) {
                level = text[at + 1];
                at += 3;
                if (at == end)
                    break;
            }
            const char prefix[] = {'<', level, '>'};
            log.text.append(prefix, sizeof prefix);
        }
        const void *newline = std::memchr(text + at, '\n', message.length - at);
        std::size_t piece_end = newline ? static_cast<std::size_t>(static_cast<const char *>(newline) - text) + 1
                                        : message.length;
        append(log, text + at, piece_end - at, echo);
        log.at_line_start = newline != nullptr;
        if (!newline && message.newline) {
            append(log, "\n", 1, echo);
            log.at_line_start = true;
            piece_end = end;
        }
        at = piece_end;
    }
}

}  // namespace

namespace hostk {

std::string dmesg(bool raw)
{
    KernelLog &log = kernel_log();
    std::lock_guard guard(log.lock);
    std::string text = log.text.str();
    return raw ? text : strip_levels(text);
}

void clear_log()
{
    KernelLog &log = kernel_log();
    std::lock_guard guard(log.lock);
    log.text.clear();
    log.at_line_start = true;
}

void set_console(std::ostream *stream)
{
    KernelLog &log = kernel_log();
    std::lock_guard guard(log.lock);
    log.console = stream;
}

}  // namespace hostk

extern "C" int printk(const char *fmt, ...)
{
    char buf[kPrintkBytes];
    va_list args;
    bool newline = false;
    const char *text = nullptr;
    if (lone_string_format(fmt, &newline)) {
        va_start(args, fmt);
        text = va_arg(args, const char *);
        va_end(args);
    }
    int length;
    Message message;
    // A null string is left to the formatter, which knows how to print it.
    if (text) {
        message = lone_string_message(text, newline, &length);
    } else {
        va_start(args, fmt);
        length = vsnprintf(buf, sizeof buf, fmt, args);
        va_end(args);
        message = {buf, std::strlen(buf), false};
    }

    KernelLog &log = kernel_log();
    std::lock_guard guard(log.lock);
    bool echo = hostk::booted() && hostk::boot_options().console && log.console;
    record(log, message, echo);
    trim(log.text);
    if (echo)
        log.console->flush();
    return length;
}

EXPORT_SYMBOL(printk);
