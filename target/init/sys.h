/* The guest init's view of Linux 2.6.22 on MIPS o32: the system calls it
 * makes and the constants and records they take, with the target's values
 * (several differ from other Linux ports: the socket types, the open flags,
 * the termios layout). No C library: every call goes through the gate in
 * start.S. */
#ifndef TARGET_INIT_SYS_H
#define TARGET_INIT_SYS_H

#include <stddef.h>
#include <stdint.h>

/* The gate: the call's result, or minus its error number. */
long target_syscall(long number, long a0, long a1, long a2, long a3, long a4, long a5);

enum {
	NR_exit = 4001,
	NR_fork = 4002,
	NR_read = 4003,
	NR_write = 4004,
	NR_open = 4005,
	NR_close = 4006,
	NR_mknod = 4014,
	NR_lseek = 4019,
	NR_mount = 4021,
	NR_sync = 4036,
	NR_mkdir = 4039,
	NR_ioctl = 4054,
	NR_symlink = 4083,
	NR_reboot = 4088,
	NR_mmap = 4090,
	NR_munmap = 4091,
	NR_syslog = 4103,
	NR_wait4 = 4114,
	NR_init_module = 4128,
	NR_delete_module = 4129,
	NR_getdents = 4141,
	NR_nanosleep = 4166,
	NR_socket = 4183,
	NR_prctl = 4192,
};

/* prctl */
#define PR_SET_NAME 15

/* wait4's status */
#define WIFEXITED(status) (((status) & 0x7f) == 0)
#define WEXITSTATUS(status) (((status) >> 8) & 0xff)
#define WTERMSIG(status) ((status) & 0x7f)

/* open */
#define O_RDONLY 0x0000
#define O_WRONLY 0x0001
#define O_RDWR 0x0002
#define O_NONBLOCK 0x0080
#define O_CREAT 0x0100
#define O_TRUNC 0x0200
#define O_EXCL 0x0400
#define O_NOCTTY 0x0800
#define O_DIRECTORY 0x10000
#define SEEK_SET 0
#define SEEK_END 2

/* file modes */
#define S_IFMT 0170000
#define S_IFIFO 0010000
#define S_IFCHR 0020000
#define S_IFDIR 0040000
#define S_IFBLK 0060000
#define S_IFREG 0100000
#define S_IFLNK 0120000
#define makedev(major, minor) (((major) << 8) | (minor))

/* mmap */
#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define MAP_PRIVATE 0x002
#define MAP_ANONYMOUS 0x0800

/* reboot */
#define REBOOT_MAGIC1 0xfee1deadUL
#define REBOOT_MAGIC2 672274793UL
#define REBOOT_POWER_OFF 0x4321fedcUL

/* syslog */
#define SYSLOG_READ_ALL 3
#define SYSLOG_CONSOLE_LEVEL 8
#define SYSLOG_SIZE_BUFFER 10

/* termios (asm-mips/termbits.h, ioctls.h) */
#define TCGETS 0x540d
#define TCSETS 0x540e
#define TCSBRK 0x5405 /* with 1: wait until the output is sent, no break */
#define NCCS 23
#define VTIME 5
#define VMIN 4
#define CBAUD 0010017
#define CSIZE 0000060
#define CS8 0000060
#define CREAD 0000200
#define CLOCAL 0004000
#define B115200 0010002
struct termios {
	uint32_t c_iflag, c_oflag, c_cflag, c_lflag;
	uint8_t c_line;
	uint8_t c_cc[NCCS];
};

/* network */
#define AF_INET 2
#define SOCK_DGRAM 1
#define SIOCGIFFLAGS 0x8913
#define SIOCSIFFLAGS 0x8914
#define SIOCSIFADDR 0x8916
#define SIOCSIFNETMASK 0x891c
#define IFF_UP 0x1
struct sockaddr_in {
	uint16_t sin_family;
	uint16_t sin_port;
	uint32_t sin_addr; /* network byte order; the target is big-endian */
	uint8_t sin_zero[8];
};
struct ifreq {
	char ifr_name[16];
	union {
		struct sockaddr_in addr;
		short flags;
	} ifr;
};

struct timespec {
	long tv_sec;
	long tv_nsec;
};

struct linux_dirent {
	unsigned long d_ino;
	unsigned long d_off;
	unsigned short d_reclen;
	char d_name[1];
};

/* delete_module */
#define DELETE_FLAGS (O_NONBLOCK | O_EXCL)

#define SYS0(n) target_syscall(NR_##n, 0, 0, 0, 0, 0, 0)
#define SYS1(n, a) target_syscall(NR_##n, (long)(a), 0, 0, 0, 0, 0)
#define SYS2(n, a, b) target_syscall(NR_##n, (long)(a), (long)(b), 0, 0, 0, 0)
#define SYS3(n, a, b, c) target_syscall(NR_##n, (long)(a), (long)(b), (long)(c), 0, 0, 0)
#define SYS4(n, a, b, c, d) \
	target_syscall(NR_##n, (long)(a), (long)(b), (long)(c), (long)(d), 0, 0)
#define SYS5(n, a, b, c, d, e) \
	target_syscall(NR_##n, (long)(a), (long)(b), (long)(c), (long)(d), (long)(e), 0)
#define SYS6(n, a, b, c, d, e, f) \
	target_syscall(NR_##n, (long)(a), (long)(b), (long)(c), (long)(d), (long)(e), (long)(f))

#endif
