/* Generic socket addresses and message headers. The constants (AF_INET,
 * MSG_DONTWAIT, SOL_SOCKET...) are the target's, in <asm/socket.h>. */
#ifndef _HOSTK_LINUX_SOCKET_H
#define _HOSTK_LINUX_SOCKET_H

#include "types.h"
#include "uio.h"

/* A native 16-bit word on the target (big-endian there), not network order. */
typedef unsigned short sa_family_t;

struct sockaddr {
	sa_family_t sa_family;
	char sa_data[14];
};

/* As the kernel's socket layer takes it: the header and its piece array are
 * kernel memory; the name and the data are checked against the address
 * limit. */
struct msghdr {
	void *msg_name;
	int msg_namelen;
	struct iovec *msg_iov;
	size_t msg_iovlen;
	void *msg_control;
	size_t msg_controllen;
	unsigned int msg_flags;
};

#endif
