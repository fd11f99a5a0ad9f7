/* Scatter/gather vectors of the socket layer. */
#ifndef _HOSTK_LINUX_UIO_H
#define _HOSTK_LINUX_UIO_H

#include "types.h"

struct iovec {
	void __user *iov_base;
	size_t iov_len;
};

#endif
