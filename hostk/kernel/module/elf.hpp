// A reader for module files: the few parts of an ELF shared object that the
// loader needs before it maps the module (its information records, where its
// export table lies, the symbols it needs). Only objects of the build's own
// class and byte order are modules; anything else is refused as a format
// error, as the kernel refuses a module built for another machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostk::elf {

enum class Error {
    none,
    not_found,   // no such file
    no_access,   // not permitted to read it
    unreadable,  // exists but cannot be read (a directory, an I/O error)
    bad_format,  // not an ELF shared object of this build's kind, or damaged
};

struct Section {
    std::uint64_t address = 0;  // link-time address; add the load base for memory
    bool loaded = false;        // whether the section is mapped into memory at all
    std::string_view data;      // contents in the file (empty for no-bits sections)
};

struct UndefinedSymbol {
    std::string name;
    bool weak = false;
};

class Image {
public:
    // Reads and checks the whole file; the image keeps its contents. Once
    // loaded, every offset in the file has been checked against its size.
    Error load(const std::string &path);

    std::uintmax_t file_size() const { return bytes_.size(); }
    // The section of that name, or false when the file has none.
    bool section(std::string_view name, Section &out) const;
    // Every global or weak symbol that the dynamic symbol table leaves
    // undefined, in table order: what the module binds at load.
    const std::vector<UndefinedSymbol> &undefined_symbols() const { return undefined_; }

private:
    struct SectionHeader {
        std::uint32_t name = 0;
        std::uint32_t type = 0;
        std::uint64_t flags = 0;
        std::uint64_t address = 0;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint32_t link = 0;
        std::uint64_t entry_size = 0;
    };

    bool read_headers();
    bool read_undefined_symbols();
    bool string_at(const SectionHeader &table, std::uint64_t offset, std::string_view &out) const;

    std::string bytes_;
    std::vector<SectionHeader> sections_;
    std::size_t names_index_ = 0;  // the section that holds the section names
    std::vector<UndefinedSymbol> undefined_;
};

}  // namespace hostk::elf
