// The runner in this process, and the loader test modules by name, for the
// loader tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "runner.hpp"

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline Outcome hostk_run(const std::vector<std::string> &args)
{
    std::ostringstream out, err;
    int status = hostk::run(args, out, err);
    return {status, out.str(), err.str()};
}

inline std::string test_module(const std::string &name)
{
    return std::string(LOADER_MODULE_DIR) + "/" + name + ".ko";
}
