// Translation between the target's error numbers and the host's, from the
// one table of target error numbers.
#include <cerrno>

#include "abi.hpp"

namespace {

struct ErrnoEntry {
    int target;
    int host;
    const char *text;
};

constexpr ErrnoEntry kErrnoTable[] = {
#define __HOSTK_ERRNO(name, value, text) {value, name, text},
#include "asm/errno_table.h"
#undef __HOSTK_ERRNO
};

}  // namespace

namespace hostk {

int target_errno(int host)
{
    if (host == EWOULDBLOCK)
        host = EAGAIN;
    for (const ErrnoEntry &e : kErrnoTable)
        if (e.host == host)
            return e.target;
    return target::kEIO;
}

int host_errno(int target)
{
    for (const ErrnoEntry &e : kErrnoTable)
        if (e.target == target)
            return e.host;
    return EINVAL;
}

const char *target_strerror(int target)
{
    for (const ErrnoEntry &e : kErrnoTable)
        if (e.target == target)
            return e.text;
    return "Unknown error";
}

}  // namespace hostk
