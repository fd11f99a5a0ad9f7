// The address limit of the current task, and the user memory of user
// processes that USER_DS admits.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "hooks.hpp"
#include "kernel/task.hpp"

#include "arch/mips/abi.hpp"

#include "asm/uaccess.h"

namespace {

// Blocks handed out as user memory, by start address, with their size and
// the task whose memory they are.
struct UserBlock {
    std::size_t size;
    task_struct *owner;
};

std::mutex user_lock;
std::map<std::uintptr_t, UserBlock> user_blocks;

constexpr std::uintptr_t kUnmappedBelow = 4096;

// The user block that holds address, or end() (called with user_lock held).
std::map<std::uintptr_t, UserBlock>::const_iterator user_block_of(std::uintptr_t address, const task_struct *task)
{
    auto it = user_blocks.upper_bound(address);
    if (it == user_blocks.begin())
        return user_blocks.end();
    --it;
    if (it->second.owner != task || address > it->first + it->second.size)
        return user_blocks.end();
    return it;
}

}  // namespace

namespace hostk {

void *alloc_user_memory(std::size_t size)
{
    void *block = std::calloc(1, size ? size : 1);
    if (!block)
        return nullptr;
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
    auto start = reinterpret_cast<std::uintptr_t>(address);
    // The first page is never mapped on the target, in either segment: a
    // null pointer fails there with EFAULT instead of bringing the host down.
    if (size && start < kUnmappedBelow)
        return false;
    task_struct *task = current;
    if (segment_eq(task->thread_info.addr_limit, KERNEL_DS))
        return true;
    std::lock_guard guard(user_lock);
    auto it = user_block_of(start, task);
    return it != user_blocks.end() && start + size >= start && start + size <= it->first + it->second.size;
}

long user_strnlen(const char *string, std::size_t max)
{
    auto start = reinterpret_cast<std::uintptr_t>(string);
    if (start < kUnmappedBelow)
        return -target::kEFAULT;
    task_struct *task = current;
    if (segment_eq(task->thread_info.addr_limit, KERNEL_DS))
        return static_cast<long>(strnlen(string, max));
    std::lock_guard guard(user_lock);
    auto it = user_block_of(start, task);
    if (it == user_blocks.end())
        return -target::kEFAULT;
    std::size_t room = it->first + it->second.size - start;
    std::size_t length = strnlen(string, std::min(room, max));
    if (length == room && room < max)
        return -target::kEFAULT;  // runs off the end of the process's memory
    return static_cast<long>(length);
}

}  // namespace hostk
