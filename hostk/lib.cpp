// The kernel library: the formatter, the byte and string primitives, and the
// random pool.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/random.h>

#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/random.h"

namespace {

using Formatter = int (*)(char *buf, size_t size, const char *fmt, va_list args);

// The C library's formatter, which the kernel's below stands in front of
// under the same name.
Formatter host_vsnprintf()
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

}  // namespace

extern "C" {

// The kernel's formatter is the host's, whose dialect is the kernel's and
// more (callers keep to the kernel's: no floating point), with the kernel's
// answer to a size that is negative as an int, a caller's arithmetic gone
// wrong: nothing written, 0 returned.
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) noexcept
{
    if (static_cast<int>(size) < 0)
        return 0;
    return host_vsnprintf()(buf, size, fmt, args);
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

EXPORT_SYMBOL(memset);
EXPORT_SYMBOL(memcpy);
EXPORT_SYMBOL(memmove);
EXPORT_SYMBOL(memcmp);
EXPORT_SYMBOL(strlen);

extern "C" void get_random_bytes(void *buf, int nbytes)
{
    auto *out = static_cast<unsigned char *>(buf);
    while (nbytes > 0) {
        ssize_t got = getrandom(out, static_cast<size_t>(nbytes), 0);
        if (got <= 0)
            continue;
        out += got;
        nbytes -= static_cast<int>(got);
    }
}

EXPORT_SYMBOL(get_random_bytes);
