// kernel_path_check [--guarded FUNCTION]... OBJECT...: fails when a kernel
// path can throw a C++ exception.
//
// A kernel path is code that the kernel's entry points reach: the exported
// symbols (the targets of the __ksymtab entries) and the system-call
// handlers (the functions named sys_NAME), and from there everything their
// code refers to, by call or by address (tables of file and protocol
// operations, thread start functions), as the linker's garbage collector
// would keep it if those were its only roots. The objects must be built
// with -ffunction-sections -fdata-sections, so that each function and each
// object is a section of its own and the references of one are its
// relocations.
//
// No kernel path may refer to a way of throwing: the throwing forms of
// operator new and new[] (std::nothrow is the kernel's form), a throw
// expression, the standard library's throw helpers (which container growth
// and std::string use), std::string and the other std::__cxx11 classes
// (whose growing members are compiled into the library), or std::thread.
// Two helpers are allowed, because the library calls them only on misuse
// of the object at hand and never for want of a resource:
// std::__throw_system_error (a std::mutex locked in a way it cannot be) and
// std::__throw_bad_function_call (an empty std::function called).
//
// A function named with --guarded (its unqualified name) catches what it
// and its callees throw and answers as the kernel would; it is not walked
// into. Code outside the kernel paths (the runner, the loader, the test
// hooks of hostk.hpp) may use the standard library as it likes. Exit status: 0 when
// no kernel path can throw, 1 when one can (each listed with the chain of
// references from its entry point), 2 when an object cannot be read.
#include <cxxabi.h>
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct Section {
    std::string name;
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entsize = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
};

struct Symbol {
    std::string name;
    unsigned bind = 0;
    unsigned type = 0;
    unsigned shndx = 0;
};

struct Object {
    std::string path;
    std::vector<Section> sections;
    std::vector<Symbol> symbols;
    // For every section: the symbols its relocations refer to.
    std::vector<std::vector<unsigned>> references;
};

// The bytes of one object file, read in its class and byte order.
class Reader {
public:
    explicit Reader(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

    bool valid() const
    {
        return bytes_.size() >= EI_NIDENT && std::memcmp(bytes_.data(), ELFMAG, SELFMAG) == 0 &&
               (wide() || bytes_[EI_CLASS] == ELFCLASS32);
    }
    bool wide() const { return bytes_[EI_CLASS] == ELFCLASS64; }

    std::uint64_t number(std::uint64_t offset, std::size_t width) const
    {
        if (offset + width > bytes_.size())
            throw std::runtime_error("truncated object");
        std::uint64_t value = 0;
        bool big = bytes_[EI_DATA] == ELFDATA2MSB;
        for (std::size_t i = 0; i < width; ++i) {
            std::size_t at = big ? i : width - 1 - i;
            value = value << 8 | bytes_[offset + at];
        }
        return value;
    }

    std::string text(std::uint64_t offset) const
    {
        if (offset >= bytes_.size())
            throw std::runtime_error("string outside the object");
        return reinterpret_cast<const char *>(bytes_.data() + offset);
    }

private:
    std::vector<unsigned char> bytes_;
};

#define FIELD(reader, record, Type, member) \
    (reader).number((record) + offsetof(Type, member), sizeof(Type::member))

template <typename Ehdr, typename Shdr, typename Sym, typename Rel, typename Rela>
Object parse(const Reader &r, const std::string &path)
{
    Object object{path, {}, {}, {}};
    std::uint64_t table = FIELD(r, 0, Ehdr, e_shoff);
    std::uint64_t count = FIELD(r, 0, Ehdr, e_shnum);
    std::uint64_t names_index = FIELD(r, 0, Ehdr, e_shstrndx);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t at = table + i * sizeof(Shdr);
        Section s;
        s.name = std::to_string(FIELD(r, at, Shdr, sh_name));  // resolved below
        s.type = static_cast<std::uint32_t>(FIELD(r, at, Shdr, sh_type));
        s.flags = FIELD(r, at, Shdr, sh_flags);
        s.offset = FIELD(r, at, Shdr, sh_offset);
        s.size = FIELD(r, at, Shdr, sh_size);
        s.entsize = FIELD(r, at, Shdr, sh_entsize);
        s.link = static_cast<std::uint32_t>(FIELD(r, at, Shdr, sh_link));
        s.info = static_cast<std::uint32_t>(FIELD(r, at, Shdr, sh_info));
        object.sections.push_back(s);
    }
    std::uint64_t names = object.sections.at(names_index).offset;
    for (Section &s : object.sections)
        s.name = r.text(names + std::stoull(s.name));

