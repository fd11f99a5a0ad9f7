/*
 * Builds a cpio image front to back through one stdio stream, without seeking. The public adders
 * put the file type into the mode and pass on to add_entry, which emits header, name and data;
 * add_tree walks a host directory recursively and feeds the same path. Bytes go out through write,
 * which advances offset_, and pad_to works out alignment from that count alone. open must have
 * succeeded before anything is added, since write uses file_ unchecked, and finish comes last.
 */
#include "archive.hpp"

#include "host_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace target_run {

namespace {

constexpr std::uint64_t kSector = 512;

std::string join(const std::string &dir, const std::string &name)
{
    return dir.empty() ? name : dir + "/" + name;
}

}  // namespace

bool Archive::open(const std::string &path)
{
    file_ = std::fopen(path.c_str(), "wbe");
    return file_ != nullptr;
}

Archive::~Archive()
{
    if (file_)
        std::fclose(file_);
}

bool Archive::write(std::string_view bytes)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        return false;
    offset_ += bytes.size();
    return true;
}

// multiple must not exceed kSector, the length of the zeros written from. At offset 113 with
// multiple 4 the remainder is 1, so 3 bytes follow; at 116 the outer % turns 4 into 0 and nothing
// is added.
bool Archive::pad_to(std::uint64_t multiple)
{
    static const char zeros[kSector] = {};
    std::uint64_t pad = (multiple - offset_ % multiple) % multiple;
    return write(std::string_view(zeros, pad));
}

bool Archive::add_entry(std::string_view path, std::uint32_t mode, std::string_view data,
                        std::uint32_t rdev_major, std::uint32_t rdev_minor)
{
    // A header field holds eight hex digits, so a larger size could not be expressed in it.
    if (data.size() > 0xffffffffu || path.size() + 1 > 4096) {
        errno = EFBIG;
        return false;
    }
    // Six characters of magic and 13 fields of 8 make 110, plus snprintf's NUL, which is not
    // written out. Owner, group and time are 0. Each entry gets a fresh inode number and a link
    // count of 1, so hard links on the host become separate files.
    char header[111];
    std::snprintf(header, sizeof header,
                  "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", next_inode_++,
                  mode, 0u, 0u, 1u, 0u, static_cast<unsigned>(data.size()), 0u, 0u, rdev_major,
                  rdev_minor, static_cast<unsigned>(path.size() + 1), 0u);
    return write(std::string_view(header, 110)) && write(path) && write(std::string_view("", 1)) &&
           pad_to(4) && write(data) && pad_to(4);
}

bool Archive::add_directory(std::string_view path, std::uint32_t permissions)
{
    return add_entry(path, S_IFDIR | (permissions & 07777), {});
}

bool Archive::add_file(std::string_view path, std::uint32_t permissions, std::string_view contents)
{
    return add_entry(path, S_IFREG | (permissions & 07777), contents);
}

bool Archive::add_tree(const std::string &host_dir, const std::string &path,
                       std::string &failed_path)
{
    failed_path = host_dir;
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(host_dir.c_str()), closedir);
    if (!dir)
        return false;
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart.
    errno = 0;
    while (dirent *entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    if (errno != 0)
        return false;
    // A stable order, so that one tree always makes the same disk.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string host_path = host_dir + "/" + name;
        std::string guest_path = join(path, name);
        failed_path = host_path;
        struct stat status;
        if (lstat(host_path.c_str(), &status) != 0)
            return false;
        std::uint32_t permissions = status.st_mode & 07777;
        bool written = true;
        if (S_ISDIR(status.st_mode)) {
            if (!add_directory(guest_path, permissions) ||
                !add_tree(host_path, guest_path, failed_path))
                return false;
        } else if (S_ISREG(status.st_mode)) {
            std::string contents;
            if (!read_host_file(host_path, contents))
                return false;
            written = add_file(guest_path, permissions, contents);
        } else if (S_ISLNK(status.st_mode)) {
            // readlink adds no NUL but returns the length, so the buffer is cut to what was
            // filled.
            std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
            ssize_t length = readlink(host_path.c_str(), target.data(), target.size());
            if (length < 0)
                return false;
            target.resize(static_cast<std::size_t>(length));
            written = add_entry(guest_path, S_IFLNK | 0777, target);
        } else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) ||
                   S_ISBLK(status.st_mode)) {
            written = add_entry(guest_path, status.st_mode & (S_IFMT | 07777), {},
                                major(status.st_rdev), minor(status.st_rdev));
        }
        // Sockets have no meaning in another kernel: left out.
        if (!written) {
            // An empty path makes the caller report the image, not a host file, as what failed.
            failed_path.clear();
            return false;
        }
    }
    return true;
}

bool Archive::finish()
{
    if (!add_entry("TRAILER!!!", 0, {}) || !pad_to(kSector))
        return false;
    // Flushing brings out write errors that the buffered fwrite calls could not report yet.
    return std::fflush(file_) == 0;
}

}  // namespace target_run
