/* Socket constants of the MIPS target, for modules: address families, socket
 * types, protocols, option levels and names, message flags. The hosted
 * kernel's own sources never include this file: they see these numbers as
 * target::kNAME (hostk/arch/mips/abi.hpp), beside the host's. */
#ifndef _HOSTK_ASM_SOCKET_H
#define _HOSTK_ASM_SOCKET_H

#define __HOSTK_AF(name, value) name = value,
#define __HOSTK_SOCK_TYPE(name, value) name = value,
#define __HOSTK_IPPROTO(name, value) name = value,
#define __HOSTK_SOL(name, value) name = value,
#define __HOSTK_SOCKOPT(level, name, value) name = value,
#define __HOSTK_MSG(name, value) name = value,
enum __hostk_socket_constant {
#include "socket_table.h"
};
#undef __HOSTK_AF
#undef __HOSTK_SOCK_TYPE
#undef __HOSTK_IPPROTO
#undef __HOSTK_SOL
#undef __HOSTK_SOCKOPT
#undef __HOSTK_MSG

#define PF_INET AF_INET
#define PF_INET6 AF_INET6

#endif
