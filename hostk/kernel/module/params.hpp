// Module parameters: the loader's side of module_param.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct kernel_param;

namespace hostk {

// Applies name=value settings (or a bare name) to a module's parameter
// table, in order, as the kernel does before the module's init function
// runs. Names match with '-' and '_' taken as the same. The texts are
// copied into args, which must live as long as the module: string
// parameters point into it. 0, or the first failure, logged with the
// kernel's line: -ENOENT for an unknown name, the set function's error
// (-EINVAL for a bad value) otherwise.
int apply_params(const std::string &module, const kernel_param *table, std::size_t count,
                 const std::vector<std::string> &settings, std::unique_ptr<char[]> &args);

}  // namespace hostk
