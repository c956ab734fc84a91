/*
 * Turns the -i values into open, size-checked files ready for a multipart form. collect_inputs
 * builds a list in which each upload name occurs once, stage_inputs opens the sources and takes
 * ownership of their descriptors, and multipart_files lends those descriptors to the form's parts.
 * The steps run in that order, and the staged inputs must outlive the parts made from them.
 * Failures travel upwards as finished message texts, and the first one ends the step.
 */
#include "cli/jobs/inputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <system_error>

#include <fmt/format.h>

#include "cli/argv/os_text.hpp"
#include "cli/execute/answer.hpp"

namespace kavro::cli::jobs {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Tested for names met during a walk only: a dot folder or dot file named directly by an -i value
// is still taken.
bool hidden(const fs::path& name) {
  const std::string text = name.native();
  return !text.empty() && text.front() == '.';
}

// Replaces the source of an entry with the same upload name, else appends.
void put_entry(InputList& inputs, InputEntry entry) {
  for (auto& existing : inputs) {
    if (existing.upload_name == entry.upload_name) {
      // The entry keeps its place in the list; only its source changes, so the later directory
      // supplies the content.
      existing.source = std::move(entry.source);
      return;
    }
  }
  inputs.push_back(std::move(entry));
}

// `prefix` is empty or ends in "/", so names are simply appended: prefix "a/" and file "b.txt"
// give "a/b.txt", and subfolder "c" is walked with prefix "a/c/".
std::expected<void, std::string> walk(const fs::path& directory, const std::string& prefix, InputList& inputs) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return std::unexpected(fmt::format("Could not read {}: {}", directory.native(), ec.message()));
  // The listing is read completely before use, because two passes go over it: files first, then
  // subfolders.
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    entries.push_back(*it);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // has to be picked up here.
  if (ec) return std::unexpected(ec.message());

  for (const auto& entry : entries) {
    const fs::path name = entry.path().filename();
    if (hidden(name)) continue;
    std::error_code status_error;
    // This status follows symbolic links, so a link to a regular file is uploaded. Broken links,
    // sockets, pipes and the like are skipped without a message.
    const auto status = fs::status(entry.path(), status_error);
    if (status_error || !fs::is_regular_file(status)) continue;
    std::string upload_name = prefix + argv::lossy_text(name.native());
    // A backslash in a file name becomes a separator: "a\b.txt" uploads as "a/b.txt". Should
    // another entry already have that name, put_entry merges the two.
    std::replace(upload_name.begin(), upload_name.end(), '\\', '/');
    put_entry(inputs, InputEntry{std::move(upload_name), entry.path()});
  }
  for (const auto& entry : entries) {
    const fs::path name = entry.path().filename();
    if (hidden(name)) continue;
    std::error_code status_error;
    // Links are not followed here, unlike in the file pass: a linked folder is not entered, so a
    // link back to a parent cannot make the recursion endless.
    const auto status = fs::symlink_status(entry.path(), status_error);
    if (status_error || !fs::is_directory(status)) continue;
    auto walked = walk(entry.path(), prefix + argv::lossy_text(name.native()) + "/", inputs);
    if (!walked) return walked;
  }
  return {};
}

// An anonymous file in the temporary folder, gone when closed.
std::expected<FileHandle, std::string> anonymous_file() {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return FileHandle(fd);
  // Some file systems have no unnamed files: a named one, unlinked at once, does the same.
  std::string name = (folder / ".tmpXXXXXX").native();
  // mkostemp writes the chosen name over the X characters, so it needs a modifiable buffer, and
  // the unlink below must use that same string.
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  ::unlink(name.c_str());
  return FileHandle(fd);
}

// Copies at most `limit` bytes; the count copied.
std::expected<std::uint64_t, std::string> copy_limited(int from, int to, std::uint64_t limit) {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t copied = 0;
  while (copied < limit) {
    // The last read is cut to what is left of the limit, so not one byte too many is taken from
    // the source.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - copied));
    const ssize_t got = ::read(from, buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (got == 0) break;
    std::size_t done = 0;
    // A write may accept less than it was given: after a read of 65536 bytes and a write of 40000,
    // the next round offers the remaining 25536.
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got) - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_text(errno));
      }
      done += static_cast<std::size_t>(put);
    }
    copied += static_cast<std::uint64_t>(got);
  }
  return copied;
}

