// Real prose and program text found on the machine, for the differential test
// and the benchmark. Each loader returns "" when its source is not installed.
#pragma once

#include <cstddef>
#include <string>

namespace real_text {

// The licence texts that Debian installs under /usr/share/common-licenses,
// repeated until `size` bytes and cut there.
std::string licence_prose(std::size_t size);

// npm's own JavaScript files, in path order, until `size` bytes and cut there.
std::string npm_javascript(std::size_t size);

}  // namespace real_text
