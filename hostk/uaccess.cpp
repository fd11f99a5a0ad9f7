// The address limit of the current task, and the user memory of user
// processes that USER_DS admits.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

#include "hostk.hpp"
#include "task.hpp"

#include "asm/uaccess.h"
#include "linux/module.h"

namespace {

// Blocks handed out as user memory, by start address, with their size and
// the task whose memory they are.
struct UserBlock {
    std::size_t size;
    task_struct *owner;
};

std::mutex user_lock;
std::map<std::uintptr_t, UserBlock> user_blocks;

}  // namespace

namespace hostk {

void *alloc_user_memory(std::size_t size)
{
    void *block = std::calloc(1, size ? size : 1);
    std::lock_guard guard(user_lock);
    user_blocks[reinterpret_cast<std::uintptr_t>(block)] = {size, current};
    return block;
}

void free_user_memory(void *block)
{
    {
        std::lock_guard guard(user_lock);
        user_blocks.erase(reinterpret_cast<std::uintptr_t>(block));
    }
    std::free(block);
}

// Frees what the task's process was handed (called when the process ends).
void release_user_memory(task_struct *task)
{
    std::lock_guard guard(user_lock);
    for (auto it = user_blocks.begin(); it != user_blocks.end();) {
        if (it->second.owner == task) {
            std::free(reinterpret_cast<void *>(it->first));
            it = user_blocks.erase(it);
        } else {
            ++it;
        }
    }
}

bool access_ok(const void *address, std::size_t size)
{
    task_struct *task = current;
    if (segment_eq(task->thread_info.addr_limit, KERNEL_DS))
        return true;
    auto start = reinterpret_cast<std::uintptr_t>(address);
    std::lock_guard guard(user_lock);
    auto it = user_blocks.upper_bound(start);
    if (it == user_blocks.begin())
        return false;
    --it;
    return it->second.owner == task && start + size >= start && start + size <= it->first + it->second.size;
}

}  // namespace hostk

extern "C" {

mm_segment_t get_fs(void) { return current->thread_info.addr_limit; }
void set_fs(mm_segment_t seg) { current->thread_info.addr_limit = seg; }

}  // extern "C"

EXPORT_SYMBOL(get_fs);
EXPORT_SYMBOL(set_fs);
