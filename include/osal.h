/*
 * osal.h - public interface of the osal_kernel module.
 *
 * Client kernel modules include this header and link against the symbols
 * that osal_kernel exports. It is written to compile as C89 and as C++ and
 * includes nothing: every type it needs is defined here.
 *
 * Common rules:
 *  - Functions that act return OSAL_Status (OSAL_SUCCESS or OSAL_FAIL);
 *    create functions return a handle, or null when they refuse.
 *  - Every function that takes a handle refuses a null one.
 *  - Waiting calls know exactly two timeouts, OSAL_NO_WAIT and
 *    OSAL_WAIT_FOREVER; any other value is refused at once.
 *  - A function marked "may sleep" is for process context only: not in
 *    interrupt context, not under a spinlock, and not between
 *    OSAL_archIrqLock and OSAL_archIrqUnlock.
 */
#ifndef OSAL_H
#define OSAL_H

/* ------------------------------------------------------------------------
 * Fixed-width integers. int is 32 bits on both ILP32 MIPS and LP64 hosts,
 * so no system header is needed; the checks below hold us to that.
 */
typedef signed char    OSAL_Int8;
typedef unsigned char  OSAL_Uint8;
typedef signed short   OSAL_Int16;
typedef unsigned short OSAL_Uint16;
typedef signed int     OSAL_Int32;
typedef unsigned int   OSAL_Uint32;

/*
 * Compile-time assertion usable in C89 and C++: a false condition makes
 * the array size negative. name must be unique in the translation unit.
 */
#define OSAL_STATIC_ASSERT(name, cond) \
    typedef char OSAL_StaticAssert_##name[(cond) ? 1 : -1]

/* C++ gets a fixed 32-bit base so that out-of-range values stay defined. */
#if defined(__cplusplus)
#define OSAL_ENUM_BASE_ : OSAL_Int32
#else
#define OSAL_ENUM_BASE_
#endif

/* The kernel formatter's arguments are checked like printf's. */
#if defined(__GNUC__)
#define OSAL_PRINTF_LIKE_(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define OSAL_PRINTF_LIKE_(fmt, args)
#endif

#if defined(__cplusplus)
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Results and timeouts.
 */
typedef OSAL_Int32 OSAL_Status;

#define OSAL_SUCCESS 1
#define OSAL_FAIL    0

#define OSAL_NO_WAIT      0u
#define OSAL_WAIT_FOREVER 0xFFFFFFFFu /* -1 as a 32-bit value */

/* ------------------------------------------------------------------------
 * Handles: addresses of records that only the module looks into.
 */
typedef struct OSAL_SemObj  *OSAL_SemId;
typedef struct OSAL_TaskObj *OSAL_TaskId;
typedef struct OSAL_MsgQObj *OSAL_MsgQId;

/* The kernel's own task record, taken by OSAL_taskSetUserNice. */
struct task_struct;

/* ------------------------------------------------------------------------
 * Service constants.
 */

/* Semaphore kinds, as held in a semaphore record. */
#define OSAL_SEM_NONE   0
#define OSAL_SEM_BINARY 1
#define OSAL_SEM_COUNT  2
#define OSAL_SEM_MUTEX  3

/* Initial state of a binary semaphore: the reverse sense of a count. */
#define OSAL_SEM_AVAILABLE 0
#define OSAL_SEM_TAKEN     1

/* Longest task name kept; the kernel's command name shows 15 of it. */
#define OSAL_TASK_MAX_NAME_LEN   127
/* Largest stack size accepted; tasks run on the kernel's standard stack. */
#define OSAL_TASK_MAX_STACK_SIZE 8192

/* Largest message size of a queue. */
#define OSAL_MSGQ_MAX_MSG_SIZE 2047
/* Where the queues' FIFOs live; the directory must exist beforehand. */
#define OSAL_MSGQ_DIR "/var/tmp/osal/"

/* Rate of the cycle counter assumed by OSAL_archCountCyclesToUsec. */
#define OSAL_ARCH_COUNT_CYCLES_PER_USEC 700

/* The only non-zero key OSAL_archIrqLock returns: interrupts were locked. */
#define OSAL_ARCH_IRQ_KEY_LOCKED 0x400u

/* ------------------------------------------------------------------------
 * Task entry function: gets the argument given to OSAL_taskCreate; its
 * result becomes the thread's exit status.
 */
