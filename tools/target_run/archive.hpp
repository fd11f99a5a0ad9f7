// The run's disk: a cpio archive in the "newc" format, written straight onto
// a raw disk image and padded to whole sectors; the guest's init
// (target/init/unpack.c) unpacks it into its root.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace target_run {

class Archive {
public:
    // Creates (or empties) the image file; false, with errno, when it cannot.
    bool open(const std::string &path);
    ~Archive();

    // Paths are the guest's, without the leading "/". A directory must be
    // added before what it holds. Each adder returns false with errno set
    // when the image cannot be written.
    bool add_directory(std::string_view path, std::uint32_t permissions);
    bool add_file(std::string_view path, std::uint32_t permissions, std::string_view contents);
    // Copies a tree of the host (regular files, directories, symbolic links,
    // FIFOs, device nodes) below path ("" for the root). false with errno and
    // failed_path naming what could not be read.
    bool add_tree(const std::string &host_dir, const std::string &path, std::string &failed_path);
    // The trailer and the padding; the image is complete once this succeeds.
    bool finish();

private:
    bool add_entry(std::string_view path, std::uint32_t mode, std::string_view data,
                   std::uint32_t rdev_major = 0, std::uint32_t rdev_minor = 0);
    bool write(std::string_view bytes);
    bool pad_to(std::uint64_t multiple);

    std::FILE *file_ = nullptr;
    std::uint64_t offset_ = 0;
    std::uint32_t next_inode_ = 1;
};

}  // namespace target_run
