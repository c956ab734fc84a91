/*
 * Pins the addresses of jobs, their files and the content of spaces, built from an API root and
 * plain names. The root loses its query, fragment and trailing slash before segments are added.
 * Owner and name each fill one segment at most, while a path is split at its slashes.
 */
#include "domain/jobs/job_url.hpp"

#include <gtest/gtest.h>

namespace kavro::domain::jobs {
namespace {

struct UrlCase {
  std::string_view root, owner, name, path;
  std::string_view url;  // or the failure text
};

TEST(JobUrl, OneSegmentPerNameWhateverItHolds) {
  // A slash, backslash, # or ? inside a name is escaped, so "/c" becomes %2Fc rather than a new
  // segment. Pieces that are empty, `.` or `..` are left out, not refused, and a tab disappears,
  // turning "c\td" into "cd". An empty path gives the job itself.
  const UrlCase cases[] = {
      {"https://h/v1/", "alice", "etl", "runs/42/log", "https://h/v1/users/alice/code/jobs/etl/runs/42/log"},
      {"https://h/v1", "alice", "etl", "runs/42/log", "https://h/v1/users/alice/code/jobs/etl/runs/42/log"},
      {"https://h/v1/?x=1#frag", "alice", "etl", "", "https://h/v1/users/alice/code/jobs/etl"},
      {"https://h/v1", "a b#?/c", "n%", "", "https://h/v1/users/a%20b%23%3F%2Fc/code/jobs/n%25"},
      {"https://h/v1", "alice", "etl", "runs/a/b/log", "https://h/v1/users/alice/code/jobs/etl/runs/a/b/log"},
      {"https://h/v1", "alice", "etl", "runs//42/log", "https://h/v1/users/alice/code/jobs/etl/runs/42/log"},
      {"https://h/v1", "..", ".", "../x/./y", "https://h/v1/users/code/jobs/x/y"},
      {"https://h/v1", "a\\b", "c\td", "", "https://h/v1/users/a%5Cb/code/jobs/cd"},
      {"https://h", "alice", "etl", "data", "https://h/users/alice/code/jobs/etl/data"},
      {"mailto:ops@example.com", "alice", "etl", "", "API root cannot contain job paths"},
      {"not a url", "alice", "etl", "", "Invalid API root 'not a url': relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto url = job_file_url(c.root, c.owner, c.name, c.path);
    // Folds success and failure into one string, so a single column can hold either.
    EXPECT_EQ(url ? *url : url.error(), c.url) << c.root << " " << c.owner << " " << c.name << " " << c.path;
  }
  EXPECT_EQ(job_url("https://h/v1/", "alice", "etl").value(), "https://h/v1/users/alice/code/jobs/etl");
}

TEST(SpaceContentUrl, PiecesOfTheDestinationPath) {
  EXPECT_EQ(space_content_url("https://h/v1/", "alice", "data", "out/r.csv").value(),
            "https://h/v1/users/alice/code/spaces/data/content/out/r.csv");
  // The destination is not trimmed: its leading blank survives as %20, while the empty piece and
  // `..` vanish without removing "b".
  EXPECT_EQ(space_content_url("https://h/v1", "alice", "data", " a//b/../c.txt").value(),
            "https://h/v1/users/alice/code/spaces/data/content/%20a/b/c.txt");
  EXPECT_EQ(space_content_url("mailto:x", "a", "b", "c").error(), "API root cannot contain space paths");
}

}  // namespace
}  // namespace kavro::domain::jobs