typedef OSAL_Int32 (*OSAL_TaskEntry)(void *arg);

/* ------------------------------------------------------------------------
 * Network types. Ports and addresses travel in network byte order.
 */

/* Socket descriptor number: -1 for no socket, valid when zero or more. */
typedef OSAL_Int32 OSAL_NetSockId;

/* Kind of socket; as an address's type it also picks the IPv4/IPv6 form. */
typedef enum OSAL_NetSockType OSAL_ENUM_BASE_ {
    OSAL_NET_SOCK_UDP    = 0,
    OSAL_NET_SOCK_TCP    = 1,
    OSAL_NET_SOCK_UDP_V6 = 2,
    OSAL_NET_SOCK_TCP_V6 = 3
} OSAL_NetSockType;

/*
 * An IPv4 or IPv6 address and port. Only the field that type selects is
 * read or written: OSAL_NET_SOCK_UDP_V6 and OSAL_NET_SOCK_TCP_V6 select
 * ipv6, every other value selects ipv4. Fill port with OSAL_netHtons and
 * ipv4 with OSAL_netHtonl.
 */
typedef struct OSAL_NetAddress {
    OSAL_Uint32      ipv4;
    OSAL_Uint8       ipv6[16];
    OSAL_Uint16      port;
    OSAL_NetSockType type;
} OSAL_NetAddress;

/* Options of OSAL_netSetSocketOptions; a switch is on only for value 1. */
typedef enum OSAL_NetSockOpt OSAL_ENUM_BASE_ {
    OSAL_NET_SOCK_NONBLOCKING = 1,
    OSAL_NET_SOCK_REUSE       = 2,
    OSAL_NET_IP_TOS           = 3
} OSAL_NetSockOpt;

/* ------------------------------------------------------------------------
 * Time of day: seconds since 1970-01-01 UTC and microseconds within them.
 */
typedef struct OSAL_SelectTimeval {
    OSAL_Int32 sec;
    OSAL_Int32 usec;
} OSAL_SelectTimeval;

/* The layout above is shared with the module; hold every client to it. */
OSAL_STATIC_ASSERT(Int16,      sizeof(OSAL_Int16) == 2);
OSAL_STATIC_ASSERT(Int32,      sizeof(OSAL_Int32) == 4);
OSAL_STATIC_ASSERT(SockType,   sizeof(OSAL_NetSockType) == 4);
OSAL_STATIC_ASSERT(SockOpt,    sizeof(OSAL_NetSockOpt) == 4);
OSAL_STATIC_ASSERT(NetAddress, sizeof(OSAL_NetAddress) == 28);
OSAL_STATIC_ASSERT(Timeval,    sizeof(OSAL_SelectTimeval) == 8);

/* ------------------------------------------------------------------------
 * Memory blocks and random octets. memArg is ignored; pass 0.
 * OSAL_memAlloc and OSAL_memCalloc may sleep; the rest never sleep.
 */

/* A block of at least size bytes, or null. */
void *OSAL_memAlloc(OSAL_Uint32 size, OSAL_Uint32 memArg);
/* A zero-filled block of count * size bytes, or null. */
void *OSAL_memCalloc(OSAL_Uint32 count, OSAL_Uint32 size, OSAL_Uint32 memArg);
/* OSAL_FAIL for a null block. Free each block exactly once. */
OSAL_Status OSAL_memFree(void *block, OSAL_Uint32 memArg);
/* Stores the low byte of value; returns dst. */
void *OSAL_memSet(void *dst, OSAL_Int32 value, OSAL_Uint32 count);
/* The areas must not overlap; returns dst. */
void *OSAL_memCpy(void *dst, const void *src, OSAL_Uint32 count);
/* Compares bytes as unsigned: negative, zero or positive. */
OSAL_Int32 OSAL_memCmp(const void *a, const void *b, OSAL_Uint32 count);
/* Fills dst from the kernel's non-blocking random pool. */
void OSAL_randomGetOctets(void *dst, OSAL_Int32 count);

/* ------------------------------------------------------------------------
 * Log lines and formatted strings, in the kernel's printf dialect (no
 * floating point). Neither sleeps; both may be used in any context.
 */

/* One kernel log line, cut at 254 characters; always OSAL_SUCCESS. */
OSAL_Status OSAL_logMsg(const char *format, ...) OSAL_PRINTF_LIKE_(1, 2);
/* Length of the complete text, even when it was cut to fit size. */
OSAL_Int32 OSAL_snprintf(char *buf, OSAL_Uint32 size,
                         const char *format, ...) OSAL_PRINTF_LIKE_(3, 4);

