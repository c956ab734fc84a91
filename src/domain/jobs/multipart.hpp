#pragma once
// The request body of a job run with input files: a multipart form streamed from open
// files, one part per input, so that no input is ever held in memory whole. The command
// line and the jobs window both send their runs' inputs with it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::domain::jobs {

// One input as a part of the form.
struct MultipartFile {
  std::string field_name;                   // "file_0", "file_1", …
  std::string file_name;                    // the part's filename parameter
  std::optional<std::string> content_type;  // sent as the part's Content-Type when set
  int fd = -1;                              // borrowed; at the start of the data
  std::optional<std::uint64_t> size;        // exactly this many bytes when set, else up to the end
  std::filesystem::path path;               // named in failures
};

// The bytes of one input: never more than its size, and exactly that many.
struct InputFileStream {
  int fd = -1;
  std::optional<std::uint64_t> expected;  // bytes still to come, when the size is known
  std::filesystem::path path;
  std::size_t chunk_bytes = 64 * 1024;
  bool ended = false;
  // Whether a read began, where (unknown where the file can't seek) and what was
  // expected then, for `rewind`.
  bool started = false;
  std::optional<off_t> start;
  std::optional<std::uint64_t> expected_at_start;

  // The next bytes into `buffer` (at most `chunk_bytes` and the bytes still expected); 0
  // at the end. A file that ends before its size fails with "unexpected end of file: job
  // input {path} changed while it was being uploaded".
  std::expected<std::size_t, std::string> next(std::span<char> buffer);
  // Back to where the first read began, for a request sent again; false when the file
  // can't be read again from there.
  bool rewind();
};

class MultipartBody {
 public:
  MultipartBody(const std::vector<MultipartFile>& files, std::string boundary, std::size_t chunk_bytes = 64 * 1024);

  // The whole body's length when every part's size is known.
  std::optional<std::uint64_t> length() const { return length_; }
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary_; }
  // The next bytes of the form into `buffer`, as many as it holds up to kMaxChunkBytes, each
  // input still read in reads of its chunk size; 0 at the end.
  std::expected<std::size_t, std::string> read(std::span<char> buffer);
  // Back to the form's first byte, every input read again from its start; false when an
  // input can't be.
  bool rewind();

  static constexpr std::size_t kMaxChunkBytes = 64 * 1024;

 private:
  struct Segment {
    std::string text;                     // written before the stream, when any
    std::optional<InputFileStream> file;  // then this input's bytes
  };
  std::string boundary_;
  std::vector<Segment> segments_;
  std::optional<std::uint64_t> length_ = 0;
  std::size_t segment_ = 0;
  std::size_t text_offset_ = 0;
};

// A boundary no input is likely to hold: "kavro-" and 32 random hex digits.
std::string random_boundary();

// A multipart file name in double quotes: '"', CR and LF percent-encoded, as browsers do.
std::string quoted_file_name(std::string_view name);

}  // namespace kavro::domain::jobs
