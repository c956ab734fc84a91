#include "cli/jobs/inputs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kavro::cli::jobs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> upload_names(const InputList& inputs) {
  std::vector<std::string> names;
  for (const auto& input : inputs) names.push_back(input.upload_name);
  return names;
}

void make_sized(const fs::path& path, std::uint64_t size) {
  write_file(path, "");
  fs::resize_file(path, size);
}

TEST(CollectInputs, HiddenEntriesAreLeftOutAndFolderFilesComeBeforeSubfolders) {
  TempDir dir("inputs");
  fs::create_directories(dir / "in/sub/.git");
  write_file(dir / "in/a.txt", "a");
  write_file(dir / "in/.env", "secret");
  write_file(dir / "in/sub/b.txt", "b");
  write_file(dir / "in/sub/.git/config", "x");
  auto inputs = collect_inputs({(dir / "in").string()});
  ASSERT_TRUE(inputs) << inputs.error();
  EXPECT_EQ(upload_names(*inputs), (std::vector<std::string>{"a.txt", "sub/b.txt"}));
}

TEST(CollectInputs, NameClashes) {
  TempDir dir("inputs");
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  fs::create_directories(dir / "d/data");
  fs::create_directories(dir / "other");
  write_file(dir / "one/x.csv", "1");
  write_file(dir / "two/x.csv", "2");
  write_file(dir / "d/data/x.csv", "3");
  write_file(dir / "d/x.csv", "4");
  write_file(dir / "other/x.csv", "5");

  // Two folders holding the same name: the later file wins, silently.
  auto folders = collect_inputs({(dir / "one").string(), (dir / "two").string()});
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ(folders->front().source, dir / "two/x.csv");

  // An "@" file of the same name as a file deeper down does not clash with it.
  ::testing::internal::CaptureStderr();
  auto nested = collect_inputs({(dir / "d/data").string(), "@" + (dir / "other/x.csv").string()});
  ASSERT_TRUE(nested);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: -R @" + (dir / "other/x.csv").string() +
                                                         " overrides -i entry " + (dir / "d/data/x.csv").string() +
                                                         " (both upload as x.csv)\n");
  ASSERT_EQ(nested->size(), 1u);
  EXPECT_EQ(nested->front().source, dir / "other/x.csv");

  // The same file named twice is no clash.
  ::testing::internal::CaptureStderr();
  auto same = collect_inputs({(dir / "d").string(), "@" + (dir / "d/x.csv").string()});
  ASSERT_TRUE(same);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(upload_names(*same), (std::vector<std::string>{"x.csv", "data/x.csv"}));
}

TEST(CollectInputs, RefusedValues) {
  TempDir dir("inputs");
  write_file(dir / "file.txt", "x");
  const struct {
    std::string value;
    std::string error;
  } cases[] = {
      {"@" + dir.path().string(), "Error: file not found: " + dir.path().string()},
      {"@" + (dir / "missing").string(), "Error: file not found: " + (dir / "missing").string()},
      {(dir / "file.txt").string(), "Error: input directory not found: " + (dir / "file.txt").string()},
      {"", "Error: input directory not found: "},
  };
  for (const auto& c : cases) {
    auto inputs = collect_inputs({c.value});
    ASSERT_FALSE(inputs) << c.value;
    EXPECT_EQ(inputs.error(), c.error);
  }
}

TEST(StageInputs, CountLimit) {
  TempDir dir("stage");
  InputList inputs;
  for (int i = 0; i < 51; ++i) {
    const fs::path path = dir / ("f" + std::to_string(i));
    write_file(path, "x");
    inputs.push_back({"f" + std::to_string(i), path});
  }
  auto refused = stage_inputs(inputs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Error: job input accepts at most 50 files (found 51)");
  inputs.pop_back();
  auto staged = stage_inputs(inputs);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->size(), 50u);
}

TEST(StageInputs, SizeLimitAndOrder) {
  TempDir dir("stage");
  make_sized(dir / "exact", kMaxInputBytes);
  make_sized(dir / "over", kMaxInputBytes + 1);
  write_file(dir / "empty", "");
  write_file(dir / "small", "abc");

  auto staged = stage_inputs({{"z-exact", dir / "exact"}, {"a-small", dir / "small"}, {"m-empty", dir / "empty"}});
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_EQ(staged->size(), 3u);
  // Upload order is the list's, whatever order the files were opened in.
  EXPECT_EQ((*staged)[0].upload_name, "z-exact");
  EXPECT_EQ((*staged)[0].size, kMaxInputBytes);
  EXPECT_EQ((*staged)[1].size, 3u);
  EXPECT_EQ((*staged)[2].size, 0u);

  auto over = stage_inputs({{"over", dir / "over"}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Error: job input file exceeds the 50 MiB limit: over (52428801 bytes)");

  // Of several faulty inputs, the one whose name sorts first is reported.
  auto first = stage_inputs({{"b", dir / "missing-b"}, {"a", dir / "missing-a"}});
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Could not read input file " + (dir / "missing-a").string() + ": "))
      << first.error();
}

// Writes `bytes` into a pipe from a thread-free helper: the pipe is sized to hold them.
struct FilledPipe {
  int read_end = -1;
  explicit FilledPipe(std::size_t bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(std::max<std::size_t>(bytes, 4096)));
    std::string data(bytes, 'p');
    EXPECT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    read_end = fds[0];
  }
  ~FilledPipe() { ::close(read_end); }
  fs::path path() const { return "/proc/self/fd/" + std::to_string(read_end); }
};

TEST(StageInputs, ASourceWithoutASizeIsCopied) {
  FilledPipe pipe(1000);
  auto staged = stage_inputs({{"piped", pipe.path()}});
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_EQ(staged->size(), 1u);
  EXPECT_EQ(staged->front().size, 1000u);
  char buffer[2000];
  EXPECT_EQ(::read(staged->front().handle.get(), buffer, sizeof buffer), 1000);

  // A device that never ends is cut off one byte past the limit.
  auto endless = stage_inputs({{"zeros", "/dev/zero"}});
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "Error: job input file exceeds the 50 MiB limit: zeros (52428801 bytes or more)");
}

}  // namespace
}  // namespace kavro::cli::jobs