    for (const Section &s : object.sections) {
        if (s.type != SHT_SYMTAB)
            continue;
        std::uint64_t strings = object.sections.at(s.link).offset;
        for (std::uint64_t at = s.offset; at + sizeof(Sym) <= s.offset + s.size; at += sizeof(Sym)) {
            Symbol symbol;
            symbol.name = r.text(strings + FIELD(r, at, Sym, st_name));
            auto info = static_cast<unsigned>(FIELD(r, at, Sym, st_info));
            symbol.bind = info >> 4;
            symbol.type = info & 0xf;
            symbol.shndx = static_cast<unsigned>(FIELD(r, at, Sym, st_shndx));
            object.symbols.push_back(symbol);
        }
    }

    object.references.resize(object.sections.size());
    for (const Section &s : object.sections) {
        if (s.type != SHT_REL && s.type != SHT_RELA)
            continue;
        if (s.info >= object.sections.size() || !(object.sections[s.info].flags & SHF_ALLOC))
            continue;
        std::size_t entry = s.type == SHT_REL ? sizeof(Rel) : sizeof(Rela);
        for (std::uint64_t at = s.offset; at + entry <= s.offset + s.size; at += entry) {
            std::uint64_t info = FIELD(r, at, Rel, r_info);
            auto symbol = static_cast<unsigned>(r.wide() ? info >> 32 : info >> 8);
            if (symbol != 0)
                object.references[s.info].push_back(symbol);
        }
    }
    return object;
}

Object read_object(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open it");
    Reader r(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}));
    if (!r.valid())
        throw std::runtime_error("not an ELF object");
    return r.wide() ? parse<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Rel, Elf64_Rela>(r, path)
                    : parse<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Rel, Elf32_Rela>(r, path);
}

std::string demangled(const std::string &name)
{
    int status = 0;
    char *text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0)
        return name;
    std::string result = text;
    std::free(text);
    return result;
}

