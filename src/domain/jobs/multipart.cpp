/*
 * Streams a multipart form upload from open file descriptors, without holding whole files in
 * memory. The constructor lays the body out as segments, each a header text and its file, with the
 * closing boundary last, and adds up the total length. read walks the segments in order and draws
 * file bytes from InputFileStream::next; rewind takes the body back to its start so it can be sent
 * again.
 */
#include "domain/jobs/multipart.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace kavro::domain::jobs {

// Returns 0 only for the end of the input, so `buffer` must not be empty: a read of zero bytes
// would pass for end of file.
std::expected<std::size_t, std::string> InputFileStream::next(std::span<char> buffer) {
  if (!started) {
    started = true;
    // The offset found at the first call is where rewind returns to, which need not be 0. A
    // descriptor that cannot seek, such as a pipe, leaves `start` unset and makes rewind fail.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0) start = at;
    expected_at_start = expected;
  }
  if (ended || (expected && *expected == 0)) return 0;
  std::uint64_t want = std::min<std::uint64_t>(chunk_bytes, buffer.size());
  // Keeps a file that has grown from sending more bytes than the size counted into the body's
  // length.
  if (expected) want = std::min(want, *expected);
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), static_cast<std::size_t>(want));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()).message());
    }
    if (got == 0) {
      if (!expected) {
        ended = true;
        return 0;
      }
      return std::unexpected(fmt::format("unexpected end of file: job input {} changed while it was being uploaded",
                                         path.native()));
    }
    if (expected) *expected -= static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
}

bool InputFileStream::rewind() {
  if (!started) return true;
  if (!start || ::lseek(fd, *start, SEEK_SET) != *start) return false;
  expected = expected_at_start;
  ended = false;
  return true;
}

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
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", device());
  return out;
}

MultipartBody::MultipartBody(const std::vector<MultipartFile>& files, std::string boundary, std::size_t chunk_bytes)
    : boundary_(std::move(boundary)) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const MultipartFile& part = files[i];
    Segment segment;
    // The line break before a later boundary belongs to the delimiter, not to the preceding file's
    // contents, so the first part goes without.
    segment.text = fmt::format("{}--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename={}\r\n",
                               i == 0 ? "" : "\r\n", boundary_, part.field_name, quoted_file_name(part.file_name));
    if (part.content_type) segment.text += fmt::format("Content-Type: {}\r\n", *part.content_type);
    segment.text += "\r\n";
    // At least 1, since a zero chunk would make next ask for no bytes. The descriptor must stay
    // open while the body is in use.
    segment.file = InputFileStream{part.fd, part.size, part.path, std::max<std::size_t>(chunk_bytes, 1)};
    if (length_ && part.size) {
      *length_ += segment.text.size() + *part.size;
    } else {
      // One part of unknown size leaves the whole length unknown, and later parts cannot bring it
      // back.
      length_.reset();
    }
    segments_.push_back(std::move(segment));
  }
  Segment closing;
  closing.text = fmt::format("{}--{}--\r\n", files.empty() ? "" : "\r\n", boundary_);
  if (length_) *length_ += closing.text.size();
  segments_.push_back(std::move(closing));
}

std::expected<std::size_t, std::string> MultipartBody::read(std::span<char> buffer) {
  // The buffer is filled across parts and reads: a read that handed over one input chunk
  // (4 KiB in the jobs window) or one part's header at a time made every one of them a
  // packet of its own.
  buffer = buffer.first(std::min(buffer.size(), kMaxChunkBytes));
  std::size_t filled = 0;
  while (filled < buffer.size() && segment_ < segments_.size()) {
    Segment& segment = segments_[segment_];
    const std::span<char> room = buffer.subspan(filled);
    // text_offset_ stays at the text's end while the file is read, so later calls go straight on
    // to the file.
    if (text_offset_ < segment.text.size()) {
      const std::size_t n = std::min(room.size(), segment.text.size() - text_offset_);
      std::memcpy(room.data(), segment.text.data() + text_offset_, n);
      text_offset_ += n;
      filled += n;
      continue;
    }
    if (segment.file) {
      auto got = segment.file->next(room);
      if (!got) return got;
      if (*got > 0) {
        filled += *got;
        continue;
      }
    }
    ++segment_;
    text_offset_ = 0;
  }
  return filled;
}

// After false, some files may be back at their start while the position in the body has not moved,
// so the body must not be read on.
bool MultipartBody::rewind() {
  for (Segment& segment : segments_) {
    if (segment.file && !segment.file->rewind()) return false;
  }
  segment_ = 0;
  text_offset_ = 0;
  return true;
}

}  // namespace kavro::domain::jobs
