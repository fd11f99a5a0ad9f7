/* Socket constants of the MIPS target, for modules: address families, socket
 * types, protocols, option levels and names, message flags. The hosted
 * kernel's own sources never include this file: they see these numbers as
 * target::kNAME (hostk/net_abi.hpp), beside the host's. */
#ifndef _HOSTK_ASM_SOCKET_H
#define _HOSTK_ASM_SOCKET_H

#define __HOSTK_SOCKET(name, value) name = value,
enum __hostk_socket_constant {
#include "socket_table.h"
};
#undef __HOSTK_SOCKET

#define PF_INET AF_INET
#define PF_INET6 AF_INET6

#endif
