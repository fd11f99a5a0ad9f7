/* Socket constants of the MIPS target that the hosted kernel's socket layer
 * knows: name and value. Included with __HOSTK_SOCKET defined; the hosted
 * kernel translates to and from the host's numbers from this same table.
 * The MIPS values differ from most other ports: SOCK_DGRAM is 1 and
 * SOCK_STREAM 2, SOL_SOCKET 0xffff, SO_REUSEADDR 4. */
/* address families */
__HOSTK_SOCKET(AF_INET, 2)
__HOSTK_SOCKET(AF_INET6, 10)
/* socket types */
__HOSTK_SOCKET(SOCK_DGRAM, 1)
__HOSTK_SOCKET(SOCK_STREAM, 2)
/* protocols */
__HOSTK_SOCKET(IPPROTO_TCP, 6)
__HOSTK_SOCKET(IPPROTO_UDP, 17)
/* option levels and options */
__HOSTK_SOCKET(SOL_SOCKET, 0xffff)
__HOSTK_SOCKET(SO_REUSEADDR, 0x0004)
__HOSTK_SOCKET(SOL_IP, 0)
__HOSTK_SOCKET(IP_TOS, 1)
/* message flags */
__HOSTK_SOCKET(MSG_TRUNC, 0x20)
__HOSTK_SOCKET(MSG_DONTWAIT, 0x40)
