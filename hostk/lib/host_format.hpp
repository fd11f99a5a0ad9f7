// The C library's formatter, for hostk's own host-side texts (traces,
// reports, lsmod's columns). The names vsnprintf and snprintf are the
// kernel's in this process: a module binds them, and so does any call in
// hostk's sources, which must therefore come here for the C dialect.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace hostk {

int host_vsnprintf(char *buf, std::size_t size, const char *fmt, va_list args) noexcept
    __attribute__((format(printf, 3, 0)));
int host_snprintf(char *buf, std::size_t size, const char *fmt, ...) noexcept
    __attribute__((format(printf, 3, 4)));

}  // namespace hostk
