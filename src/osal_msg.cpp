// Message queues of fixed-size messages over named FIFOs.
//
// A queue is the FIFO "/var/tmp/osal/<name>-<size as %08x>", opened for
// reading and writing by its creator; every message is one write and one
// read of exactly the queue's message size, which the FIFO keeps whole
// because such writes are never interleaved. All file work is system calls
// through the gate, inside the kernel-address bracket, on kernel buffers.
//
// Waiting modes. The blocking mode of an open file is shared by every thread
// that uses it, and a send or receive sets it in one system call and
// transfers in the next. Had all calls on a handle shared one open file, a
// call could transfer in the mode that another thread's call had just set:
// a receive that asked to wait would fail at once, a send that asked not to
// wait could block. So a queue holds two open files on its FIFO, one for
// each waiting mode: calls that do not wait use `fd`, calls that wait use
// `waitFd`, and each call still sets its file's mode before it transfers.
// Calls of one mode only ever set the mode they all need, so no call sees
// another's, and a call blocked on `waitFd` keeps nobody from the queue:
// the FIFO is one, and its messages reach whichever file reads them.
//
// A lock per handle would not do: held across a blocking transfer it keeps
// every other caller out, and released before it the transfer would have to
// be non-blocking and the wait done on the descriptor, with a call (poll,
// select) that the module does not issue. The cost of two files is one more
// descriptor per queue and one more open and close; a send or receive still
// issues its three calls.
#include <osal.h>

#include "kernel/osal_kernel_services.h"
#include "kernel/osal_kernel_module.h"

#include "osal_internal.h"

struct OSAL_MsgQObj {
    char path[128];
    OSAL_Int32 fd;
    OSAL_Uint32 msgSize;
    // The second open file, for the calls that wait (see above).
    OSAL_Int32 waitFd;
};

namespace {

// snprintf's bound, the NUL included: a path keeps at most 126 characters.
constexpr int kPathBound = 127;
// The longest name whose path keeps its whole size suffix within them.
constexpr int kMaxNameLength = kPathBound - 1 - (sizeof OSAL_MSGQ_DIR - 1) - (sizeof "-00000000" - 1);
// S_IFIFO with the permission bits 0666, less the umask: any process may use
// a queue, and the directory's own permissions are what restrict that.
constexpr OSAL_Uint32 kFifoMode = OSAL_KERNEL_S_IFIFO | 0666;
// access's mode F_OK: whether any file is at the path.
constexpr OSAL_Int32 kAccessExists = 0;
constexpr OSAL_Int32 kNoDescriptor = -1;

// A name is one component of a path (a "/" in it would put the FIFO
// outside the queue directory) short enough for the path to keep its size
// suffix: cut into it, queues of one name and two sizes would share one
// FIFO, and a receive of the smaller size would take part of a larger
// message as a whole one.
bool _OSAL_msgQIsValidName(const char *name)
{
    int length = 0;
    for (const char *c = name; *c; ++c, ++length)
        if (*c == '/' || length == kMaxNameLength)
            return false;
    return true;
}

// Inside the bracket.
OSAL_Int32 _OSAL_msgQOpenFifo(const char *path)
{
    return OSAL_syscall3(OSAL_KERNEL_NR_OPEN, reinterpret_cast<long>(path), OSAL_KERNEL_O_RDWR, 0);
}

// Makes the FIFO when no file is at the path, then opens both files on it;
// false, with nothing left open, on failure.
bool _OSAL_msgQOpen(OSAL_MsgQObj *queue)
{
    OSAL_KernelAddressBracket bracket;
    long path = reinterpret_cast<long>(queue->path);
    if (OSAL_syscall3(OSAL_KERNEL_NR_ACCESS, path, kAccessExists, 0) < 0 &&
        OSAL_syscall3(OSAL_KERNEL_NR_MKNOD, path, kFifoMode, 0) < 0)
        return false;
    queue->fd = _OSAL_msgQOpenFifo(queue->path);
    if (queue->fd < 0)
        return false;
    queue->waitFd = _OSAL_msgQOpenFifo(queue->path);
    if (queue->waitFd < 0) {
        OSAL_syscall3(OSAL_KERNEL_NR_CLOSE, queue->fd, 0, 0);
        return false;
    }
    return true;
}

// The descriptor a call with this timeout uses, and whether it blocks; false
// for a timeout other than the two that exist.
bool _OSAL_msgQDescriptorFor(const OSAL_MsgQObj *queue, OSAL_Uint32 timeout, OSAL_Int32 *fd, OSAL_Int32 *blocking)
{
    if (timeout == OSAL_NO_WAIT) {
        *fd = queue->fd;
        *blocking = 0;
        return true;
    }
    if (timeout == OSAL_WAIT_FOREVER) {
        *fd = queue->waitFd;
        *blocking = 1;
        return true;
    }
    return false;
}

// Sets or clears O_NONBLOCK on fd, leaving its other flags as they are.
// Inside the bracket.
OSAL_Status _OSAL_msgQSetBlocking(OSAL_Int32 fd, OSAL_Int32 blocking)
{
    OSAL_Int32 flags = OSAL_syscall3(OSAL_KERNEL_NR_FCNTL, fd, OSAL_KERNEL_F_GETFL, 0);
    if (flags < 0)
        flags = 0;
    if (blocking)
        flags &= ~OSAL_KERNEL_O_NONBLOCK;
    else
        flags |= OSAL_KERNEL_O_NONBLOCK;
    OSAL_Int32 result = OSAL_syscall3(OSAL_KERNEL_NR_FCNTL, fd, OSAL_KERNEL_F_SETFL, flags);
    return result >= 0 ? OSAL_SUCCESS : OSAL_FAIL;
}

// Closes the queue's two files, the waiting one first; false when a close
// fails. A delete that fails leaves a queue that works in both waiting
// modes: when the second close fails after the first succeeded, the waiting
// file is opened again. Only if that open fails too is the waiting file
// missing (kNoDescriptor), and then waiting calls fail and the next delete
// closes the other file alone.
bool _OSAL_msgQClose(OSAL_MsgQObj *queue)
{
    OSAL_KernelAddressBracket bracket;
    if (queue->waitFd != kNoDescriptor && OSAL_syscall3(OSAL_KERNEL_NR_CLOSE, queue->waitFd, 0, 0) != 0)
        return false;
    if (OSAL_syscall3(OSAL_KERNEL_NR_CLOSE, queue->fd, 0, 0) != 0) {
        queue->waitFd = _OSAL_msgQOpenFifo(queue->path);  // the gate's -1 is kNoDescriptor
        return false;
    }
    return true;
}

// A send's or receive's calls: the mode for its timeout, then the read or
// write of the queue's message size between its file and buf; what the
// transfer returned, or -1 when the timeout is none of the two or the mode
// could not be set. One bracket holds all three calls.
// Inline in the send and the receive: after the host's transfer the
// processor's return predictions are spent, and a frame less pays one
// return less.
[[gnu::always_inline]] inline OSAL_Int32 _OSAL_msgQTransfer(const OSAL_MsgQObj *queue, OSAL_Int32 number, OSAL_Uint32 timeout, const void *buf)
{
    OSAL_Int32 fd, blocking;
    if (!_OSAL_msgQDescriptorFor(queue, timeout, &fd, &blocking))
        return -1;
    OSAL_KernelAddressBracket bracket;
    if (_OSAL_msgQSetBlocking(fd, blocking) != OSAL_SUCCESS)
        return -1;
    return OSAL_syscall3(number, fd, reinterpret_cast<long>(buf), queue->msgSize);
}

}  // namespace

