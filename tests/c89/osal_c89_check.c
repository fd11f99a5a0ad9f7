/*
 * Compile-only check of osal.h as C89: it must stand alone, and every
 * export must keep the signature that client modules are built against.
 * Each signature is spelled out again below, so a change in the header
 * turns into an incompatible-pointer error here.
 */
#include "osal.h"

#include <stddef.h> /* offsetof; included after osal.h on purpose */

/* Checks the client-facing side of osal.h while compiling. The struct spells out a pointer type
   for each export, and filling a constant table with the real functions makes the compiler compare
   every signature. Static assertions then pin type widths, signedness, record layouts and constant
   values, and two small functions use the named types as a client would. A new export needs a
   field here, an initializer at the same position in the table, and a higher count in the
   ExportCount assertion. */
struct OSAL_C89ExportTable {
    void *(*memAlloc)(OSAL_Uint32, OSAL_Uint32);
    void *(*memCalloc)(OSAL_Uint32, OSAL_Uint32, OSAL_Uint32);
    OSAL_Status (*memFree)(void *, OSAL_Uint32);
    void *(*memSet)(void *, OSAL_Int32, OSAL_Uint32);
    void *(*memCpy)(void *, const void *, OSAL_Uint32);
    OSAL_Int32 (*memCmp)(const void *, const void *, OSAL_Uint32);
    void (*randomGetOctets)(void *, OSAL_Int32);

    OSAL_Status (*logMsg)(const char *, ...);
    OSAL_Int32 (*snprintf_)(char *, OSAL_Uint32, const char *, ...);

    OSAL_SemId (*semBinaryCreate)(OSAL_Uint32);
    OSAL_SemId (*semCountCreate)(OSAL_Int32);
    OSAL_SemId (*semMutexCreate)(void);
    OSAL_Status (*semDelete)(OSAL_SemId);
    OSAL_Status (*semAcquire)(OSAL_SemId, OSAL_Uint32);
    OSAL_Status (*semGive)(OSAL_SemId);

    /* The entry function's type is written out instead of using OSAL_TaskEntry, so a change to
       that typedef shows up here as well. */
    OSAL_TaskId (*taskCreate)(const char *, OSAL_Int32, OSAL_Uint32,
                              OSAL_Int32 (*)(void *), void *);
    OSAL_Status (*taskDelete)(OSAL_TaskId);
    OSAL_Status (*taskDelay)(OSAL_Uint32);
    /* struct task_struct must already be declared at file scope by osal.h. A tag first seen inside
       a parameter list is a type of its own, and the initializer would then not match. */
    void (*taskSetUserNice)(struct task_struct *, OSAL_Int32);

    OSAL_MsgQId (*msgQCreate)(const char *, OSAL_Uint32, OSAL_Uint32);
    OSAL_Status (*msgQDelete)(OSAL_MsgQId);
    OSAL_Status (*msgQSend)(OSAL_MsgQId, const void *, OSAL_Uint32,
                            OSAL_Uint32, OSAL_Int32 *);
    OSAL_Int32 (*msgQRecv)(OSAL_MsgQId, void *, OSAL_Uint32, OSAL_Uint32,
                           OSAL_Int32 *);

    OSAL_Status (*netSocket)(OSAL_NetSockId *, OSAL_NetSockType);
    OSAL_Status (*netCloseSocket)(const OSAL_NetSockId *);
    OSAL_Uint16 (*netHtons)(OSAL_Uint16);
    OSAL_Uint16 (*netNtohs)(OSAL_Uint16);
    OSAL_Uint32 (*netHtonl)(OSAL_Uint32);
    OSAL_Uint32 (*netNtohl)(OSAL_Uint32);
    OSAL_Status (*netBindSocket)(const OSAL_NetSockId *,
                                 const OSAL_NetAddress *);
    OSAL_Status (*netSetSocketOptions)(const OSAL_NetSockId *,
                                       OSAL_NetSockOpt, OSAL_Int32);
    OSAL_Status (*netSocketSendTo)(const OSAL_NetSockId *, const void *,
                                   OSAL_Int32 *, const OSAL_NetAddress *);
    OSAL_Status (*netSocketReceiveFrom)(const OSAL_NetSockId *, void *,
                                        OSAL_Int32 *, OSAL_NetAddress *);

    OSAL_Status (*selectGetTime)(OSAL_SelectTimeval *);
    void (*archCountInit)(void);
    OSAL_Uint32 (*archCountGet)(void);
    OSAL_Uint32 (*archCountDelta)(OSAL_Uint32, OSAL_Uint32);
    OSAL_Int32 (*archCountCyclesToUsec)(OSAL_Int32);
    OSAL_Uint32 (*archCountCyclesToKHz)(OSAL_Uint32);

    OSAL_Uint32 (*archIrqLock)(void);
    void (*archIrqUnlock)(OSAL_Uint32);
    OSAL_Int32 (*archIntContext)(void);

    /* The one field that is no function. Its initializer must be an address constant, so the
       release string has to be a literal or an array, not a pointer variable. */
    const char *releaseKernel;
};

