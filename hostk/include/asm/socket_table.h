/* Socket-layer constants of the MIPS target, one table per kind: address
 * families, socket types, protocols, option levels, options (with their
 * level) and message flags. Each kind is emitted only when its macro is
 * defined before the include, so a user picks the kinds it needs:
 *   __HOSTK_AF(name, value)           __HOSTK_SOCK_TYPE(name, value)
 *   __HOSTK_IPPROTO(name, value)      __HOSTK_SOL(name, value)
 *   __HOSTK_SOCKOPT(level, name, value)  __HOSTK_MSG(name, value)
 * On MIPS the socket types and the SOL_SOCKET options differ from most other
 * Linux ports. */
#ifdef __HOSTK_AF
__HOSTK_AF(AF_UNSPEC, 0)
__HOSTK_AF(AF_UNIX, 1)
__HOSTK_AF(AF_INET, 2)
__HOSTK_AF(AF_INET6, 10)
#endif

#ifdef __HOSTK_SOCK_TYPE
__HOSTK_SOCK_TYPE(SOCK_DGRAM, 1)
__HOSTK_SOCK_TYPE(SOCK_STREAM, 2)
__HOSTK_SOCK_TYPE(SOCK_RAW, 3)
#endif

#ifdef __HOSTK_IPPROTO
__HOSTK_IPPROTO(IPPROTO_IP, 0)
__HOSTK_IPPROTO(IPPROTO_TCP, 6)
__HOSTK_IPPROTO(IPPROTO_UDP, 17)
__HOSTK_IPPROTO(IPPROTO_IPV6, 41)
#endif

#ifdef __HOSTK_SOL
__HOSTK_SOL(SOL_IP, 0)
__HOSTK_SOL(SOL_IPV6, 41)
__HOSTK_SOL(SOL_SOCKET, 0xffff)
#endif

#ifdef __HOSTK_SOCKOPT
__HOSTK_SOCKOPT(SOL_SOCKET, SO_REUSEADDR, 0x0004)
__HOSTK_SOCKOPT(SOL_SOCKET, SO_BROADCAST, 0x0020)
__HOSTK_SOCKOPT(SOL_SOCKET, SO_SNDBUF, 0x1001)
__HOSTK_SOCKOPT(SOL_SOCKET, SO_RCVBUF, 0x1002)
__HOSTK_SOCKOPT(SOL_SOCKET, SO_ERROR, 0x1007)
__HOSTK_SOCKOPT(SOL_SOCKET, SO_TYPE, 0x1008)
__HOSTK_SOCKOPT(SOL_IP, IP_TOS, 1)
__HOSTK_SOCKOPT(SOL_IPV6, IPV6_V6ONLY, 26)
#endif

#ifdef __HOSTK_MSG
__HOSTK_MSG(MSG_OOB, 0x01)
__HOSTK_MSG(MSG_PEEK, 0x02)
__HOSTK_MSG(MSG_DONTROUTE, 0x04)
__HOSTK_MSG(MSG_TRUNC, 0x20)
__HOSTK_MSG(MSG_DONTWAIT, 0x40)
__HOSTK_MSG(MSG_WAITALL, 0x100)
__HOSTK_MSG(MSG_NOSIGNAL, 0x4000)
#endif
