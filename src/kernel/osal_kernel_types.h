/* The kernel's records as the module's C++ sources hold them: storage of
 * the kernel's size and alignment where the layout is the kernel's own
 * (osal_kernel_layout.h, generated for each kernel), and the fixed layouts
 * of the system-call and socket interfaces. osal_kernel_services.c checks
 * each of them against the kernel's headers when it is compiled. No kernel
 * header is needed here, so C++ sources and tests may include this file. */
#ifndef OSAL_KERNEL_TYPES_H
#define OSAL_KERNEL_TYPES_H

#include "osal_kernel_layout.h"

/* A kernel counting semaphore (struct semaphore), to be embedded in a record;
 * only the OSAL_kernel semaphore operations look inside. */
typedef struct OSAL_KernelSemaphore {
    unsigned char opaque[OSAL_KERNEL_SEMAPHORE_SIZE] __attribute__((aligned(OSAL_KERNEL_SEMAPHORE_ALIGN)));
} OSAL_KernelSemaphore;

/* The calling thread's address limit (mm_segment_t). */
typedef struct OSAL_KernelAddrLimit {
    unsigned long seg;
} OSAL_KernelAddrLimit;

/* The scheduling-parameter record of sched_setscheduler (struct
 * sched_param). */
typedef struct OSAL_KernelSchedParam {
    int sched_priority;
} OSAL_KernelSchedParam;

/* Socket addresses as the socket layer takes them (struct sockaddr_in and
 * struct sockaddr_in6): the family in the processor's byte order, port and
 * address in network order. */
typedef struct OSAL_KernelSockaddrIn {
    unsigned short sin_family;
    unsigned short sin_port;
    unsigned int sin_addr;
    unsigned char sin_zero[8];
} OSAL_KernelSockaddrIn;

typedef struct OSAL_KernelSockaddrIn6 {
    unsigned short sin6_family;
    unsigned short sin6_port;
    unsigned int sin6_flowinfo;
    unsigned char sin6_addr[16];
    unsigned int sin6_scope_id;
} OSAL_KernelSockaddrIn6;

#endif