extern const struct OSAL_C89ExportTable osal_c89_exports;

/* The initializers are matched by position, so their order must follow the struct. A swap of two
   exports with the same signature, such as OSAL_netHtons and OSAL_netNtohs, would still compile. */
const struct OSAL_C89ExportTable osal_c89_exports = {
    OSAL_memAlloc, OSAL_memCalloc, OSAL_memFree,
    OSAL_memSet, OSAL_memCpy, OSAL_memCmp,
    OSAL_randomGetOctets,

    OSAL_logMsg, OSAL_snprintf,

    OSAL_semBinaryCreate, OSAL_semCountCreate, OSAL_semMutexCreate,
    OSAL_semDelete, OSAL_semAcquire, OSAL_semGive,

    OSAL_taskCreate, OSAL_taskDelete, OSAL_taskDelay, OSAL_taskSetUserNice,

    OSAL_msgQCreate, OSAL_msgQDelete, OSAL_msgQSend, OSAL_msgQRecv,

    OSAL_netSocket, OSAL_netCloseSocket,
    OSAL_netHtons, OSAL_netNtohs, OSAL_netHtonl, OSAL_netNtohl,
    OSAL_netBindSocket, OSAL_netSetSocketOptions,
    OSAL_netSocketSendTo, OSAL_netSocketReceiveFrom,

    OSAL_selectGetTime, OSAL_archCountInit, OSAL_archCountGet,
    OSAL_archCountDelta, OSAL_archCountCyclesToUsec,
    OSAL_archCountCyclesToKHz,

    OSAL_archIrqLock, OSAL_archIrqUnlock, OSAL_archIntContext,

    Vorlix_Release_OSAL_KERNEL
};

/* 42 functions and the release string. */
OSAL_STATIC_ASSERT(ExportCount,
                   sizeof(struct OSAL_C89ExportTable) ==
                       43 * sizeof(void (*)(void)));

/* Widths of the shared scalar types. */
OSAL_STATIC_ASSERT(Int8Size,   sizeof(OSAL_Int8) == 1 && sizeof(OSAL_Uint8) == 1);
OSAL_STATIC_ASSERT(Int16Size,  sizeof(OSAL_Int16) == 2 && sizeof(OSAL_Uint16) == 2);
OSAL_STATIC_ASSERT(Int32Size,  sizeof(OSAL_Int32) == 4 && sizeof(OSAL_Uint32) == 4);
OSAL_STATIC_ASSERT(StatusSize, sizeof(OSAL_Status) == 4);
OSAL_STATIC_ASSERT(SockIdSize, sizeof(OSAL_NetSockId) == 4);
/* Converting -1 keeps it negative only in a signed type. OSAL_Int8 therefore cannot be plain char
   on a target where char is unsigned. */
OSAL_STATIC_ASSERT(Signed,     (OSAL_Int8)-1 < 0 && (OSAL_Int16)-1 < 0 &&
                               (OSAL_Int32)-1 < 0 && (OSAL_NetSockId)-1 < 0);
/* In an unsigned type -1 becomes the largest value, 255 for OSAL_Uint8, which stays positive when
   promoted to int. */
OSAL_STATIC_ASSERT(Unsigned,   (OSAL_Uint8)-1 > 0 && (OSAL_Uint16)-1 > 0 &&
                               (OSAL_Uint32)-1 > 0);

/* The handles are pointers to records that stay incomplete here. */
OSAL_STATIC_ASSERT(HandleSize, sizeof(OSAL_SemId) == sizeof(void *) &&
                               sizeof(OSAL_TaskId) == sizeof(void *) &&
                               sizeof(OSAL_MsgQId) == sizeof(void *));

/* Record layouts, identical on ILP32 MIPS and LP64 hosts. */
OSAL_STATIC_ASSERT(AddrSize,  sizeof(OSAL_NetAddress) == 28);
/* ipv4 and ipv6 do not overlap: ipv4 starts at 0, ipv6 takes bytes 4 to 19, port starts at 20 and
   type fills 24 to 27, which gives the 28 bytes above. */
OSAL_STATIC_ASSERT(AddrIpv4,  offsetof(OSAL_NetAddress, ipv4) == 0);
OSAL_STATIC_ASSERT(AddrIpv6,  offsetof(OSAL_NetAddress, ipv6) == 4 &&
                              sizeof(((OSAL_NetAddress *)0)->ipv6) == 16);
OSAL_STATIC_ASSERT(AddrPort,  offsetof(OSAL_NetAddress, port) == 20);
OSAL_STATIC_ASSERT(AddrType,  offsetof(OSAL_NetAddress, type) == 24);
/* Two fields of four bytes each. The usual struct timeval of an LP64 host takes 16 bytes, so it
   cannot stand in for this record. */
OSAL_STATIC_ASSERT(TvSize,    sizeof(OSAL_SelectTimeval) == 8);
OSAL_STATIC_ASSERT(TvSec,     offsetof(OSAL_SelectTimeval, sec) == 0);
OSAL_STATIC_ASSERT(TvUsec,    offsetof(OSAL_SelectTimeval, usec) == 4);

