/* IPv4 socket addresses. Protocol numbers and IP_TOS are in <asm/socket.h>. */
#ifndef _HOSTK_LINUX_IN_H
#define _HOSTK_LINUX_IN_H

#include "socket.h"

struct in_addr {
	__be32 s_addr;
};

/* 16 octets: family, port and address, then zero padding. */
struct sockaddr_in {
	sa_family_t sin_family;
	__be16 sin_port;
	struct in_addr sin_addr;
	unsigned char sin_zero[8];
};

#endif
