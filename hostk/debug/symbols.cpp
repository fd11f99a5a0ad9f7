// Code addresses by name, from the symbol tables of the mapped files: the
// kernel (the executable that hostk is linked into), the modules and the
// host libraries. Each file's table is read once, on first use, through the
// loader's ELF reader.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "kernel/module/elf.hpp"
#include "lib/host_format.hpp"
#include "debug/stacktrace.hpp"

#include "linux/kernel.h"

namespace hostk {

namespace {

using Sym = ElfW(Sym);

struct Symbol {
    std::uintptr_t start;  // link-time address
    std::uintptr_t size;
    std::string name;
    bool local;  // a file's own name, preferred to a global alias (init_module)
};

struct ObjectSymbols {
    std::vector<Symbol> symbols;  // by start
    bool exports = false;         // a module with an export table
};

// The function symbols of one table; the string table is its link.
void read_table(const elf::Image &image, const char *table, const char *strings,
                std::vector<Symbol> &out)
{
    elf::Section symbols, names;
    if (!image.section(table, symbols) || !image.section(strings, names))
        return;
    std::size_t count = symbols.data.size() / sizeof(Sym);
    for (std::size_t i = 0; i < count; ++i) {
        Sym sym;
        std::memcpy(&sym, symbols.data.data() + i * sizeof(Sym), sizeof sym);
        int type = ELF32_ST_TYPE(sym.st_info);
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF ||
            sym.st_name >= names.data.size())
            continue;
        std::string_view rest = names.data.substr(sym.st_name);
        std::string name(rest.substr(0, rest.find('\0')));
        out.push_back({static_cast<std::uintptr_t>(sym.st_value),
                       static_cast<std::uintptr_t>(sym.st_size), std::move(name),
                       ELF32_ST_BIND(sym.st_info) == STB_LOCAL});
    }
}

std::unique_ptr<ObjectSymbols> load_object(const std::string &path)
{
    auto object = std::make_unique<ObjectSymbols>();
    elf::Image image;
    if (image.load(path) != elf::Error::none)
        return object;
    read_table(image, ".symtab", ".strtab", object->symbols);
    if (object->symbols.empty())
        read_table(image, ".dynsym", ".dynstr", object->symbols);
    std::sort(object->symbols.begin(), object->symbols.end(),
              [](const Symbol &a, const Symbol &b) {
                  // Among aliases the lookup takes the last: the local name.
                  return a.start != b.start ? a.start < b.start : a.local < b.local;
              });
    elf::Section ksymtab;
    object->exports = image.section("__ksymtab", ksymtab);
    return object;
}

struct SymbolCache {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<ObjectSymbols>> objects;
};

SymbolCache &cache()
{
    // Never destroyed: late reports (a leak report at exit) still name code.
    static SymbolCache *symbols = new SymbolCache;
    return *symbols;
}

const ObjectSymbols &symbols_of(const std::string &path)
{
    SymbolCache &symbols = cache();
    std::lock_guard guard(symbols.lock);
    auto &slot = symbols.objects[path];
    if (!slot)
        slot = load_object(path);
    return *slot;
}

struct Location {
    std::string path;        // the mapped file
    std::uintptr_t bias = 0;  // load address minus link address
    bool found = false;
};

Location locate(std::uintptr_t address)
{
    Location where;
    Dl_info info;
    link_map *map = nullptr;
    if (!dladdr1(reinterpret_cast<void *>(address), &info, reinterpret_cast<void **>(&map),
                 RTLD_DL_LINKMAP) ||
        !map)
        return where;
    where.found = true;
    where.bias = map->l_addr;
    where.path = map->l_name && *map->l_name ? map->l_name : "/proc/self/exe";
    return where;
}

bool is_module_path(std::string_view path) { return path.size() > 3 && path.ends_with(".ko"); }

std::string base_name(std::string_view path)
{
    std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A module's name: its file's base name without ".ko", '-' read as '_'.
std::string module_name_of(std::string_view path)
{
    std::string name = base_name(path);
    name.resize(name.size() - 3);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// C++ names demangled, without their parameter lists.
std::string readable(const std::string &name)
{
    int status = 0;
    char *demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !demangled)
        return name;
    std::string text(demangled);
    std::free(demangled);
    if (text.ends_with(" const"))
        text.resize(text.size() - 6);
    if (!text.ends_with(")"))
        return text;
    int depth = 0;
    for (std::size_t i = text.size(); i-- > 0;) {
        depth += text[i] == ')' ? 1 : text[i] == '(' ? -1 : 0;
        if (depth == 0) {
            text.resize(i);
            break;
        }
    }
    return text;
}

const Symbol *covering(const ObjectSymbols &object, std::uintptr_t link_address)
{
    auto after = std::upper_bound(object.symbols.begin(), object.symbols.end(), link_address,
                                  [](std::uintptr_t a, const Symbol &s) { return a < s.start; });
    while (after != object.symbols.begin()) {
        --after;
        if (link_address < after->start + std::max<std::uintptr_t>(after->size, 1))
            return &*after;
        // A sized symbol that ends before the address: look no further
        // than symbols that start at the same place.
        if (after->size != 0 && (after == object.symbols.begin() || (after - 1)->start != after->start))
            return nullptr;
    }
    return nullptr;
}

std::string hex(std::uintptr_t value)
{
    char text[32];
    hostk::host_snprintf(text, sizeof text, "%#" PRIxPTR, value);
    return text;
}

}  // namespace

std::string symbolize(std::uintptr_t address, bool return_address)
{
    std::uintptr_t looked_up = return_address && address ? address - 1 : address;
    Location where = locate(looked_up);
    if (!where.found)
        return hex(address);
    const ObjectSymbols &object = symbols_of(where.path);
    const Symbol *symbol = covering(object, looked_up - where.bias);
    std::string text;
    if (symbol) {
        std::uintptr_t offset = address - where.bias - symbol->start;
        text = readable(symbol->name) + "+" + hex(offset) + "/" + hex(symbol->size);
    } else {
        text = hex(address);
    }
    if (is_module_path(where.path))
        return text + " [" + module_name_of(where.path) + "]";
    if (where.path == "/proc/self/exe")
        return text;
    return text + " (" + base_name(where.path) + ")";
}

std::string module_of(std::uintptr_t address)
{
    Location where = locate(address);
    return where.found && is_module_path(where.path) ? module_name_of(where.path) : "";
}

std::uintptr_t caller_frame(const Trace &trace)
{
    std::uintptr_t first_module_frame = 0;
    for (std::size_t i = 0; i < trace.depth; ++i) {
        std::uintptr_t looked_up = i == 0 && trace.exact_first ? trace.frames[i] : trace.frames[i] - 1;
        Location where = locate(looked_up);
        if (!where.found || !is_module_path(where.path))
            continue;
        // A module that exports is a library of other modules (osal_kernel):
        // a call it makes for a client is the client's.
        if (!symbols_of(where.path).exports)
            return trace.frames[i];
        if (!first_module_frame)
            first_module_frame = trace.frames[i];
    }
    if (first_module_frame)
        return first_module_frame;
    return trace.depth ? trace.frames[0] : 0;
}

// Frames past the last one in kernel or module code are the host's thread
// start-up, which no kernel trace shows.
std::size_t kernel_depth(const Trace &trace)
{
    std::size_t depth = trace.depth;
    while (depth > 1) {
        Location where = locate(trace.frames[depth - 1] - 1);
        if (where.found && (where.path == "/proc/self/exe" || is_module_path(where.path)))
            break;
        --depth;
    }
    return depth;
}

std::string format_trace(const Trace &trace, const char *indent)
{
    std::string text;
    std::size_t depth = kernel_depth(trace);
    for (std::size_t i = 0; i < depth; ++i) {
        char address[32];
        hostk::host_snprintf(address, sizeof address, "[<%0*" PRIxPTR ">] ",
                      static_cast<int>(2 * sizeof(void *)), trace.frames[i]);
        text += indent;
        text += address;
        text += symbolize(trace.frames[i], !(i == 0 && trace.exact_first));
        text += '\n';
    }
    return text;
}

void print_trace(const Trace &trace, const char *level)
{
    // One printk per line, so that a reader of the live console sees the
    // trace as it comes, and the log keeps each line's level.
    // Kernel paths print traces: without memory to name the frames, the
    // trace says so instead of throwing.
    printk("%sCall Trace:\n", level);
    try {
        std::string lines = format_trace(trace);
        for (std::size_t at = 0; at < lines.size();) {
            std::size_t end = lines.find('\n', at);
            printk("%s%s\n", level, lines.substr(at, end - at).c_str());
            at = end + 1;
        }
    } catch (const std::bad_alloc &) {
        printk("%s (no memory to name the frames)\n", level);
    }
    printk("%s\n", level);
}

}  // namespace hostk
