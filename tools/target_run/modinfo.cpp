/*
 * Extracts the strings of a module's information section from a copy of the file in memory.
 * read_modinfo loads the file, find_modinfo walks the section headers through ElfReader until a
 * name matches, and the section found is cut into records. That section is a view into the loaded
 * bytes and lives only as long as they do, while the records are copies. ElfReader::header must
 * succeed before other reads, since it fixes the word size and byte order they use.
 */
#include "modinfo.hpp"

#include "host_file.hpp"

#include <cstdint>
#include <string_view>

namespace target_run {

namespace {

// Reads fixed-width fields of an ELF file in its own byte order, checking
// every offset against the file's size.
class ElfReader {
public:
    explicit ElfReader(std::string_view bytes) : bytes_(bytes) {}

    bool header()
    {
        // 52 bytes is the size of a 32-bit ELF header; a 64-bit one needs 64, which is checked
        // once the class is known.
        if (bytes_.size() < 52 || bytes_.substr(0, 4) != "\177ELF")
            return false;
        wide_ = bytes_[4] == 2;
        big_endian_ = bytes_[5] == 2;
        return (bytes_[4] == 1 || wide_) && (bytes_[5] == 1 || big_endian_) &&
               bytes_.size() >= (wide_ ? 64u : 52u);
    }

    bool wide() const { return wide_; }

    // An unsigned field of size bytes at offset; false when it lies outside.
    bool field(std::uint64_t offset, unsigned size, std::uint64_t &value) const
    {
        // Subtracting after the first test avoids offset + size, which could wrap around for a
        // huge offset taken from the file.
        if (offset > bytes_.size() || bytes_.size() - offset < size)
            return false;
        value = 0;
        for (unsigned i = 0; i < size; ++i) {
            // Takes the most significant byte first. The bytes 01 02 give 258 in a big-endian file
            // and 513 in a little-endian one.
            unsigned index = big_endian_ ? i : size - 1 - i;
            value = value << 8 | static_cast<unsigned char>(bytes_[offset + index]);
        }
        return true;
    }

    // A word: 4 bytes in a 32-bit file, 8 in a 64-bit one.
    bool word(std::uint64_t offset, std::uint64_t &value) const
    {
        return field(offset, wide_ ? 8 : 4, value);
    }

    bool slice(std::uint64_t offset, std::uint64_t size, std::string_view &out) const
    {
        if (offset > bytes_.size() || bytes_.size() - offset < size)
            return false;
        out = bytes_.substr(offset, size);
        return true;
    }

private:
    std::string_view bytes_;
    bool wide_ = false;
    bool big_endian_ = false;
};

struct SectionHeader {
    std::uint64_t name, type, offset, size;
};

bool section_header(const ElfReader &elf, std::uint64_t table, std::uint64_t entry_size,
                    std::uint64_t index, SectionHeader &out)
{
    std::uint64_t at = table + index * entry_size;
    // sh_name, sh_type, then (32-bit) flags, addr, offset, size as words.
    std::uint64_t word = elf.wide() ? 8 : 4;
    // The offset and size fields lie at 16 and 20 in a 32-bit header, and at 24 and 32 in a 64-bit
    // one.
    return elf.field(at, 4, out.name) && elf.field(at + 4, 4, out.type) &&
           elf.word(at + 8 + 2 * word, out.offset) && elf.word(at + 8 + 3 * word, out.size);
}

constexpr std::uint64_t kNoBits = 8;  // SHT_NOBITS

bool find_modinfo(std::string_view bytes, std::string_view &section)
{
    ElfReader elf(bytes);
    if (!elf.header())
        return false;
    std::uint64_t table, entry_size, count, names_index;
    bool wide = elf.wide();
    // An entry size below the standard header's is refused, though a larger one is stepped over
    // correctly. A count of 0 fails too, as no names_index is below it.
    if (!elf.word(wide ? 40 : 32, table) || !elf.field(wide ? 58 : 46, 2, entry_size) ||
        !elf.field(wide ? 60 : 48, 2, count) || !elf.field(wide ? 62 : 50, 2, names_index) ||
        entry_size < (wide ? 64u : 40u) || names_index >= count)
        return false;
    SectionHeader names;
    std::string_view name_table;
    if (!section_header(elf, table, entry_size, names_index, names) ||
        !elf.slice(names.offset, names.size, name_table))
        return false;
    for (std::uint64_t index = 0; index < count; ++index) {
        SectionHeader header;
        if (!section_header(elf, table, entry_size, index, header) ||
            header.name >= name_table.size())
            return false;
        std::string_view name = name_table.substr(header.name);
        name = name.substr(0, name.find('\0'));
        if (name != ".modinfo")
            continue;
        // Such a section occupies no bytes in the file, so its offset and size must not be used to
        // slice it.
        if (header.type == kNoBits) {
            section = {};
            return true;
        }
        return elf.slice(header.offset, header.size, section);
    }
    // An object without records: nothing to show, as for any such file.
    section = {};
    return true;
}

}  // namespace

ModinfoError read_modinfo(const std::string &path, std::vector<std::string> &records)
{
    std::string bytes;
    if (!read_host_file(path, bytes))
        return ModinfoError::unreadable;
    std::string_view section;
    if (!find_modinfo(bytes, section))
        return ModinfoError::bad_format;
    records.clear();
    // NUL-terminated records, with NUL padding between some of them.
    while (!section.empty()) {
        std::size_t end = section.find('\0');
        std::string_view record = section.substr(0, end);
        if (!record.empty())
            records.emplace_back(record);
        // The last record may lack its NUL. Without this break, end + 1 would wrap to 0 and the
        // loop would not advance.
        if (end == std::string_view::npos)
            break;
        section.remove_prefix(end + 1);
    }
    return ModinfoError::none;
}

}  // namespace target_run