// Opens one source and settles the size the upload will announce. The returned handle owns either
// the source itself or its temporary copy; on an error return the local handles are given up.
std::expected<StagedInput, std::string> stage_one(InputEntry entry) {
  FileHandle source(::open(entry.source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return std::unexpected(fmt::format("Could not read input file {}: {}", entry.source.native(), errno_text(errno)));
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) {
    return std::unexpected(fmt::format("Could not inspect input file {}: {}", entry.source.native(), errno_text(errno)));
  }
  std::uint64_t size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  FileHandle handle;
  if (size > 0) {
    handle = std::move(source);
  } else {
    // An empty file, or a pipe or device whose size the system does not know: the bytes
    // are taken now, so the upload has a length and cannot change under it.
    auto copy = anonymous_file();
    if (!copy) return std::unexpected(fmt::format("Could not prepare input file {}: {}", entry.upload_name, copy.error()));
    // One byte beyond the limit is requested to tell a full file from an oversized one: a source
    // of exactly 52428800 bytes passes, while a count of 52428801 proves there was too much
    // without reading the rest.
    auto copied = copy_limited(source.get(), copy->get(), kMaxInputBytes + 1);
    if (!copied) return std::unexpected(fmt::format("Could not read input file {}: {}", entry.upload_name, copied.error()));
    if (*copied == kMaxInputBytes + 1) {
      return std::unexpected(fmt::format("Error: job input file exceeds the 50 MiB limit: {} ({} bytes or more)",
                                         entry.upload_name, *copied));
    }
    // Copying left the file offset at the end; without the rewind the upload would read nothing.
    if (::lseek(copy->get(), 0, SEEK_SET) != 0) {
      return std::unexpected(fmt::format("Could not prepare input file {}: {}", entry.upload_name, errno_text(errno)));
    }
    source.reset();
    handle = std::move(*copy);
    size = *copied;
  }
  // Matters for sources opened directly, whose reported size has not been compared with the limit
  // yet.
  if (size > kMaxInputBytes) {
    return std::unexpected(
        fmt::format("Error: job input file exceeds the 50 MiB limit: {} ({} bytes)", entry.upload_name, size));
  }
  return StagedInput{std::move(entry.upload_name), std::move(entry.source), std::move(handle), size};
}

}  // namespace

// With root "in" and directory "in/a/b" the prefix becomes "a/b/"; when both are equal it stays
// empty. The relation is worked out from the path texts, without looking at the disk.
std::expected<void, std::string> walk_input_dir(const fs::path& root, const fs::path& directory, InputList& inputs) {
  std::string prefix;
  if (directory != root) {
    prefix = argv::lossy_text(directory.lexically_relative(root).generic_string());
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  }
  return walk(directory, prefix, inputs);
}

std::expected<InputList, std::string> collect_inputs(const std::vector<std::string>& values) {
  // These views point into `values`, which must stay unchanged while they are in use.
  std::vector<std::string_view> files;
  std::vector<std::string_view> directories;
  for (const auto& value : values) {
    if (!value.empty() && value.front() == '@') {
      files.push_back(std::string_view(value).substr(1));
    } else {
      directories.push_back(value);
    }
  }
  InputList inputs;
  // Directories are handled before files whatever their order on the command line, so a file named
  // explicitly wins over a directory entry of the same upload name.
  for (std::string_view value : directories) {
    std::error_code ec;
    if (value.empty() || !fs::is_directory(fs::path(value), ec)) {
      return std::unexpected(fmt::format("Error: input directory not found: {}", value));
    }
    auto walked = walk_input_dir(fs::path(value), fs::path(value), inputs);
    if (!walked) return std::unexpected(std::move(walked.error()));
  }
  for (std::string_view value : files) {
    const fs::path path(value);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // Anything that exists and is not a directory is accepted, so a pipe or device can be given
    // too; stage_one copies it when it reports no size.
    if (value.empty() || ec || !fs::exists(status) || fs::is_directory(status)) {
      return std::unexpected(fmt::format("Error: file not found: {}", value));
    }
    const std::string name = path.filename().native();
    // Stricter than the directory walk, which converts such names with lossy_text instead of
    // refusing them.
    if (name.empty() || !argv::is_utf8(name)) {
      return std::unexpected(fmt::format("Input file name was not valid UTF-8: {}", value));
    }
    auto existing = std::find_if(inputs.begin(), inputs.end(), [&](const InputEntry& e) { return e.upload_name == name; });
    if (existing == inputs.end()) {
      inputs.push_back(InputEntry{name, path});
    } else if (existing->source != path) {
      execute::print_err(fmt::format("Warning: -R @{} overrides -i entry {} (both upload as {})\n", path.native(),
                                     existing->source.native(), name));
      existing->source = path;
    }
  }
  return inputs;
}

std::expected<std::vector<StagedInput>, std::string> stage_inputs(InputList inputs) {
  // The count is checked before a single file is opened.
  if (inputs.size() > kMaxInputFiles) {
    return std::unexpected(
        fmt::format("Error: job input accepts at most {} files (found {})", kMaxInputFiles, inputs.size()));
  }
  // Files are opened in order of upload name, so which error is reported first does not depend on
  // the order the file system lists them in. Sorting indices leaves the inputs in place, and it
  // must finish before stage_one moves the names away.
  std::vector<std::size_t> order(inputs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return inputs[a].upload_name < inputs[b].upload_name; });
  std::vector<std::optional<StagedInput>> staged(inputs.size());
  for (std::size_t index : order) {
    auto one = stage_one(std::move(inputs[index]));
    if (!one) return std::unexpected(std::move(one.error()));
    // Stored under the original index, so the result keeps the collected order, not the sorted
    // one.
    staged[index] = std::move(*one);
  }
  std::vector<StagedInput> result;
  result.reserve(staged.size());
  for (auto& input : staged) result.push_back(std::move(*input));
  return result;
}

std::vector<domain::jobs::MultipartFile> multipart_files(const std::vector<StagedInput>& inputs) {
  std::vector<domain::jobs::MultipartFile> files;
  files.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The part receives the bare descriptor while `inputs` keeps ownership, so closing a staged
    // handle early would break the upload.
    files.push_back({fmt::format("file_{}", i), inputs[i].upload_name, std::nullopt, inputs[i].handle.get(),
                     inputs[i].size, inputs[i].source});
  }
  return files;
}

}  // namespace kavro::cli::jobs
