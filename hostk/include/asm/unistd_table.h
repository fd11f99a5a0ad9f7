/* The MIPS o32 system calls that the hosted kernel carries, one row each:
 * the name, the index (the number is 4000 plus the index), and for the
 * hosted kernel's own use how its trace shows the arguments and whether
 * the call returns; the handler is hostk's sys_NAME. Included with
 * __HOSTK_SYSCALL(name, index, args, returns) defined: modules' numbers
 * (asm/unistd.h) take the name and the index only. */
__HOSTK_SYSCALL(exit, 1, (number), ends_thread)
__HOSTK_SYSCALL(read, 3, (fd, out_buffer, count), returns)
__HOSTK_SYSCALL(write, 4, (fd, in_buffer, count), returns)
__HOSTK_SYSCALL(open, 5, (path, open_flags, create_mode), returns)
__HOSTK_SYSCALL(close, 6, (fd), returns)
__HOSTK_SYSCALL(mknod, 14, (path, file_mode, device), returns)
__HOSTK_SYSCALL(getpid, 20, (), returns)
__HOSTK_SYSCALL(access, 33, (path, access_mode), returns)
__HOSTK_SYSCALL(fcntl, 55, (fd, fcntl_cmd, fcntl_arg), returns)
__HOSTK_SYSCALL(sched_setscheduler, 160, (number, policy, sched_param), returns)
__HOSTK_SYSCALL(socket, 183, (family, sock_type, protocol), returns)
