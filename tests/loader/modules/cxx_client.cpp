// A client written in C++, built out of the tree with hostk-modcc.
#include <linux/init.h>
#include <linux/module.h>

#include "osal.h"

MODULE_LICENSE("GPL");

namespace {

constexpr int kAnswer = 6 * 7;

int cxx_client_init()
{
    OSAL_logMsg("cxx_client: %d", kAnswer);
    return 0;
}

void cxx_client_exit() {}

}  // namespace

module_init(cxx_client_init);
module_exit(cxx_client_exit);
