/* References on open files: fget and fput, which the hosted kernel declares
 * beside struct file in fs.h. */
#ifndef _HOSTK_LINUX_FILE_H
#define _HOSTK_LINUX_FILE_H

#include "fs.h"

#endif