OSAL_MsgQId OSAL_msgQCreate(const char *name, OSAL_Uint32 /*reserved*/, OSAL_Uint32 msgSize)
{
    if (!name || msgSize > OSAL_MSGQ_MAX_MSG_SIZE || !_OSAL_msgQIsValidName(name))
        return nullptr;
    auto *queue = static_cast<OSAL_MsgQObj *>(OSAL_memCalloc(1, sizeof(OSAL_MsgQObj), 0));
    if (!queue)
        return nullptr;
    snprintf(queue->path, kPathBound, "%s%s-%08x", OSAL_MSGQ_DIR, name, msgSize);

    if (!_OSAL_msgQOpen(queue)) {
        OSAL_memFree(queue, 0);
        return nullptr;
    }
    queue->msgSize = msgSize;
    return queue;
}
EXPORT_SYMBOL(OSAL_msgQCreate);

// The FIFO file stays: it outlives the queue.
OSAL_Status OSAL_msgQDelete(OSAL_MsgQId qId)
{
    if (!qId)
        return OSAL_FAIL;
    if (!_OSAL_msgQClose(qId))
        return OSAL_FAIL;
    return OSAL_memFree(qId, 0);
}
EXPORT_SYMBOL(OSAL_msgQDelete);

OSAL_Status OSAL_msgQSend(OSAL_MsgQId qId, const void *buf, OSAL_Uint32 size, OSAL_Uint32 timeout, OSAL_Int32 *outFlag)
{
    if (outFlag)
        *outFlag = 0;
    if (!qId || size != qId->msgSize)
        return OSAL_FAIL;
    OSAL_Int32 written = _OSAL_msgQTransfer(qId, OSAL_KERNEL_NR_WRITE, timeout, buf);
    return written == static_cast<OSAL_Int32>(qId->msgSize) ? OSAL_SUCCESS : OSAL_FAIL;
}
EXPORT_SYMBOL(OSAL_msgQSend);

// Always reads msgSize bytes, whatever room buf has beyond that.
OSAL_Int32 OSAL_msgQRecv(OSAL_MsgQId qId, void *buf, OSAL_Uint32 size, OSAL_Uint32 timeout, OSAL_Int32 *outFlag)
{
    if (outFlag)
        *outFlag = 0;
    if (!qId || size < qId->msgSize)
        return -1;
    OSAL_Int32 got = _OSAL_msgQTransfer(qId, OSAL_KERNEL_NR_READ, timeout, buf);
    return got > 0 ? got : -1;
}
EXPORT_SYMBOL(OSAL_msgQRecv);
