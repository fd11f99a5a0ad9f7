/* The version stamp of this kernel's build: a module loads only if its
 * "vermagic" record is exactly this text (trailing blank included). */
#ifndef _LINUX_VERMAGIC_H
#define _LINUX_VERMAGIC_H

#define VERMAGIC_STRING "2.6.22.15 SMP preempt mod_unload MIPS32_R2 32BIT MT_SMTC "

#endif
