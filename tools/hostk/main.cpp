// hostk: boots a hosted kernel, runs the commands of its command line in it
// and shuts it down.
#include <iostream>
#include <string>
#include <vector>

#include "runner.hpp"

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return hostk::run(args, std::cout, std::cerr);
}
