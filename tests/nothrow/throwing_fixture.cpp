// Kernel entry points of every kind that kernel_path_check must see through:
// one reaches a growing container through a table of functions, one through
// a system-call handler; a third allocates only with std::nothrow and must
// pass.
#include <new>
#include <vector>

#include "linux/module.h"

namespace {

std::vector<int> grown;

void grows_a_vector(int value) { grown.push_back(value); }

struct Operations {
    void (*run)(int);
};

const Operations table_of_operations = {grows_a_vector};

long sys_fixture(long, long, long, long) { return reinterpret_cast<long>(new int(1)); }

}  // namespace

extern "C" {

const void *fixture_operations(void) { return &table_of_operations; }
// Handlers are registered by address, never called by name.
long (*fixture_handler(void))(long, long, long, long) { return sys_fixture; }
int *fixture_nothrow(void) { return new (std::nothrow) int(2); }

}  // extern "C"

EXPORT_SYMBOL(fixture_operations);
EXPORT_SYMBOL(fixture_nothrow);
