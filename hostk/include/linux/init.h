/* Module entry points. */
#ifndef _HOSTK_LINUX_INIT_H
#define _HOSTK_LINUX_INIT_H

#include "compiler.h"

#define __init
#define __exit
#define __initdata
#define __exitdata

/* The loader finds a module's entry points by these two names. In C they
 * are aliases of the module's own functions, as in the kernel, so that a
 * call trace names those; C++ cannot alias a function by its plain name
 * and calls it instead. */
#ifdef __cplusplus
#define module_init(initfn)                                                                        \
	__HOSTK_BEGIN_DECLS int init_module(void); __HOSTK_END_DECLS                                  \
	__HOSTK_BEGIN_DECLS int init_module(void) { return initfn(); } __HOSTK_END_DECLS

#define module_exit(exitfn)                                                                        \
	__HOSTK_BEGIN_DECLS void cleanup_module(void); __HOSTK_END_DECLS                              \
	__HOSTK_BEGIN_DECLS void cleanup_module(void) { exitfn(); } __HOSTK_END_DECLS
#else
#define module_init(initfn)                                                                        \
	static __inline__ int (*__inittest(void))(void) { return initfn; }                             \
	int init_module(void) __attribute__((alias(#initfn)));

#define module_exit(exitfn)                                                                        \
	static __inline__ void (*__exittest(void))(void) { return exitfn; }                            \
	void cleanup_module(void) __attribute__((alias(#exitfn)));
#endif

#endif
