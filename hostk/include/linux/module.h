/* Module identity records and the export table. */
#ifndef _HOSTK_LINUX_MODULE_H
#define _HOSTK_LINUX_MODULE_H

#include "compiler.h"
#include "init.h"
#include "moduleparam.h"
#include "types.h"

/* One entry of a module's (or the kernel's) export table. */
struct kernel_symbol {
	const void *value;
	const char *name;
};

/* Exports a symbol to every module loaded later, whatever its licence. The
 * entry goes into the "__ksymtab" section, which the loader reads. In the
 * hosted kernel's own sources, a symbol named hostk_... is a stand-in for
 * what the target does inline; any other must be one that the target kernel
 * exports too (target/linux/exports.txt), and modules get it only as the
 * target gives it. */
#define EXPORT_SYMBOL(sym)                                                                         \
	static const char __kstrtab_##sym[] __used __section("__ksymtab_strings") __aligned(1) = #sym; \
	static const struct kernel_symbol __ksymtab_##sym __used __section("__ksymtab") = {           \
		(const void *)&sym, __kstrtab_##sym}

/* Exports a per-thread variable (the hosted kernel's stand-in for a
 * register). Its entry holds no address: each thread's copy is found from
 * the thread pointer, and the loader looks entries up by name. */
#define EXPORT_PER_THREAD_SYMBOL(sym)                                                              \
	static const char __kstrtab_##sym[] __used __section("__ksymtab_strings") __aligned(1) = #sym; \
	static const struct kernel_symbol __ksymtab_##sym __used __section("__ksymtab") = {           \
		0, __kstrtab_##sym}

/* key=value records in the ".modinfo" section, in the order of the source.
 * Module builds compile with -fno-toplevel-reorder to keep that order. */
#define __MODULE_INFO(key, value)                                                                  \
	static const char __HOSTK_UNIQUE(__modinfo_##key)[] __used __section(".modinfo")           \
	    __aligned(1) = #key "=" value

#define MODULE_LICENSE(text) __MODULE_INFO(license, text)
#define MODULE_AUTHOR(text) __MODULE_INFO(author, text)
#define MODULE_DESCRIPTION(text) __MODULE_INFO(description, text)
/* What a parameter of module_param means ("parm=name:text"). */
#define MODULE_PARM_DESC(name, text)                                                               \
	static const char __modinfo_parm_##name[] __used __section(".modinfo") __aligned(1) =          \
	    "parm=" #name ":" text

#endif
