// Module parameters: the set and get functions that module_param binds, and
// the loader's pass over a module's parameter table.
#include "kernel/module/params.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arch/mips/abi.hpp"
#include "linux/kernel.h"
#include "linux/module.h"

namespace {

// What a get function may write: a page, as sysfs gives it.
constexpr std::size_t kParamBufferSize = 4096;
// The longest text a string parameter takes.
constexpr std::size_t kMaxCharpLength = 1024;

bool param_name_equal(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b) {
        char left = *a == '-' ? '_' : *a;
        char right = *b == '-' ? '_' : *b;
        if (left != right)
            return false;
    }
    return *a == *b;
}

int set_one(const char *name, const char *value, const kernel_param *table, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (param_name_equal(name, table[i].name))
            return table[i].set(value, const_cast<kernel_param *>(&table[i]));
    }
    return -target::kENOENT;
}

}  // namespace

extern "C" {

// Stricter than the target's simple_strtol reading, which stops quietly at
// the first stray character: "50x0" would set 50. A mistyped value fails the
// load instead of configuring something else.
int param_set_int(const char *val, struct kernel_param *kp)
{
    if (!val || !*val)
        return -target::kEINVAL;
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(val, &end, 0);
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX)
        return -target::kEINVAL;
    *static_cast<int *>(kp->arg) = static_cast<int>(value);
    return 0;
}

int param_get_int(char *buffer, struct kernel_param *kp)
{
    return std::snprintf(buffer, kParamBufferSize, "%d", *static_cast<int *>(kp->arg));
}

int param_set_charp(const char *val, struct kernel_param *kp)
{
    if (!val) {
        printk(KERN_ERR "%s: string parameter expected\n", kp->name);
        return -target::kEINVAL;
    }
    if (std::strlen(val) > kMaxCharpLength) {
        printk(KERN_ERR "%s: string parameter too long\n", kp->name);
        return -target::kENOSPC;
    }
    *static_cast<const char **>(kp->arg) = val;
    return 0;
}

int param_get_charp(char *buffer, struct kernel_param *kp)
{
    return std::snprintf(buffer, kParamBufferSize, "%s", *static_cast<const char **>(kp->arg));
}

}  // extern "C"

EXPORT_SYMBOL(param_set_int);
EXPORT_SYMBOL(param_get_int);
EXPORT_SYMBOL(param_set_charp);
EXPORT_SYMBOL(param_get_charp);

namespace hostk {

int apply_params(const std::string &module, const kernel_param *table, std::size_t count,
                 const std::vector<std::string> &settings, std::unique_ptr<char[]> &args)
{
    // One block of NUL-terminated texts, as the kernel keeps a module's
    // argument string: "name=value" becomes "name\0value\0".
    std::size_t size = 0;
    for (const std::string &setting : settings)
        size += setting.size() + 1;
    args = std::make_unique<char[]>(size + 1);
    char *next = args.get();
    for (const std::string &setting : settings) {
        char *name = next;
        std::memcpy(name, setting.c_str(), setting.size() + 1);
        next += setting.size() + 1;
        char *equals = std::strchr(name, '=');
        const char *value = nullptr;
        if (equals) {
            *equals = '\0';
            value = equals + 1;
        }
        int error = set_one(name, value, table, count);
        if (error == 0)
            continue;
        if (error == -target::kENOENT)
            printk(KERN_ERR "%s: Unknown parameter `%s'\n", module.c_str(), name);
        else if (error == -target::kENOSPC)
            printk(KERN_ERR "%s: `%s' too large for parameter `%s'\n", module.c_str(),
                   value ? value : "", name);
        else
            printk(KERN_ERR "%s: `%s' invalid for parameter `%s'\n", module.c_str(),
                   value ? value : "", name);
        return error;
    }
    return 0;
}

}  // namespace hostk
