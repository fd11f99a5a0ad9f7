// The kernel's formatter, vsnprintf and snprintf, in 2.6.22's dialect, and
// the C library's behind it for hostk's own host-side texts.
//
// 2.6.22 parts from the C standard: a number always has at least one digit
// (a zero at precision 0 is "0"), '#' prefixes a zero too ("0x0", "00"), a
// precision does not turn zero padding off, a string below the first page is
// "<NULL>", %p is the pointer's hex digits zero-padded to its width, with no
// "0x" unless '#' asks, and a conversion it does not know is printed as '%'
// and its letter (flags, width and precision dropped, no argument taken).
//
// These names are the whole process's: libstdc++ prints floating point
// through vsnprintf ("%.*g", "%.*Lf", "%a", ...) and cannot be sent
// elsewhere. The kernel has no floating point, so the floating conversions
// alone are handed, one at a time, to the C library; every conversion the
// kernel knows stays the kernel's, in any format.
#include "lib/host_format.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <limits>
#include <string_view>

#include "linux/kernel.h"
#include "linux/module.h"

namespace {

using Formatter = int (*)(char *buf, size_t size, const char *fmt, va_list args);

// The C library's formatter, which the kernel's stands in front of under the
// same name.
Formatter c_library_vsnprintf()
{
    static const Formatter formatter = [] {
        auto found = reinterpret_cast<Formatter>(dlsym(RTLD_NEXT, "vsnprintf"));
        if (!found) {
            std::fputs("hostk: the C library's vsnprintf cannot be found\n", stderr);
            std::abort();
        }
        return found;
    }();
    return formatter;
}

// Strings at addresses in the first page are taken for null pointers.
constexpr std::uintptr_t kFirstPageEnd = 4096;

enum Flag : unsigned {
    kLeft = 1,       // '-'
    kPlus = 2,       // '+'
    kSpace = 4,      // ' '
    kAlternate = 8,  // '#'
    kZeroPad = 16,   // '0'
};

enum class Length { none, h, l, ll, L, z, t };

struct Conversion {
    unsigned flags = 0;
    int width = -1;      // -1: none
    int precision = -1;  // -1: none
    Length length = Length::none;
};

// Where the text goes: the buffer up to its room, and the length of the
// whole text, stored or not.
class Output {
public:
    Output(char *buf, size_t room) : buf_(buf), room_(room) {}

    void put(char c)
    {
        if (length_ < room_)
            buf_[length_] = c;
        ++length_;
    }
    void repeat(char c, long count)
    {
        if (count <= 0)
            return;
        if (length_ < room_)
            std::memset(buf_ + length_, c, std::min(static_cast<size_t>(count), room_ - length_));
        length_ += static_cast<size_t>(count);
    }
    void put(const char *text, size_t count)
    {
        if (length_ < room_)
            std::memcpy(buf_ + length_, text, std::min(count, room_ - length_));
        length_ += count;
    }
    // The unused room, for a piece the C library writes in place.
    char *free_space() { return length_ < room_ ? buf_ + length_ : nullptr; }
    size_t free_room() const { return length_ < room_ ? room_ - length_ : 0; }
    void advance(size_t count) { length_ += count; }

