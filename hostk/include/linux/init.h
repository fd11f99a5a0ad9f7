/* Module entry points. */
#ifndef _HOSTK_LINUX_INIT_H
#define _HOSTK_LINUX_INIT_H

#include "compiler.h"

#define __init
#define __exit
#define __initdata
#define __exitdata

/* The loader finds a module's entry points by these two names. */
#define module_init(initfn)                                                                        \
	__HOSTK_BEGIN_DECLS int init_module(void); __HOSTK_END_DECLS                                  \
	__HOSTK_BEGIN_DECLS int init_module(void) { return initfn(); } __HOSTK_END_DECLS

#define module_exit(exitfn)                                                                        \
	__HOSTK_BEGIN_DECLS void cleanup_module(void); __HOSTK_END_DECLS                              \
	__HOSTK_BEGIN_DECLS void cleanup_module(void) { exitfn(); } __HOSTK_END_DECLS

#endif
