// The address limit of the current task.
#include "task.hpp"

#include "asm/uaccess.h"
#include "linux/module.h"

extern "C" {

mm_segment_t get_fs(void) { return current->thread_info.addr_limit; }
void set_fs(mm_segment_t seg) { current->thread_info.addr_limit = seg; }

}  // extern "C"

EXPORT_SYMBOL(get_fs);
EXPORT_SYMBOL(set_fs);