    // The NUL after the text, or in the last byte of a full buffer.
    void terminate()
    {
        if (room_ == 0)
            return;
        buf_[std::min(length_, room_ - 1)] = '\0';
    }
    size_t length() const { return length_; }

private:
    char *buf_;
    size_t room_;
    size_t length_ = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal run of digits; a width or precision beyond int is held at its
// largest.
int read_count(const char *&fmt)
{
    long value = 0;
    for (; is_digit(*fmt); ++fmt)
        value = std::min<long>(value * 10 + (*fmt - '0'), std::numeric_limits<int>::max());
    return static_cast<int>(value);
}

// Flags, width, precision and length of the conversion after its '%'; fmt
// is left at the conversion's letter.
Conversion read_conversion(const char *&fmt, va_list &args)
{
    Conversion conv;
    for (;; ++fmt) {
        switch (*fmt) {
        case '-': conv.flags |= kLeft; continue;
        case '+': conv.flags |= kPlus; continue;
        case ' ': conv.flags |= kSpace; continue;
        case '#': conv.flags |= kAlternate; continue;
        case '0': conv.flags |= kZeroPad; continue;
        }
        break;
    }
    if (is_digit(*fmt)) {
        conv.width = read_count(fmt);
    } else if (*fmt == '*') {
        ++fmt;
        conv.width = va_arg(args, int);
        if (conv.width < 0) {
            conv.flags |= kLeft;
            conv.width = conv.width == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max()
                                                                       : -conv.width;
        }
    }
    if (*fmt == '.') {
        ++fmt;
        conv.precision = 0;
        if (is_digit(*fmt)) {
            conv.precision = read_count(fmt);
        } else if (*fmt == '*') {
            ++fmt;
            conv.precision = std::max(va_arg(args, int), 0);
        }
    }
    switch (*fmt) {
    case 'h': conv.length = Length::h; break;
    case 'l': conv.length = fmt[1] == 'l' ? Length::ll : Length::l; break;
    case 'L': conv.length = Length::L; break;
    case 'Z':
    case 'z': conv.length = Length::z; break;
    case 't': conv.length = Length::t; break;
    default: return conv;
    }
    fmt += conv.length == Length::ll ? 2 : 1;
    return conv;
}

// The digits of value in base 8, 10 or 16, written backwards from end;
// returns the first, so that there is at least one. Each base has its own
// loop, so that the compiler turns the division by it into a
// multiplication or a shift.
char *put_digits(char *end, unsigned long long value, unsigned base, bool upper)
{
    const char *digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char *first = end;
    if (base == 10) {
        do {
            *--first = digit_set[value % 10];
            value /= 10;
        } while (value != 0);
        return first;
    }
    unsigned shift = base == 16 ? 4 : 3;
    do {
        *--first = digit_set[value & (base - 1)];
        value >>= shift;
    } while (value != 0);
    return first;
}

// An integer in base 8, 10 or 16: [spaces][sign][prefix][zeros][digits][spaces].
void put_number(Output &out, unsigned long long value, unsigned base, bool is_signed, bool upper,
                Conversion conv)
{
    if (conv.flags & kLeft)
        conv.flags &= ~kZeroPad;
    long pad = conv.width;
    char sign = 0;
    if (is_signed) {
        if (static_cast<long long>(value) < 0) {
            sign = '-';
            value = 0 - value;
        } else if (conv.flags & kPlus) {
            sign = '+';
        } else if (conv.flags & kSpace) {
            sign = ' ';
        }
        if (sign)
            --pad;
    }
    std::string_view prefix;
    if (conv.flags & kAlternate) {
        if (base == 16)
            prefix = upper ? "0X" : "0x";
        else if (base == 8)
            prefix = "0";
    }
    pad -= static_cast<long>(prefix.size());

    char digits[22];  // 2^64 in octal
    const char *first = put_digits(std::end(digits), value, base, upper);
    auto count = static_cast<int>(std::end(digits) - first);
    long shown = std::max(conv.precision, count);
    pad -= shown;

    if (!(conv.flags & (kLeft | kZeroPad))) {
        out.repeat(' ', pad);
        pad = 0;
    }
    if (sign)
        out.put(sign);
    if (!prefix.empty())
        out.put(prefix.data(), prefix.size());
    if (!(conv.flags & kLeft)) {
        out.repeat('0', pad);
        pad = 0;
    }
    out.repeat('0', shown - count);
    out.put(first, static_cast<size_t>(count));
    out.repeat(' ', pad);
}

void put_char(Output &out, char c, const Conversion &conv)
{
    long pad = conv.width - 1;
    if (!(conv.flags & kLeft))
        out.repeat(' ', pad);
    out.put(c);
    if (conv.flags & kLeft)
        out.repeat(' ', pad);
}

void put_string(Output &out, const char *text, const Conversion &conv)
{
    if (reinterpret_cast<std::uintptr_t>(text) < kFirstPageEnd)
        text = "<NULL>";
    // A precision bounds the read too: the text may have no NUL.
    size_t length = strnlen(text, conv.precision < 0 ? std::numeric_limits<size_t>::max()
                                                     : static_cast<size_t>(conv.precision));
    long pad = conv.width - static_cast<long>(std::min<size_t>(length, std::numeric_limits<int>::max()));
    if (!(conv.flags & kLeft))
        out.repeat(' ', pad);
    out.put(text, length);
    if (conv.flags & kLeft)
        out.repeat(' ', pad);
}

// %n: the length of the text so far, into an int, a long or a size_t.
void store_length(const Output &out, Length length, va_list &args)
{
    if (length == Length::l)
        *va_arg(args, long *) = static_cast<long>(out.length());
    else if (length == Length::z)
        *va_arg(args, size_t *) = out.length();
    else
        *va_arg(args, int *) = static_cast<int>(out.length());
}

// The argument of an integer conversion, widened as its length says.
unsigned long long integer_argument(Length length, bool is_signed, va_list &args)
{
    switch (length) {
    case Length::ll:
    case Length::L: return va_arg(args, unsigned long long);
    case Length::l: {
        unsigned long value = va_arg(args, unsigned long);
        return is_signed ? static_cast<unsigned long long>(static_cast<long>(value)) : value;
    }
    case Length::z: return va_arg(args, size_t);
    case Length::t: return static_cast<unsigned long long>(va_arg(args, ptrdiff_t));
    case Length::h: {
        auto value = static_cast<unsigned short>(va_arg(args, int));
        return is_signed ? static_cast<unsigned long long>(static_cast<short>(value)) : value;
    }
    case Length::none: break;
    }
    unsigned value = va_arg(args, unsigned);
    return is_signed ? static_cast<unsigned long long>(static_cast<int>(value)) : value;
}

bool is_floating(char letter) { return letter && std::strchr("aAeEfFgG", letter); }

// A floating conversion, which only host-side callers (libstdc++ among
// them) make, written in place by the C library.
void put_floating(Output &out, char letter, const Conversion &conv, va_list &args)
{
    char fmt[16];
    char *end = fmt;
    *end++ = '%';
    static constexpr struct {
        Flag flag;
        char letter;
    } kFlagLetters[] = {{kLeft, '-'}, {kPlus, '+'}, {kSpace, ' '}, {kAlternate, '#'}, {kZeroPad, '0'}};
    for (const auto &flag : kFlagLetters)
        if (conv.flags & flag.flag)
            *end++ = flag.letter;
    *end++ = '*';
    *end++ = '.';
    *end++ = '*';
    if (conv.length == Length::L)
        *end++ = 'L';
    *end++ = letter;
    *end = '\0';
    int width = std::max(conv.width, 0);
    int written = conv.length == Length::L
                      ? hostk::host_snprintf(out.free_space(), out.free_room(), fmt, width,
                                             conv.precision, va_arg(args, long double))
                      : hostk::host_snprintf(out.free_space(), out.free_room(), fmt, width,
                                             conv.precision, va_arg(args, double));
    if (written > 0)
        out.advance(static_cast<size_t>(written));
}

// One conversion, fmt at its letter (or at the NUL of a format that ends
// inside it, where fmt is left on the last character before).
void convert(Output &out, const char *&fmt, const Conversion &conv, va_list &args)
{
    char letter = *fmt;
    switch (letter) {
    case 'c': put_char(out, static_cast<char>(va_arg(args, int)), conv); return;
    case 's': put_string(out, va_arg(args, const char *), conv); return;
    case 'p': {
        Conversion pointer = conv;
        if (pointer.width == -1) {
            pointer.width = 2 * sizeof(void *);
            pointer.flags |= kZeroPad;
        }
        put_number(out, reinterpret_cast<std::uintptr_t>(va_arg(args, void *)), 16, false, false,
                   pointer);
        return;
    }
    case 'n': store_length(out, conv.length, args); return;
    case '%': out.put('%'); return;
    case 'o': put_number(out, integer_argument(conv.length, false, args), 8, false, false, conv); return;
    case 'x':
    case 'X':
        put_number(out, integer_argument(conv.length, false, args), 16, false, letter == 'X', conv);
        return;
    case 'd':
    case 'i': put_number(out, integer_argument(conv.length, true, args), 10, true, false, conv); return;
    case 'u': put_number(out, integer_argument(conv.length, false, args), 10, false, false, conv); return;
    }
    if (is_floating(letter)) {
        put_floating(out, letter, conv, args);
        return;
    }
    out.put('%');
    if (letter)
        out.put(letter);
    else
        --fmt;
}

// The room of a buffer: size, but never past the end of the address space.
size_t room_of(const char *buf, size_t size)
{
    return std::min<size_t>(size, std::numeric_limits<std::uintptr_t>::max() -
                                      reinterpret_cast<std::uintptr_t>(buf));
}

}  // namespace

namespace hostk {

int host_vsnprintf(char *buf, std::size_t size, const char *fmt, va_list args) noexcept
{
    return c_library_vsnprintf()(buf, size, fmt, args);
}

int host_snprintf(char *buf, std::size_t size, const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    int length = host_vsnprintf(buf, size, fmt, args);
    va_end(args);
    return length;
}

}  // namespace hostk

extern "C" {

// The length of the whole text is the result; at most size - 1 characters
// and a NUL are stored. A size that is negative as an int is a caller's
// arithmetic gone wrong: nothing is written and the result is 0.
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) noexcept
{
    if (static_cast<int>(size) < 0)
        return 0;
    va_list rest;
    va_copy(rest, args);
    Output out(buf, room_of(buf, size));
    for (; *fmt; ++fmt) {
        if (*fmt != '%') {
            // The text up to the next conversion in one piece; the loop's
            // step then moves onto the '%' or the end.
            const char *end = strchrnul(fmt, '%');
            out.put(fmt, static_cast<size_t>(end - fmt));
            fmt = end - 1;
            continue;
        }
        ++fmt;
        Conversion conv = read_conversion(fmt, rest);
        convert(out, fmt, conv, rest);
    }
    out.terminate();
    va_end(rest);
    return static_cast<int>(out.length());
}

int snprintf(char *buf, size_t size, const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    int length = vsnprintf(buf, size, fmt, args);
    va_end(args);
    return length;
}

}  // extern "C"

EXPORT_SYMBOL(vsnprintf);
EXPORT_SYMBOL(snprintf);
