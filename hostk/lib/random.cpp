// The random pool: the host's.
#include <sys/random.h>

#include "linux/module.h"
#include "linux/random.h"

// Fills the buffer from the host's getrandom, looping because one call may return fewer bytes;
// nbytes of 0 or less writes nothing.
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
