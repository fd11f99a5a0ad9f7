/* printk, the kernel formatter and small helpers. */
#ifndef _HOSTK_LINUX_KERNEL_H
#define _HOSTK_LINUX_KERNEL_H

#include <stdarg.h>
#include "types.h"

/* Log levels, as prefixes of the message text. */
#define KERN_EMERG "<0>"
#define KERN_ALERT "<1>"
#define KERN_CRIT "<2>"
#define KERN_ERR "<3>"
#define KERN_WARNING "<4>"
#define KERN_NOTICE "<5>"
#define KERN_INFO "<6>"
#define KERN_DEBUG "<7>"

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

__HOSTK_BEGIN_DECLS

/* Writes a message to the kernel log. A message that does not end in a
 * newline is continued by the next one, as on Linux. Never sleeps. */
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* The kernel's formatter: the C printf dialect without floating point. The
 * result is the length of the complete text; at most size - 1 characters and
 * a NUL are stored, nothing for size 0. */
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __HOSTK_NOTHROW
    __attribute__((format(printf, 3, 0)));
int snprintf(char *buf, size_t size, const char *fmt, ...) __HOSTK_NOTHROW
    __attribute__((format(printf, 3, 4)));

/* Sleeping is a bug in an interrupt, with preemption disabled or with
 * interrupts masked: a function that may sleep says so first, and the
 * kernel reports a call in such a context ("BUG: sleeping function called
 * from invalid context"), once for each path of calls. */
void hostk_might_sleep(const char *file, int line);
#define might_sleep() hostk_might_sleep(__FILE__, __LINE__)
#define might_sleep_if(cond) do { if (cond) might_sleep(); } while (0)

__HOSTK_END_DECLS

#endif
