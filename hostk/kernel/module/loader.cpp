// Loading and unloading modules, in the order of the target kernel's loader
// and with its log lines, so that a module refused here is refused there.
//
// A module is a shared object. The host's dynamic linker maps and links it
// (globally, so that later modules bind to its exports); before that, the
// loader checks every symbol the module needs against the export tables,
// because the dynamic linker would bind any global symbol, exported or not,
// and the kernel's exports against what the target kernel itself exports.
#include "kernel/module/loader.hpp"

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <link.h>
#include <memory>
#include <mutex>
#include <string_view>

#include "arch/mips/abi.hpp"
#include "kernel/module/elf.hpp"
#include "lib/host_format.hpp"
#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/vermagic.h"
#include "kernel/module/unload_guard.hpp"
#include "kernel/module/params.hpp"
#include "kernel/module/target_exports.hpp"

// The kernel's own export table, filled by EXPORT_SYMBOL in hostk's sources.
// Weak, so that a kernel without exports links too.
extern "C" {
extern const struct kernel_symbol __start___ksymtab[] __attribute__((weak));
extern const struct kernel_symbol __stop___ksymtab[] __attribute__((weak));
}

namespace hostk {

namespace {

using InitFunction = int (*)();
using ExitFunction = void (*)();

struct Module {
    std::string name;
    std::uintmax_t size = 0;
    void *handle = nullptr;
    InitFunction init = nullptr;
    ExitFunction exit = nullptr;
    std::vector<std::string> exports;
    std::vector<const Module *> uses;  // modules whose exports this one binds
    std::unique_ptr<char[]> args;      // the parameter texts; string parameters point here
    // Its exit function ran, but a task still ran its code: the module
    // stays until a later rmmod finds its code unused.
    bool exited = false;
};

struct ModuleTable {
    // Held for a whole load or unload, init and exit functions included:
    // hostk keeps no per-module states, so a module is never seen half
    // loaded.
    std::mutex lock;
    std::vector<std::unique_ptr<Module>> modules;  // in load order
    bool tainted = false;                          // by a non-GPL licence; sticky
};

ModuleTable &table()
{
    static ModuleTable modules;
    return modules;
}

// Symbols that no export provides but that a module may still need: those of
// the sanitizer and compiler runtimes, which are in the runner whenever a
// module was built with them.
constexpr std::string_view kRuntimePrefixes[] = {
    "__asan_", "__ubsan_", "__tsan_", "__lsan_", "__sanitizer_", "__gcov_",
};
constexpr std::string_view kRuntimeSymbols[] = {
    "_GLOBAL_OFFSET_TABLE_",
    "__gmon_start__",
};

bool runtime_symbol(std::string_view name)
{
    for (std::string_view prefix : kRuntimePrefixes) {
        if (name.starts_with(prefix))
            return true;
    }
    return std::find(std::begin(kRuntimeSymbols), std::end(kRuntimeSymbols), name) !=
           std::end(kRuntimeSymbols);
}

Module *find_module(ModuleTable &modules, std::string_view name)
{
    for (auto &module : modules.modules) {
        if (module->name == name)
            return module.get();
    }
    return nullptr;
}

struct ExportOwner {
    bool found = false;
    const Module *module = nullptr;  // nullptr: the kernel itself
};

ExportOwner find_export(const ModuleTable &modules, std::string_view symbol)
{
    for (const kernel_symbol *entry = __start___ksymtab; entry && entry < __stop___ksymtab;
         ++entry) {
        if (symbol == entry->name)
            return {true, nullptr};
    }
    for (const auto &module : modules.modules) {
        if (std::find(module->exports.begin(), module->exports.end(), symbol) !=
            module->exports.end())
            return {true, module.get()};
    }
    return {};
}

int image_error(elf::Error error)
{
    switch (error) {
    case elf::Error::none: return 0;
    case elf::Error::not_found: return -target::kENOENT;
    case elf::Error::no_access: return -target::kEACCES;
    case elf::Error::unreadable: return -target::kEIO;
    case elf::Error::bad_format: break;
    }
    return -target::kENOEXEC;
}

// The ".modinfo" records: NUL-terminated "key=value" strings, in link order.
std::vector<std::string> info_records(const elf::Image &image)
{
    std::vector<std::string> records;
    elf::Section info;
    if (!image.section(".modinfo", info))
        return records;
    std::string_view rest = info.data;
    while (!rest.empty()) {
        std::size_t end = rest.find('\0');
        std::string_view record = rest.substr(0, end);
        if (!record.empty())
            records.emplace_back(record);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return records;
}

// The value of the first record with that key; false when there is none.
bool info_value(const std::vector<std::string> &records, std::string_view key, std::string &out)
{
    for (const std::string &record : records) {
        std::string_view view(record);
        if (view.size() > key.size() && view.starts_with(key) && view[key.size()] == '=') {
            out = view.substr(key.size() + 1);
            return true;
        }
    }
    return false;
}

int check_vermagic(const std::string &name, const std::vector<std::string> &records)
{
    std::string vermagic;
    // Without the stamp nothing says which kernel the module was built for;
    // the target kernel loads such a module only when forced, and hostk has
    // no forcing.
    if (!info_value(records, "vermagic", vermagic)) {
        printk(KERN_ERR "%s: no version magic\n", name.c_str());
        return -target::kENOEXEC;
    }
    if (vermagic != VERMAGIC_STRING) {
        printk(KERN_ERR "%s: version magic '%s' should be '%s'\n", name.c_str(), vermagic.c_str(),
               VERMAGIC_STRING);
        return -target::kENOEXEC;
    }
    return 0;
}

// Whether the module's licence is GPL-compatible; a module whose licence is
// not taints the kernel.
bool check_license(ModuleTable &modules, const std::string &name,
                   const std::vector<std::string> &records)
{
    std::string license;
    if (!info_value(records, "license", license))
        license = "unspecified";
    if (gpl_compatible(license))
        return true;
    if (!modules.tainted)
        printk(KERN_WARNING "%s: module license '%s' taints kernel.\n", name.c_str(),
               license.c_str());
    modules.tainted = true;
    return false;
}

// Whether the module may bind symbol where owner has it: a module's export
// always, the kernel's only as the target kernel gives it to this module.
bool import_allowed(const ExportOwner &owner, std::string_view symbol, bool gpl_module)
{
    return owner.found && (owner.module || kernel_export_allowed(symbol, gpl_module));
}

// Every symbol the module needs must be exported to it; each missing one is
// logged.
// The modules that own what it binds go into uses.
int resolve_symbols(const ModuleTable &modules, const std::string &name, const elf::Image &image,
                    bool gpl_module, std::vector<const Module *> &uses)
{
    int result = 0;
    for (const elf::UndefinedSymbol &symbol : image.undefined_symbols()) {
        ExportOwner owner = find_export(modules, symbol.name);
        if (import_allowed(owner, symbol.name, gpl_module)) {
            if (owner.module && std::find(uses.begin(), uses.end(), owner.module) == uses.end())
                uses.push_back(owner.module);
            continue;
        }
        if (symbol.weak || runtime_symbol(symbol.name))
            continue;
        printk(KERN_WARNING "%s: Unknown symbol %s\n", name.c_str(), symbol.name.c_str());
        result = -target::kENOENT;
    }
    return result;
}

// The address of name if the module itself defines it (a lookup through the
// handle could also find a definition elsewhere in the module's scope).
void *own_symbol(void *handle, const link_map *map, const char *name)
{
    void *address = dlsym(handle, name);
    Dl_info info;
    link_map *owner = nullptr;
    if (!address || !dladdr1(address, &info, reinterpret_cast<void **>(&owner), RTLD_DL_LINKMAP) ||
        owner != map)
        return nullptr;
    return address;
}

// The module's export table as the dynamic linker relocated it.
std::vector<std::string> loaded_exports(const link_map *map, const elf::Section &ksymtab)
{
    std::vector<std::string> exports;
    const auto *entries = reinterpret_cast<const kernel_symbol *>(map->l_addr + ksymtab.address);
    std::size_t count = ksymtab.data.size() / sizeof(kernel_symbol);
    for (std::size_t i = 0; i < count; ++i)
        exports.emplace_back(entries[i].name);
    return exports;
}

int check_exports(const ModuleTable &modules, const Module &module)
{
    for (const std::string &symbol : module.exports) {
        ExportOwner owner = find_export(modules, symbol);
        if (!owner.found)
            continue;
        printk(KERN_ERR "%s: exports duplicate symbol %s (owned by %s)\n", module.name.c_str(),
               symbol.c_str(), owner.module ? owner.module->name.c_str() : "kernel");
        return -target::kENOEXEC;
    }
    return 0;
}

// Maps and links the module and reads what the loader needs from memory.
int map_module(const ModuleTable &modules, const std::string &path, const elf::Section &ksymtab,
               Module &module)
{
    // A bare file name would send the dynamic linker searching its library
    // path; insmod means the file in the current directory.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    module.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!module.handle) {
        printk(KERN_ERR "%s: %s\n", module.name.c_str(), dlerror());
        return -target::kENOEXEC;
    }
    // The dynamic linker hands out one object per file: the same file under
    // a second name would share the first one's data.
    for (const auto &loaded : modules.modules) {
        if (loaded->handle == module.handle)
            return -target::kEEXIST;
    }
    link_map *map = nullptr;
    if (dlinfo(module.handle, RTLD_DI_LINKMAP, &map) != 0)
        return -target::kENOEXEC;
    module.exports = loaded_exports(map, ksymtab);
    module.init = reinterpret_cast<InitFunction>(own_symbol(module.handle, map, "init_module"));
    module.exit = reinterpret_cast<ExitFunction>(own_symbol(module.handle, map, "cleanup_module"));
    return check_exports(modules, module);
}

// A table section the loader reads from memory after mapping (the export
// and parameter tables): mapped, and whole entries. False: damaged.
bool table_section(const elf::Image &image, const char *name, std::size_t entry_size,
                   elf::Section &section)
{
    if (!image.section(name, section))
        return true;
    return section.loaded && section.data.size() % entry_size == 0;
}

// Applies the insmod settings through the parameter table as the dynamic
// linker relocated it.
int set_params(Module &module, const elf::Section &params, const std::vector<std::string> &settings)
{
    link_map *map = nullptr;
    if (dlinfo(module.handle, RTLD_DI_LINKMAP, &map) != 0)
        return -target::kENOEXEC;
    const auto *table = reinterpret_cast<const kernel_param *>(map->l_addr + params.address);
    return apply_params(module.name, table, params.data.size() / sizeof(kernel_param), settings,
                        module.args);
}

// The modules that bind exports of module, the newest first.
std::vector<std::string> users_of(const ModuleTable &modules, const Module &module)
{
    std::vector<std::string> users;
    for (auto user = modules.modules.rbegin(); user != modules.modules.rend(); ++user) {
        const auto &uses = (*user)->uses;
        if (std::find(uses.begin(), uses.end(), &module) != uses.end())
            users.push_back((*user)->name);
    }
    return users;
}

// Name, size and use count, in lsmod's columns.
std::string lsmod_line(const Module &module, std::size_t use_count)
{
    std::string line(module.name.size() + 64, '\0');
    int length = hostk::host_snprintf(line.data(), line.size(), "%-19s %8ju  %zu", module.name.c_str(),
                               module.size, use_count);
    line.resize(static_cast<std::size_t>(length));
    return line;
}

}  // namespace

std::string module_name(const std::string &path)
{
    std::string base = path.substr(path.find_last_of('/') + 1);
    if (base.size() > 3 && base.ends_with(".ko"))
        base.resize(base.size() - 3);
    // As the kernel names modules: "udp-relay.ko" loads as udp_relay.
    std::replace(base.begin(), base.end(), '-', '_');
    return base;
}

int insmod(const std::string &path, const std::vector<std::string> &params)
{
    elf::Image image;
    if (int error = image_error(image.load(path)))
        return error;
    elf::Section ksymtab, param_table;
    if (!table_section(image, "__ksymtab", sizeof(kernel_symbol), ksymtab) ||
        !table_section(image, "__param", sizeof(kernel_param), param_table))
        return -target::kENOEXEC;

    auto module = std::make_unique<Module>();
    module->name = module_name(path);
    module->size = image.file_size();
    std::vector<std::string> records = info_records(image);
    if (int error = check_vermagic(module->name, records))
        return error;

    ModuleTable &modules = table();
    std::lock_guard guard(modules.lock);
    if (find_module(modules, module->name))
        return -target::kEEXIST;
    bool gpl_module = check_license(modules, module->name, records);
    if (int error = resolve_symbols(modules, module->name, image, gpl_module, module->uses))
        return error;
    int error = map_module(modules, path, ksymtab, *module);
    if (error == 0)
        error = set_params(*module, param_table, params);
    if (error) {
        if (module->handle)
            dlclose(module->handle);
        return error;
    }

    modules.modules.push_back(std::move(module));
    Module &loaded = *modules.modules.back();
    // As on the target, only a negative result is a failure.
    int result = loaded.init ? loaded.init() : 0;
    if (result < 0) {
        dlclose(loaded.handle);
        modules.modules.pop_back();
        return result;
    }
    return 0;
}

int rmmod(const std::string &name, std::vector<std::string> *users)
{
    ModuleTable &modules = table();
    std::lock_guard guard(modules.lock);
    auto found = std::find_if(modules.modules.begin(), modules.modules.end(),
                              [&](const auto &module) { return module->name == name; });
    if (found == modules.modules.end())
        return -target::kENOENT;
    Module &module = **found;

    std::vector<std::string> used_by = users_of(modules, module);
    if (!used_by.empty()) {
        if (users)
            *users = std::move(used_by);
        return -target::kEAGAIN;  // the target's EWOULDBLOCK
    }
    // A module that sets itself up but cannot tear itself down stays.
    if (module.init && !module.exit)
        return -target::kEBUSY;

    if (module.exit && !module.exited)
        module.exit();
    module.exited = true;
    if (!wait_until_code_unused(module.name, module.handle))
        return -target::kEBUSY;
    report_module_blocks(module.name, module.handle);
    unmap_module(module.handle);
    modules.modules.erase(found);
    return 0;
}

std::string lsmod()
{
    ModuleTable &modules = table();
    std::lock_guard guard(modules.lock);
    std::string text = "Module                  Size  Used by\n";
    for (auto module = modules.modules.rbegin(); module != modules.modules.rend(); ++module) {
        std::vector<std::string> users = users_of(modules, **module);
        text += lsmod_line(**module, users.size());
        // A module that cannot be unloaded says so, after its users.
        if ((*module)->init && !(*module)->exit)
            users.push_back("[permanent]");
        for (std::size_t i = 0; i < users.size(); ++i)
            text += (i == 0 ? " " : ",") + users[i];
        text += '\n';
    }
    return text;
}

int modinfo(const std::string &path, std::vector<std::string> &records)
{
    elf::Image image;
    if (int error = image_error(image.load(path)))
        return error;
    records = info_records(image);
    return 0;
}

}  // namespace hostk
