#pragma once
// Whole-file reads whose failure is the errno value alone (platform/os.cpp), for callers
// to whom a failure is often an expected answer, such as a missing file: the system's
// text is made only where it is shown, as strerror(code). Making it for a missing
// configuration file that nobody reads cost each completion 3 page faults of libc's
// message tables (~80 us on a virtual machine). os::read_all and os::read_file are these
// with the text made at once.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

namespace kavro::platform::os {

std::expected<std::string, int> read_all_code(int fd, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
std::expected<std::string, int> read_file_code(const std::filesystem::path& path,
                                               std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace kavro::platform::os
