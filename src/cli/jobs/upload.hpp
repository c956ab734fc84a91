#pragma once
// The request body of a job run with input files: a multipart form streamed from the
// staged files, one part per input, so that no input is ever held in memory whole.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cli/jobs/inputs.hpp"

namespace kavro::cli::jobs {

inline constexpr std::size_t kUploadChunkBytes = 64 * 1024;

// The bytes of one staged input, never more than its staged size.
struct InputFileStream {
  int fd = -1;              // borrowed from the staged input
  std::uint64_t expected = 0;
  std::filesystem::path path;

  // The next bytes into `buffer` (at most 64 KiB and the bytes still expected); 0 at the
  // end. A file that ends early fails with "job input {path} changed while it was being
  // uploaded".
  std::expected<std::size_t, std::string> next(std::span<char> buffer);
};

// The parts "file_0", "file_1", … in staging order, each with its upload name.
class MultipartBody {
 public:
  MultipartBody(const std::vector<StagedInput>& inputs, std::string boundary);

  std::uint64_t length() const { return length_; }
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary_; }
  std::expected<std::size_t, std::string> read(std::span<char> buffer);

 private:
  struct Segment {
    std::string text;                     // written before the stream, when any
    std::optional<InputFileStream> file;  // then this input's bytes
  };
  std::string boundary_;
  std::vector<Segment> segments_;
  std::uint64_t length_ = 0;
  std::size_t segment_ = 0;
  std::size_t text_offset_ = 0;
};

// A boundary no input is likely to hold: "kavro-" and 32 random hex digits.
std::string random_boundary();

// A multipart file name in double quotes: '"', CR and LF percent-encoded, as browsers do.
std::string quoted_file_name(std::string_view name);

}  // namespace kavro::cli::jobs
