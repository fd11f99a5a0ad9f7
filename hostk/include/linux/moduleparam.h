/* Module parameters: settings given as name=value at insmod. The loader
 * applies them to the module's variables before the module's init function
 * runs; nothing else changes them (the hosted kernel has no sysfs). */
#ifndef _HOSTK_LINUX_MODULEPARAM_H
#define _HOSTK_LINUX_MODULEPARAM_H

#include "compiler.h"

/* Names of module parameters have no prefix; those of built-in code would. */
#define MODULE_PARAM_PREFIX ""

struct kernel_param;

/* set parses val (null for a bare name without '=') into the parameter's
 * variable: 0, or a negative error number that fails the load. get
 * formats the current value into buffer and returns its length. */
typedef int (*param_set_fn)(const char *val, struct kernel_param *kp);
typedef int (*param_get_fn)(char *buffer, struct kernel_param *kp);

/* One entry of a module's parameter table, in the "__param" section, which
 * the loader reads. */
struct kernel_param {
	const char *name;
	unsigned int perm;
	param_set_fn set;
	param_get_fn get;
	void *arg; /* the variable */
};

__HOSTK_BEGIN_DECLS

/* int: decimal, octal (0...) or hexadecimal (0x...), with an optional
 * sign; -EINVAL for anything else or a value beyond int. */
int param_set_int(const char *val, struct kernel_param *kp);
int param_get_int(char *buffer, struct kernel_param *kp);
/* charp: the variable points at the text given, which lives as long as
 * the module; -EINVAL without a value, -ENOSPC beyond 1024 characters. */
int param_set_charp(const char *val, struct kernel_param *kp);
int param_get_charp(char *buffer, struct kernel_param *kp);

__HOSTK_END_DECLS

/* A compile-time check that the variable has the parameter's type: the
 * initialisation warns (an error under -Werror) when it has not. */
#define __param_check(name, p, type)                                                               \
	static type *const __param_check_##name __attribute__((unused)) = (p)
#define param_check_int(name, p) __param_check(name, p, int)
#define param_check_charp(name, p) __param_check(name, p, char *)

/* Permissions as sysfs would show the parameter: 0 to 0777, and never
 * writable by everyone. */
#define __param_perm_check(name, perm)                                                             \
	typedef char __param_perm_check_##name[((perm) < 0 || (perm) > 0777 || ((perm) & 2)) ? -1 : 1]

#define __module_param_call(prefix, name, set, get, arg, perm)                                     \
	__param_perm_check(name, perm);                                                                \
	static const char __param_str_##name[] = prefix #name;                                         \
	static const struct kernel_param __param_##name __used __section("__param")                  \
	    __aligned(sizeof(void *)) = {__param_str_##name, perm, set, get, arg}

/* A parameter with its own set and get functions. */
#define module_param_call(name, set, get, arg, perm)                                               \
	__module_param_call(MODULE_PARAM_PREFIX, name, set, get, arg, perm)

/* The parameter's type as modinfo shows it ("parmtype=name:type"). */
#define __MODULE_PARM_TYPE(name, type)                                                             \
	static const char __modinfo_parmtype_##name[] __used __section(".modinfo") __aligned(1) =      \
	    "parmtype=" #name ":" type

/* Parameter name, for the variable value of type int or charp. */
#define module_param_named(name, value, type, perm)                                                \
	param_check_##type(name, &(value));                                                            \
	module_param_call(name, param_set_##type, param_get_##type, &(value), perm);                   \
	__MODULE_PARM_TYPE(name, #type)

/* The variable name as a parameter of the same name. */
#define module_param(name, type, perm) module_param_named(name, name, type, perm)

#endif
