/* Target constants as a module sees them: this file is compiled like a
 * module (kernel headers only), and test_target_abi compares the values
 * with the target's. */
#include <asm/errno.h>
#include <asm/fcntl.h>
#include <asm/unistd.h>

const int module_side_O_NONBLOCK = O_NONBLOCK;
const int module_side_EAGAIN = EAGAIN;
const int module_side_ENOSYS = ENOSYS;
const int module_side_NR_read = __NR_read;
const int module_side_long_size = sizeof(long);
