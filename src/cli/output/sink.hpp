#pragma once
// A 64 KiB write buffer in front of a file descriptor, for the table and name writers.
// On standard output it holds the stdio lock, after flushing what stdio buffered, so the
// text neither interleaves with other output of the process nor overtakes it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/output.hpp"

namespace kavro::cli::output::detail {

class OutputSink {
 public:
  static constexpr std::size_t kCapacity = 65536;

  explicit OutputSink(int fd);
  ~OutputSink();
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  void write(std::string_view text);
  void flush();
  // Success, also when the reader went away; the first other failure otherwise.
  IoResult result() const;
  // Nothing more will be written (the reader went away or a write failed).
  bool stopped() const { return stopped_; }

 private:
  void write_through(std::string_view text);

  int fd_;
  bool locked_stdio_ = false;
  bool stopped_ = false;
  std::optional<std::error_code> error_;
  std::string buffer_;
};

}  // namespace kavro::cli::output::detail