/* ------------------------------------------------------------------------
 * Semaphores: binary, counting and recursive mutex. The creates may
 * sleep. An acquire with OSAL_WAIT_FOREVER may sleep and fails when a
 * signal ends the wait; OSAL_NO_WAIT acquires and gives never sleep.
 */

/* initialState is OSAL_SEM_AVAILABLE or OSAL_SEM_TAKEN. */
OSAL_SemId OSAL_semBinaryCreate(OSAL_Uint32 initialState);
/* initialCount must not be negative. */
OSAL_SemId OSAL_semCountCreate(OSAL_Int32 initialCount);
OSAL_SemId OSAL_semMutexCreate(void);
/* Wakes nobody: no task may wait on the semaphore or use it afterwards. */
OSAL_Status OSAL_semDelete(OSAL_SemId semId);
/* A mutex owner's nested acquire succeeds whatever the timeout. */
OSAL_Status OSAL_semAcquire(OSAL_SemId semId, OSAL_Uint32 timeout);
/* Fails on an available binary semaphore and on a mutex the caller does
 * not hold; a mutex needs one give for each acquire. */
OSAL_Status OSAL_semGive(OSAL_SemId semId);

/* ------------------------------------------------------------------------
 * Tasks: kernel threads at a first-in, first-out real-time priority.
 * OSAL_taskCreate and OSAL_taskDelay may sleep; OSAL_taskDelete and
 * OSAL_taskSetUserNice do not. All tasks share one file table.
 */

/*
 * Returns once the thread is named and prioritised, before the entry
 * function runs; null for a null name or entry, a stack size above
 * OSAL_TASK_MAX_STACK_SIZE, no memory, or a thread the kernel cannot
 * start. A priority the kernel refuses is logged and the task runs all
 * the same.
 */
OSAL_TaskId OSAL_taskCreate(const char *name, OSAL_Int32 priority,
                            OSAL_Uint32 stackSize, OSAL_TaskEntry entry,
                            void *arg);
/*
 * Frees the handle and kills the task, which ends when its entry function
 * returns; does not return when a task deletes itself. OSAL_FAIL when the
 * thread has already ended.
 */
OSAL_Status OSAL_taskDelete(OSAL_TaskId taskId);
/* Sleeps whole 10 ms ticks; OSAL_FAIL for OSAL_WAIT_FOREVER or when woken
 * early (a deleted task's delays fail at once). */
OSAL_Status OSAL_taskDelay(OSAL_Uint32 milliseconds);
/* Niceness -20..19 of a kernel task; other values change nothing. */
void OSAL_taskSetUserNice(struct task_struct *task, OSAL_Int32 nice);

/* ------------------------------------------------------------------------
 * Message queues of fixed-size messages over FIFOs in OSAL_MSGQ_DIR.
 * All may sleep. A queue works only in threads that share the creator's
 * file table. outFlag, when not null, is always set to 0.
 */

/* msgSize up to OSAL_MSGQ_MAX_MSG_SIZE; the same name and size give the
 * same queue. The name is one path component of at most 103 characters,
 * so that the FIFO's path keeps the size: null for a name with "/" or a
 * longer one. reserved is ignored. */
OSAL_MsgQId OSAL_msgQCreate(const char *name, OSAL_Uint32 reserved,
                            OSAL_Uint32 msgSize);
/* Closes the queue's descriptors (one per waiting mode); on OSAL_FAIL the
 * handle stays valid, in both waiting modes, and may be deleted again. */
OSAL_Status OSAL_msgQDelete(OSAL_MsgQId qId);
/* size must equal the queue's message size. */
OSAL_Status OSAL_msgQSend(OSAL_MsgQId qId, const void *buf, OSAL_Uint32 size,
                          OSAL_Uint32 timeout, OSAL_Int32 *outFlag);
/* size is the capacity of buf, at least the message size. Returns the
 * bytes received, or -1 (also for an empty queue with OSAL_NO_WAIT). */
OSAL_Int32 OSAL_msgQRecv(OSAL_MsgQId qId, void *buf, OSAL_Uint32 size,
                         OSAL_Uint32 timeout, OSAL_Int32 *outFlag);

