/* The socket layer as kernel code uses it: the socket behind a descriptor,
 * its protocol operations, and sending and receiving messages.
 *
 * Results are zero or a count on success, a negative error number on
 * failure. Addresses, option values and data buffers are checked against the
 * calling thread's address limit (-EFAULT), so kernel buffers pass only
 * inside a set_fs(KERNEL_DS) bracket. */
#ifndef _HOSTK_LINUX_NET_H
#define _HOSTK_LINUX_NET_H

#include "fs.h"
#include "socket.h"
#include "types.h"

struct socket;

/* What a protocol family does with its sockets. */
struct proto_ops {
	int family;
	int (*bind)(struct socket *sock, struct sockaddr *myaddr, int sockaddr_len);
	/* Options of the protocol's own levels (SOL_IP...); SOL_SOCKET options
	 * go through sock_setsockopt (net/sock.h). */
	int (*setsockopt)(struct socket *sock, int level, int optname, char __user *optval,
			  int optlen);
};

struct socket {
	short type;
	const struct proto_ops *ops;
	/* The open file that the descriptor names; it owns the socket. */
	struct file *file;
};

__HOSTK_BEGIN_DECLS
/* The socket open at fd in the current task's table, with a reference on its
 * file that fput(sock->file) drops; NULL with *err = -EBADF when fd is not
 * open, -ENOTSOCK when it is not a socket. */
struct socket *sockfd_lookup(int fd, int *err);
/* Sends len octets from msg_iov to msg_name (NULL: the connected peer).
 * Waits for room unless msg_flags holds MSG_DONTWAIT; the file's O_NONBLOCK
 * flag is not looked at. A signal that ends the wait gives -ERESTARTSYS. */
int sock_sendmsg(struct socket *sock, struct msghdr *msg, size_t len);
/* Receives at most size octets into msg_iov; a datagram socket writes the
 * sender into msg_name in the socket's own address form, whatever
 * msg_namelen says. Waits for data unless flags hold MSG_DONTWAIT; the
 * file's O_NONBLOCK flag is not looked at. MSG_TRUNC in msg_flags tells of a
 * datagram cut to the buffer. A signal that ends a wait gives -ERESTARTSYS
 * (512), as the target's socket waits without a timeout do. */
int sock_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags);
__HOSTK_END_DECLS

#endif