bool starts(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// Whether a symbol that the kernel objects do not define is a way of
// throwing (see the head of this file).
bool throws(const std::string &symbol)
{
    std::string name = demangled(symbol);
    if (starts(name, "operator new"))
        return name.find("std::nothrow_t") == std::string::npos;
    if (starts(name, "std::__throw_"))
        return !starts(name, "std::__throw_system_error") && !starts(name, "std::__throw_bad_function_call");
    return name == "__cxa_throw" || name == "__cxa_rethrow" || name == "__cxa_allocate_exception" ||
           starts(name, "std::__cxx11::") || starts(name, "std::basic_string") ||
           starts(name, "std::thread::");
}

// The unqualified name of a function: "sys_open" of
// "(anonymous namespace)::sys_open(long, long, long, long)".
std::string base_name(const std::string &symbol)
{
    std::string name = demangled(symbol);
    const std::string anonymous = "(anonymous namespace)::";
    for (std::size_t at; (at = name.find(anonymous)) != std::string::npos;)
        name.erase(at, anonymous.size());
    name = name.substr(0, name.find('('));
    std::size_t scope = name.rfind("::");
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

struct Node {
    unsigned object;
    unsigned section;
    auto operator<=>(const Node &) const = default;
};

class Graph {
public:
    explicit Graph(std::vector<Object> objects) : objects_(std::move(objects))
    {
        for (unsigned o = 0; o < objects_.size(); ++o) {
            for (const Symbol &s : objects_[o].symbols) {
                if (defined(s) && s.bind != STB_LOCAL && !s.name.empty())
                    globals_[s.name].push_back({o, s.shndx});
            }
        }
    }

    std::vector<Node> roots() const
    {
        std::vector<Node> found;
        for (unsigned o = 0; o < objects_.size(); ++o) {
            const Object &object = objects_[o];
            for (unsigned i = 0; i < object.sections.size(); ++i) {
                if (object.sections[i].name != "__ksymtab")
                    continue;
                for (unsigned symbol : object.references[i])
                    for (const Node &n : targets(o, symbol))
                        found.push_back(n);
            }
            for (const Symbol &s : object.symbols)
                if (defined(s) && s.type == STT_FUNC && starts(base_name(s.name), "sys_"))
                    found.push_back({o, s.shndx});
        }
        return found;
    }

    // Every node reachable from the roots, with the node it was reached
    // from; guarded functions are left out.
    std::map<Node, Node> reach(const std::vector<Node> &roots, const std::set<std::string> &guarded) const
    {
        std::map<Node, Node> from;
        std::deque<Node> queue;
        for (const Node &root : roots)
            if (from.emplace(root, root).second)
                queue.push_back(root);
        while (!queue.empty()) {
            Node n = queue.front();
            queue.pop_front();
            for (unsigned symbol : objects_[n.object].references[n.section])
                for (const Node &next : targets(n.object, symbol))
                    if (!guarded.count(base_name(name_of(next))) && from.emplace(next, n).second)
                        queue.push_back(next);
        }
        return from;
    }

    // The symbols outside the objects that node refers to.
    std::vector<std::string> external(const Node &n) const
    {
        std::vector<std::string> names;
        const Object &object = objects_[n.object];
        for (unsigned symbol : object.references[n.section]) {
            const Symbol &s = object.symbols.at(symbol);
            if (!defined(s) && !globals_.count(s.name))
                names.push_back(s.name);
        }
        return names;
    }

    // What a node is: the function or object that the section holds.
    std::string describe(const Node &n) const { return demangled(name_of(n)); }

    const std::string &path(const Node &n) const { return objects_[n.object].path; }

private:
    // The symbol of the function or object that the section holds.
    std::string name_of(const Node &n) const
    {
        const Object &object = objects_[n.object];
        for (const Symbol &s : object.symbols)
            if (s.shndx == n.section && (s.type == STT_FUNC || s.type == STT_OBJECT))
                return s.name;
        return object.sections[n.section].name;
    }

    static bool defined(const Symbol &s) { return s.shndx != SHN_UNDEF && s.shndx < SHN_LORESERVE; }

    std::vector<Node> targets(unsigned o, unsigned symbol) const
    {
        const Symbol &s = objects_[o].symbols.at(symbol);
        if (defined(s))
            return {{o, s.shndx}};
        auto it = globals_.find(s.name);
        return it == globals_.end() ? std::vector<Node>{} : it->second;
    }

    std::vector<Object> objects_;
    std::map<std::string, std::vector<Node>> globals_;
};

}  // namespace

int main(int argc, char **argv)
{
    std::vector<Object> objects;
    std::set<std::string> guarded;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--guarded") == 0 && i + 1 < argc) {
            guarded.insert(argv[++i]);
            continue;
        }
        try {
            objects.push_back(read_object(argv[i]));
        } catch (const std::exception &e) {
            std::cerr << "kernel_path_check: " << argv[i] << ": " << e.what() << '\n';
            return 2;
        }
    }
    Graph graph(std::move(objects));
    std::vector<Node> roots = graph.roots();
    if (roots.empty()) {
        std::cerr << "kernel_path_check: no kernel entry points in the objects given\n";
        return 2;
    }
    std::map<Node, Node> reached = graph.reach(roots, guarded);
    std::set<std::pair<std::string, std::string>> reported;
    for (const auto &[node, parent] : reached) {
        for (const std::string &symbol : graph.external(node)) {
            if (!throws(symbol) || !reported.emplace(graph.describe(node), symbol).second)
                continue;
            std::cerr << graph.path(node) << ": a kernel path can throw: " << graph.describe(node)
                      << "\n    refers to " << demangled(symbol) << "\n    reached from: ";
            std::vector<Node> chain;
            for (Node at = node;; at = reached.at(at)) {
                chain.push_back(at);
                if (reached.at(at) == at)
                    break;
            }
            for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                std::cerr << (it == chain.rbegin() ? "" : "\n      -> ") << graph.describe(*it);
            std::cerr << '\n';
        }
    }
    if (!reported.empty()) {
        std::cerr << "kernel_path_check: " << reported.size()
                  << " way(s) of throwing on kernel paths; use new (std::nothrow), kmalloc or a fixed "
                     "record, and report failure as the kernel does\n";
        return 1;
    }
    return 0;
}
