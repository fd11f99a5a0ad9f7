/* IPv6 socket addresses. */
#ifndef _HOSTK_LINUX_IN6_H
#define _HOSTK_LINUX_IN6_H

#include "socket.h"

struct in6_addr {
	union {
		u8 u6_addr8[16];
		__be16 u6_addr16[8];
		__be32 u6_addr32[4];
	} in6_u;
};
#define s6_addr in6_u.u6_addr8

/* 28 octets; the first 24 are the RFC 2133 form without the scope. */
struct sockaddr_in6 {
	sa_family_t sin6_family;
	__be16 sin6_port;
	__be32 sin6_flowinfo;
	struct in6_addr sin6_addr;
	u32 sin6_scope_id;
};

#endif
