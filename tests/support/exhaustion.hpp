// Host resources run out on purpose: descriptors (under a lowered
// RLIMIT_NOFILE) and the heap (under a lowered RLIMIT_AS), so that a test
// can show the kernel answering as the target's does when they are gone.
// Both give everything back when they go.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hooks.hpp"

// Every descriptor below a lowered limit taken: the next open fails with
// EMFILE until some are given back. Meanwhile ended tasks keep no wakers
// for new ones, so that a new task needs a descriptor too.
class DescriptorsTaken {
public:
    explicit DescriptorsTaken(rlim_t limit = 256)
    {
        hostk::task_wakers_keep(false);
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(limit, saved_.rlim_cur);
        setrlimit(RLIMIT_NOFILE, &lowered);
        taken_.reserve(static_cast<std::size_t>(lowered.rlim_cur));
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken_.push_back(fd);
    }
    ~DescriptorsTaken()
    {
        give_back(taken_.size());
        setrlimit(RLIMIT_NOFILE, &saved_);
        hostk::task_wakers_keep(true);
    }
    DescriptorsTaken(const DescriptorsTaken &) = delete;
    DescriptorsTaken &operator=(const DescriptorsTaken &) = delete;

    // Closes n of them, so that the next n opens succeed.
    void give_back(std::size_t n)
    {
        for (; n > 0 && !taken_.empty(); --n) {
            close(taken_.back());
            taken_.pop_back();
        }
    }
    std::size_t taken() const { return taken_.size(); }

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

// Whether the heap can be filled here: not under a sanitizer, whose
// allocator ends the process when the address space runs out.
constexpr bool kHeapCanBeExhausted =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#else
    true;
#endif

// The heap filled: an address-space limit of what is mapped now and some
// headroom, and blocks taken from the largest size down until none of any
// size is left. Under qemu's user mode, which keeps the limit for
// itself, the guest's own address space is what runs out.
class HeapExhausted {
public:
    explicit HeapExhausted(std::size_t headroom = std::size_t{64} << 20)
    {
        blocks_.reserve(kMostBlocks);
        getrlimit(RLIMIT_AS, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, mapped_now() + headroom);
        setrlimit(RLIMIT_AS, &lowered);
        for (std::size_t size = std::size_t{64} << 20; size > 1024; size /= 4)
            take_all(size);
        // Down through every small size class, whose free blocks the
        // allocator keeps apart.
        for (std::size_t size = 1024; size > 0; size -= 8)
            take_all(size);
    }
    ~HeapExhausted()
    {
        for (void *block : blocks_)
            std::free(block);
        setrlimit(RLIMIT_AS, &saved_);
    }
    HeapExhausted(const HeapExhausted &) = delete;
    HeapExhausted &operator=(const HeapExhausted &) = delete;

    // Whether even the smallest block could no longer be had.
    bool exhausted() const { return blocks_.size() < kMostBlocks && !probe(); }

private:
    static constexpr std::size_t kMostBlocks = std::size_t{1} << 20;

    void take_all(std::size_t size)
    {
        while (blocks_.size() < kMostBlocks) {
            void *block = std::malloc(size);
            if (!block)
                return;
            blocks_.push_back(block);
        }
    }

    static bool probe()
    {
        void *block = std::malloc(16);
        std::free(block);
        return block != nullptr;
    }

    // The process's mapped size now, from /proc/self/statm.
    static rlim_t mapped_now()
    {
        unsigned long pages = 0;
        if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    }

    rlimit saved_{};
    std::vector<void *> blocks_;
};
