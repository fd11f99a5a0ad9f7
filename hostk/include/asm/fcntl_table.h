/* File status flags of the MIPS target, one entry each: name, value. The
 * access modes (O_RDONLY, O_WRONLY, O_RDWR) are values of the two-bit field
 * O_ACCMODE, the rest single bits. Included with __HOSTK_OPEN_FLAG defined;
 * the hosted kernel translates to and from the host's flags from this same
 * table. */
__HOSTK_OPEN_FLAG(O_ACCMODE, 0x0003)
__HOSTK_OPEN_FLAG(O_RDONLY, 0x0000)
__HOSTK_OPEN_FLAG(O_WRONLY, 0x0001)
__HOSTK_OPEN_FLAG(O_RDWR, 0x0002)
__HOSTK_OPEN_FLAG(O_APPEND, 0x0008)
__HOSTK_OPEN_FLAG(O_SYNC, 0x0010)
__HOSTK_OPEN_FLAG(O_NONBLOCK, 0x0080)
__HOSTK_OPEN_FLAG(O_CREAT, 0x0100)
__HOSTK_OPEN_FLAG(O_TRUNC, 0x0200)
__HOSTK_OPEN_FLAG(O_EXCL, 0x0400)
__HOSTK_OPEN_FLAG(O_NOCTTY, 0x0800)
__HOSTK_OPEN_FLAG(O_LARGEFILE, 0x2000)
__HOSTK_OPEN_FLAG(O_DIRECTORY, 0x10000)
__HOSTK_OPEN_FLAG(O_NOFOLLOW, 0x20000)
