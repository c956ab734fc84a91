/*
 * Streams a multipart form without loading the files: the body is a row of segments, each a header
 * text followed by an optional file, and read hands them out piece by piece. The total length is
 * summed up beforehand, so every file must deliver exactly its recorded size.
 */
#include "cli/jobs/upload.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace kavro::cli::jobs {

// Returns 0 once the recorded size is delivered, so bytes appended later are not sent; a file that
// ends early is an error. The buffer must not be empty while bytes are due, because a zero-byte
// read counts as end of file.
std::expected<std::size_t, std::string> InputFileStream::next(std::span<char> buffer) {
  if (expected == 0) return 0;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>({expected, kUploadChunkBytes, buffer.size()}));
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()).message());
    }
    if (got == 0) {
      return std::unexpected(fmt::format("unexpected end of file: job input {} changed while it was being uploaded",
                                         path.native()));
    }
    expected -= static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
}

// The name a"b becomes "a%22b". Raw quotes or line breaks would end the header value early.
std::string quoted_file_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string random_boundary() {
  std::random_device device;
  std::string out = "kavro-";
  // Four zero-padded groups of 8 hex digits make 38 characters with the prefix, within the 70 that
  // MIME allows.
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", device());
  return out;
}

MultipartBody::MultipartBody(const std::vector<StagedInput>& inputs, std::string boundary)
    : boundary_(std::move(boundary)) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Segment segment;
    segment.text = fmt::format("{}--{}\r\nContent-Disposition: form-data; name=\"file_{}\"; filename={}\r\n\r\n",
                               i == 0 ? "" : "\r\n", boundary_, i, quoted_file_name(inputs[i].upload_name));
    segment.file = InputFileStream{inputs[i].handle.get(), inputs[i].size, inputs[i].source};
    length_ += segment.text.size() + inputs[i].size;
    segments_.push_back(std::move(segment));
  }
  Segment closing;
  closing.text = fmt::format("{}--{}--\r\n", inputs.empty() ? "" : "\r\n", boundary_);
  length_ += closing.text.size();
  segments_.push_back(std::move(closing));
}

std::expected<std::size_t, std::string> MultipartBody::read(std::span<char> buffer) {
  while (segment_ < segments_.size()) {
    Segment& segment = segments_[segment_];
    if (text_offset_ < segment.text.size()) {
      const std::size_t n = std::min(buffer.size(), segment.text.size() - text_offset_);
      std::memcpy(buffer.data(), segment.text.data() + text_offset_, n);
      text_offset_ += n;
      return n;
    }
    // An exhausted file falls through to the next segment, so 0 is not returned before the closing
    // line is out.
    if (segment.file && segment.file->expected > 0) return segment.file->next(buffer);
    ++segment_;
    text_offset_ = 0;
  }
  return 0;
}

}  // namespace kavro::cli::jobs
