// Module files are outside input: every offset and size read from one is
// checked against the file before it is followed.
#include "kernel/module/elf.hpp"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace hostk::elf {

namespace {

// The build's own kind of object: modules are loaded into this process.
#if __SIZEOF_POINTER__ == 8
using Ehdr = Elf64_Ehdr;
using Shdr = Elf64_Shdr;
using Sym = Elf64_Sym;
constexpr unsigned char kClass = ELFCLASS64;
#else
using Ehdr = Elf32_Ehdr;
using Shdr = Elf32_Shdr;
using Sym = Elf32_Sym;
constexpr unsigned char kClass = ELFCLASS32;
#endif
constexpr unsigned char kByteOrder =
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? ELFDATA2MSB : ELFDATA2LSB;

// Whether [offset, offset + size) lies inside a file of file_size bytes,
// without overflow.
bool in_file(std::uint64_t offset, std::uint64_t size, std::size_t file_size)
{
    // Subtracting after the first test cannot wrap, whereas offset + size could. With a file of
    // 100 bytes, offset 90 and size 20, 20 <= 10 fails; offset 100 with size 0 passes.
    return offset <= file_size && size <= file_size - offset;
}

// Copies the bytes out because a file offset need not be aligned for T. The range is not checked
// here, so callers must have done that first.
template <typename T> T read_struct(const std::string &bytes, std::uint64_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

Error read_file(const std::string &path, std::string &out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? Error::not_found
               : errno == EACCES                   ? Error::no_access
                                                   : Error::unreadable;
    struct stat st;
    Error result = Error::none;
    // Opening a directory read-only succeeds, so the file type has to be tested on the descriptor.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = Error::unreadable;
    } else {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t got = read(fd, out.data() + done, out.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            // Zero means the file ended before the size fstat gave, so a file that shrinks
            // meanwhile is refused rather than left padded with zero bytes.
            if (got <= 0) {
                result = Error::unreadable;
                break;
            }
            done += static_cast<std::size_t>(got);
        }
    }
    close(fd);
    return result;
}

}  // namespace

Error Image::load(const std::string &path)
{
    // An image can be loaded again, so results of an earlier load go first. After a failed load
    // the members may be partly filled.
    bytes_.clear();
    sections_.clear();
    undefined_.clear();
    if (Error error = read_file(path, bytes_); error != Error::none)
        return error;
    // The order matters: the symbol pass follows section offsets that only read_headers has
    // checked.
    if (!read_headers() || !read_undefined_symbols())
        return Error::bad_format;
    return Error::none;
}

bool Image::read_headers()
{
    if (bytes_.size() < sizeof(Ehdr))
        return false;
    auto header = read_struct<Ehdr>(bytes_, 0);
    // The entry size must match because the loop below steps by sizeof(Shdr), and the name table's
    // index must be below the section count because sections_ is indexed with it unchecked.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kClass ||
        header.e_ident[EI_DATA] != kByteOrder || header.e_ident[EI_VERSION] != EV_CURRENT ||
        header.e_type != ET_DYN || header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 ||
        header.e_shstrndx >= header.e_shnum)
        return false;
    if (!in_file(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Shdr), bytes_.size()))
        return false;

    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        auto raw = read_struct<Shdr>(bytes_, header.e_shoff + i * sizeof(Shdr));
        SectionHeader section{raw.sh_name,   raw.sh_type, raw.sh_flags, raw.sh_addr,
                              raw.sh_offset, raw.sh_size, raw.sh_link,  raw.sh_entsize};
        // A no-bits section takes no space in the file, so its size may rightly exceed the file's.
        if (section.type != SHT_NOBITS && !in_file(section.offset, section.size, bytes_.size()))
            return false;
        sections_.push_back(section);
    }
    names_index_ = header.e_shstrndx;
    return sections_[names_index_].type == SHT_STRTAB;
}

// The view points into bytes_. Requiring a string table also rules out no-bits sections, whose
// ranges were never checked, and the terminator must lie inside the table itself.
bool Image::string_at(const SectionHeader &table, std::uint64_t offset, std::string_view &out) const
{
    if (table.type != SHT_STRTAB || offset >= table.size)
        return false;
    const char *start = bytes_.data() + table.offset + offset;
    const void *end = std::memchr(start, '\0', table.size - offset);
    if (!end)
        return false;
    out = std::string_view(start, static_cast<std::size_t>(static_cast<const char *>(end) - start));
    return true;
}

bool Image::section(std::string_view name, Section &out) const
{
    // The first match wins, and a section whose name cannot be read is passed over. Without a
    // match out stays untouched, so insmod's default Section counts as a table of zero entries.
    for (const SectionHeader &header : sections_) {
        std::string_view header_name;
        if (!string_at(sections_[names_index_], header.name, header_name) || header_name != name)
            continue;
        out.address = header.address;
        out.loaded = (header.flags & SHF_ALLOC) != 0;
        out.data = header.type == SHT_NOBITS
                       ? std::string_view()
                       : std::string_view(bytes_.data() + header.offset, header.size);
        return true;
    }
    return false;
}

bool Image::read_undefined_symbols()
{
    for (const SectionHeader &table : sections_) {
        if (table.type != SHT_DYNSYM)
            continue;
        if (table.entry_size != sizeof(Sym) || table.size % sizeof(Sym) != 0 ||
            table.link >= sections_.size())
            return false;
        const SectionHeader &names = sections_[table.link];
        // Entry 0 is the reserved null symbol.
        for (std::uint64_t i = 1; i < table.size / sizeof(Sym); ++i) {
            auto sym = read_struct<Sym>(bytes_, table.offset + i * sizeof(Sym));
            // Both ELF classes keep the binding in the upper four bits, so the 32-bit macro serves
            // either: 0x12 gives 1, STB_GLOBAL.
            unsigned char bind = ELF32_ST_BIND(sym.st_info);
            if (sym.st_shndx != SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK))
                continue;
            std::string_view name;
            if (!string_at(names, sym.st_name, name))
                return false;
            // The name is copied, so it does not depend on bytes_. The weak flag lets
            // resolve_symbols accept a symbol that nobody exports.
            if (!name.empty())
                undefined_.push_back({std::string(name), bind == STB_WEAK});
        }
    }
    return true;
}

}  // namespace hostk::elf