/* Values that client modules are compiled against. */
OSAL_STATIC_ASSERT(Results,   OSAL_SUCCESS == 1 && OSAL_FAIL == 0);
OSAL_STATIC_ASSERT(NoWait,    OSAL_NO_WAIT == 0);
/* Both tests are needed on LP64: a 64-bit ~0UL passes the first, where it is cut to 32 bits, but
   fails the second. */
OSAL_STATIC_ASSERT(Forever,   (OSAL_Uint32)OSAL_WAIT_FOREVER == (OSAL_Uint32)-1 &&
                              OSAL_WAIT_FOREVER == 0xFFFFFFFFu);
OSAL_STATIC_ASSERT(SemKinds,  OSAL_SEM_NONE == 0 && OSAL_SEM_BINARY == 1 &&
                              OSAL_SEM_COUNT == 2 && OSAL_SEM_MUTEX == 3);
OSAL_STATIC_ASSERT(SemStates, OSAL_SEM_AVAILABLE == 0 && OSAL_SEM_TAKEN == 1);
OSAL_STATIC_ASSERT(SockTypes, OSAL_NET_SOCK_UDP == 0 && OSAL_NET_SOCK_TCP == 1 &&
                              OSAL_NET_SOCK_UDP_V6 == 2 &&
                              OSAL_NET_SOCK_TCP_V6 == 3);
/* The options count from 1, unlike the socket types, which start at 0. */
OSAL_STATIC_ASSERT(SockOpts,  OSAL_NET_SOCK_NONBLOCKING == 1 &&
                              OSAL_NET_SOCK_REUSE == 2 && OSAL_NET_IP_TOS == 3);
OSAL_STATIC_ASSERT(Limits,    OSAL_MSGQ_MAX_MSG_SIZE == 2047 &&
                              OSAL_TASK_MAX_STACK_SIZE == 8192 &&
                              OSAL_TASK_MAX_NAME_LEN == 127);
OSAL_STATIC_ASSERT(Arch,      OSAL_ARCH_IRQ_KEY_LOCKED == 0x400 &&
                              OSAL_ARCH_COUNT_CYCLES_PER_USEC == 700);
/* Compares lengths only, 14 characters and the NUL, because C89 cannot compare strings in a
   constant expression; another path of equal length would pass. The macro must be a literal or an
   array, as a pointer would give the pointer's size. */
OSAL_STATIC_ASSERT(MsgQDir,   sizeof(OSAL_MSGQ_DIR) == sizeof("/var/tmp/osal/"));

/* The named types are usable as a client uses them. */
extern OSAL_Int32 osal_c89_entry(void *arg);
extern void osal_c89_use(void);

/* Has to match OSAL_TaskEntry exactly, since osal_c89_use assigns it without a cast. */
OSAL_Int32 osal_c89_entry(void *arg)
{
    return arg != 0;
}

/* Only the types matter here, not what the calls would do. As C89 wants declarations before
   statements, the create calls sit in the initializers. */
void osal_c89_use(void)
{
    OSAL_TaskEntry entry = osal_c89_entry;
    OSAL_NetSockId sockId = -1;
    OSAL_NetAddress address;
    OSAL_SelectTimeval now;
    OSAL_SemId sem = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
    OSAL_Int32 flag;
    /* The receive call takes a pointer to OSAL_Int32 for the size, so the size_t from sizeof is
       converted into a variable first. */
    OSAL_Int32 size = (OSAL_Int32)sizeof(now);
    OSAL_MsgQId queue = OSAL_msgQCreate("c89", 0, OSAL_MSGQ_MAX_MSG_SIZE);
    OSAL_TaskId task = OSAL_taskCreate("c89", 10, OSAL_TASK_MAX_STACK_SIZE,
                                       entry, &address);
    OSAL_Uint32 key;

    address.ipv4 = OSAL_netHtonl(0);
    address.port = OSAL_netHtons(4000);
    /* The same field is passed to OSAL_netSocket below, so it must also be accepted as an
       OSAL_NetSockType. */
    address.type = OSAL_NET_SOCK_UDP;
    (void)OSAL_netSocket(&sockId, address.type);
    (void)OSAL_netSetSocketOptions(&sockId, OSAL_NET_SOCK_REUSE, 1);
    (void)OSAL_netBindSocket(&sockId, &address);
    (void)OSAL_netSocketReceiveFrom(&sockId, &now, &size, &address);
    (void)OSAL_msgQSend(queue, &now, (OSAL_Uint32)sizeof(now), OSAL_NO_WAIT,
                        &flag);
    (void)OSAL_semAcquire(sem, OSAL_WAIT_FOREVER);
    (void)OSAL_selectGetTime(&now);
    /* The key that the lock returns is what the unlock takes, so both must agree on OSAL_Uint32. */
    key = OSAL_archIrqLock();
    OSAL_archIrqUnlock(key);
    (void)OSAL_logMsg("%s:%d %s\n", "osal_c89_check", 1,
                      Vorlix_Release_OSAL_KERNEL);
    (void)OSAL_taskDelete(task);
}
