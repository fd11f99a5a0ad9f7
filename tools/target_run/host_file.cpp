/*
 * Reads a file to its end in chunks through plain descriptors, retrying reads that a signal
 * interrupted.
 */
#include "host_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace target_run {

bool read_host_file(const std::string &path, std::string &contents)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    contents.clear();
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // close may change errno, which callers turn into their message. After a failed read,
            // contents holds the part read so far.
            int saved = errno;
            ::close(fd);
            errno = saved;
            return got == 0;
        }
        contents.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace target_run
