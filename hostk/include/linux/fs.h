/* Open files. */
#ifndef _HOSTK_LINUX_FS_H
#define _HOSTK_LINUX_FS_H

#include "types.h"

struct hostk_file;

struct file {
	unsigned int f_flags;
	/* The socket behind a socket file. */
	void *private_data;
	/* The hosted kernel's part: reference count, host descriptor, operations. */
	struct hostk_file *hostk;
};

__HOSTK_BEGIN_DECLS
/* Takes a reference on the file open at fd in the current task's table, or
 * returns NULL. */
struct file *fget(unsigned int fd);
void fput(struct file *file);
__HOSTK_END_DECLS

#endif
