/* The socket layer's generic (SOL_SOCKET) options. */
#ifndef _HOSTK_NET_SOCK_H
#define _HOSTK_NET_SOCK_H

#include "../linux/net.h"

__HOSTK_BEGIN_DECLS
/* A SOL_SOCKET option (level is not looked at), read as an int. */
int sock_setsockopt(struct socket *sock, int level, int optname, char __user *optval, int optlen);
__HOSTK_END_DECLS

#endif
