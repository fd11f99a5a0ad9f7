/* fcntl commands of the MIPS target: name, value. Included with
 * __HOSTK_FCNTL_CMD defined. */
__HOSTK_FCNTL_CMD(F_DUPFD, 0)
__HOSTK_FCNTL_CMD(F_GETFD, 1)
__HOSTK_FCNTL_CMD(F_SETFD, 2)
__HOSTK_FCNTL_CMD(F_GETFL, 3)
__HOSTK_FCNTL_CMD(F_SETFL, 4)
