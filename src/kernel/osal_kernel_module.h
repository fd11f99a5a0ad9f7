// The module frame for C++ sources: the export mark and the information
// records, laid out as Linux 2.6.22's <linux/module.h> lays them out for a
// module, and the init and exit functions under the names its loader looks
// for, so that the kernel's module build (modpost) and loader, and the
// hosted kernel's, read them as they read a C module's.
#pragma once

// One entry of the export table (struct kernel_symbol): the symbol's
// address, then its name.
struct OSAL_KernelSymbol {
    const void *value;
    const char *name;
};

// Exports sym to every module loaded later, whatever its licence: its name
// in "__ksymtab_strings" and its entry in "__ksymtab", under the symbol
// names the kernel's module build looks for (__kstrtab_SYM, __ksymtab_SYM;
// file-local C++ names would be mangled). Both are constants the compiler
// lays out itself, so that no constructor runs at load.
#define EXPORT_SYMBOL(sym)                                                      \
    static const char __kstrtab_##sym[] __asm__("__kstrtab_" #sym)              \
        __attribute__((section("__ksymtab_strings"), used, aligned(1))) = #sym; \
    static const OSAL_KernelSymbol __ksymtab_##sym __asm__("__ksymtab_" #sym)   \
        __attribute__((section("__ksymtab"), used)) = {reinterpret_cast<const void *>(&sym), __kstrtab_##sym}

// A "key=value" record of ".modinfo". The records keep the order of the
// source (the module's C++ sources compile with -fno-toplevel-reorder).
#define OSAL_KERNEL_MODULE_INFO(key, value, line) OSAL_KERNEL_MODULE_INFO_AT(key, value, line)
#define OSAL_KERNEL_MODULE_INFO_AT(key, value, line) \
    static const char __mod_##key##line[] __attribute__((section(".modinfo"), used, aligned(1))) = #key "=" value

#define MODULE_DESCRIPTION(text) OSAL_KERNEL_MODULE_INFO(description, text, __LINE__)
#define MODULE_LICENSE(text) OSAL_KERNEL_MODULE_INFO(license, text, __LINE__)
#define MODULE_AUTHOR(text) OSAL_KERNEL_MODULE_INFO(author, text, __LINE__)

// The module's init and exit functions, which the loader finds as
// init_module and cleanup_module. The kernel's own marks make these aliases
// of initfn and exitfn; an alias must name a symbol, which a file-local C++
// function does not have under every compiler, so here they are functions
// that call initfn and exitfn.
#define module_init(initfn)           \
    extern "C" int init_module(void); \
    extern "C" int init_module(void)  \
    {                                 \
        return initfn();              \
    }

#define module_exit(exitfn)               \
    extern "C" void cleanup_module(void); \
    extern "C" void cleanup_module(void)  \
    {                                     \
        exitfn();                         \
    }
