#pragma once
// The input files of a job run: the -i values turned into upload names and source files,
// then opened and checked against the limits (50 files, 50 MiB each) before anything is
// sent.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "domain/jobs/file_handle.hpp"
#include "domain/jobs/multipart.hpp"

namespace kavro::cli::jobs {

using domain::jobs::FileHandle;

inline constexpr std::size_t kMaxInputFiles = 50;
inline constexpr std::uint64_t kMaxInputBytes = 50ull * 1024 * 1024;

struct InputEntry {
  std::string upload_name;
  std::filesystem::path source;
  friend bool operator==(const InputEntry&, const InputEntry&) = default;
};

using InputList = std::vector<InputEntry>;

struct StagedInput {
  std::string upload_name;
  std::filesystem::path source;
  FileHandle handle;  // at the start of the data: the source or an anonymous copy
  std::uint64_t size = 0;
};

// "@path" values name files, the others directories whose files are all uploaded.
// Warnings of name clashes go to standard error.
std::expected<InputList, std::string> collect_inputs(const std::vector<std::string>& values);

// Adds the files below `directory` (upload names relative to `root`), depth first, each
// folder's files before its subfolders; names beginning with "." are left out.
std::expected<void, std::string> walk_input_dir(const std::filesystem::path& root,
                                                const std::filesystem::path& directory, InputList& inputs);

// Opens every input and fixes its size; a source whose size the system does not report is
// copied into an anonymous temporary file first.
std::expected<std::vector<StagedInput>, std::string> stage_inputs(InputList inputs);

// The staged inputs as the parts "file_0", "file_1", … of a run's form, in staging order.
std::vector<domain::jobs::MultipartFile> multipart_files(const std::vector<StagedInput>& inputs);

}  // namespace kavro::cli::jobs