/* ------------------------------------------------------------------------
 * Sockets: UDP and TCP over IPv4 and IPv6. Every function takes the
 * address of the caller's identifier. Those that reach the kernel may
 * sleep; the byte-order conversions work in any context. Identifiers
 * belong to the calling thread's file table.
 */

/* Stores the new identifier, or -1 on failure. The network functions but
 * OSAL_netCloseSocket refuse null identifier, size and record addresses
 * with OSAL_FAIL. */
OSAL_Status OSAL_netSocket(OSAL_NetSockId *sockId, OSAL_NetSockType type);
/* Always OSAL_SUCCESS, also for a null address; the identifier keeps its
 * old number. */
OSAL_Status OSAL_netCloseSocket(const OSAL_NetSockId *sockId);
OSAL_Uint16 OSAL_netHtons(OSAL_Uint16 value);
OSAL_Uint16 OSAL_netNtohs(OSAL_Uint16 value);
OSAL_Uint32 OSAL_netHtonl(OSAL_Uint32 value);
OSAL_Uint32 OSAL_netNtohl(OSAL_Uint32 value);

OSAL_Status OSAL_netBindSocket(const OSAL_NetSockId *sockId,
                               const OSAL_NetAddress *local);
/* OSAL_FAIL for an unknown option or a value the kernel refuses. */
OSAL_Status OSAL_netSetSocketOptions(const OSAL_NetSockId *sockId,
                                     OSAL_NetSockOpt option,
                                     OSAL_Int32 value);

/*
 * *size holds the length to send; on return it holds the octets sent or a
 * negative kernel error code. OSAL_SUCCESS only when all was sent.
 * OSAL_FAIL, with *size untouched and nothing sent, for an unknown
 * identifier, a negative *size, and a null data with a *size above 0.
 */
OSAL_Status OSAL_netSocketSendTo(const OSAL_NetSockId *sockId,
                                 const void *data, OSAL_Int32 *size,
                                 const OSAL_NetAddress *to);
/*
 * *size holds the capacity of buf; on return it holds the octets received
 * or a negative kernel error code, and from holds the sender when one was
 * reported. A failed receive still returns OSAL_SUCCESS: check *size.
 * OSAL_FAIL for an unknown identifier, a null buf, size or from, and a
 * negative *size.
 */
OSAL_Status OSAL_netSocketReceiveFrom(const OSAL_NetSockId *sockId,
                                      void *buf, OSAL_Int32 *size,
                                      OSAL_NetAddress *from);

/* ------------------------------------------------------------------------
 * Time of day and cycle counter. None sleeps; any context. Counter
 * readings from different processors need not be comparable.
 */

/* Always OSAL_SUCCESS. */
OSAL_Status OSAL_selectGetTime(OSAL_SelectTimeval *now);
void OSAL_archCountInit(void);
OSAL_Uint32 OSAL_archCountGet(void);
/* Ticks from start to end, right across one wrap of the counter. */
OSAL_Uint32 OSAL_archCountDelta(OSAL_Uint32 start, OSAL_Uint32 end);
/* Signed: a delta of 2^31 ticks or more comes out negative. */
OSAL_Int32 OSAL_archCountCyclesToUsec(OSAL_Int32 cycles);
/* (2 * cycles) / 10, the doubling wrapping at 2^32. */
OSAL_Uint32 OSAL_archCountCyclesToKHz(OSAL_Uint32 cycles);

/* ------------------------------------------------------------------------
 * Interrupt lock and interrupt context. They act on the calling processor
 * only and never sleep; nothing may sleep while the lock is held.
 */

/* Returns the key for the matching unlock: 0, or OSAL_ARCH_IRQ_KEY_LOCKED
 * when interrupts were already locked. Locks nest. */
OSAL_Uint32 OSAL_archIrqLock(void);
/* Restores the state the key records, in reverse order of the locks. */
void OSAL_archIrqUnlock(OSAL_Uint32 key);
/* 1 in hard or soft interrupt context (bottom halves disabled too), else 0. */
OSAL_Int32 OSAL_archIntContext(void);

/* ------------------------------------------------------------------------
 * Release information, a NUL-terminated text.
 */
extern const char Vorlix_Release_OSAL_KERNEL[];

#if defined(__cplusplus)
}
#endif

#undef OSAL_ENUM_BASE_
#undef OSAL_PRINTF_LIKE_

#endif /* OSAL_H */
