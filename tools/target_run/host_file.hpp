// Reading files of the host.
#pragma once

#include <string>

namespace target_run {

// The whole of a host file: false with errno set when it cannot be read.
bool read_host_file(const std::string &path, std::string &contents);

}  // namespace target_run
