/* The MIPS o32 system calls that the hosted kernel carries: name and index;
 * the number is 4000 plus the index. Included with __HOSTK_SYSCALL defined. */
__HOSTK_SYSCALL(exit, 1)
__HOSTK_SYSCALL(read, 3)
__HOSTK_SYSCALL(write, 4)
__HOSTK_SYSCALL(open, 5)
__HOSTK_SYSCALL(close, 6)
__HOSTK_SYSCALL(mknod, 14)
__HOSTK_SYSCALL(getpid, 20)
__HOSTK_SYSCALL(access, 33)
__HOSTK_SYSCALL(fcntl, 55)
__HOSTK_SYSCALL(sched_setscheduler, 160)
__HOSTK_SYSCALL(socket, 183)
