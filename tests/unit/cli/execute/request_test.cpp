/*
 * Covers how a request's data argument, content type, GraphQL document and key name are
 * interpreted. A leading `@` turns the data argument into a file path, whose bytes are the data
 * and whose extension can then choose the content type; other text is the data itself. The file
 * tests share a fixture that works inside a temporary folder, while the rest are tables of inputs
 * and expected results.
 */
#include "cli/execute/request.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include <fstream>
#include <unistd.h>

using namespace kavro::cli::execute;
namespace fs = std::filesystem;

namespace {

class RequestDataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "home");
    old_cwd_ = fs::current_path();
    // Relative arguments such as `@data.csv` resolve against the working directory, so it is moved
    // for the whole process and must be put back in TearDown, before temp_ is destroyed.
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(old_cwd_); }
  void write(const fs::path& path, const std::string& bytes) { kavro::testing::write_file(path, bytes); }
  kavro::testing::TempDir temp_{"data"};
  // Initialised from temp_, so it must stay declared after it.
  const fs::path dir_ = temp_.path();
  fs::path old_cwd_;
};

}  // namespace

TEST(RequestData, PlainValuesAreTheData) {
  for (std::string value : {"", "hello", "a@b.c", "{\"x\": 1}"}) {
    auto data = data_file_path(value, fs::path("/nowhere"));
    ASSERT_TRUE(data.has_value()) << value;
    EXPECT_EQ(data->bytes, value);
    EXPECT_FALSE(data->path.has_value());
  }
}

TEST_F(RequestDataFiles, AtReadsTheWholeFileAsBytes) {
  // The explicit length keeps the bytes after the embedded NUL; a plain literal would stop at `a`.
  const std::string bytes("a\0b\xff\n", 5);
  write(dir_ / "data.csv", bytes);
  auto data = data_file_path("@data.csv", dir_ / "home");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->bytes, bytes);
  // The path is reported as typed, not made absolute.
  EXPECT_EQ(data->path, fs::path("data.csv"));
}

TEST_F(RequestDataFiles, TildeIsTheHomeFolder) {
  write(dir_ / "home" / "data.json", "{}");
  auto data = data_file_path("@~/data.json", dir_ / "home");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->bytes, "{}");
  EXPECT_EQ(data->path, dir_ / "home" / "data.json");

  // Without a home folder the text stands as it was typed.
  EXPECT_EQ(data_path("@~/data.json", std::nullopt), fs::path("~/data.json"));
  EXPECT_EQ(data_path("@~", std::nullopt), fs::path("~"));
  EXPECT_EQ(data_path("@~", dir_), dir_);
  EXPECT_EQ(data_path("@~x", dir_), fs::path("~x"));
}

TEST_F(RequestDataFiles, ReadFailuresNameThePath) {
  auto missing = data_file_path("@nope.json", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "The supplied input file \"nope.json\" does not exist.");

  auto empty = data_file_path("@", std::nullopt);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "The supplied input file \"\" does not exist.");

  fs::create_directories(dir_ / "folder");
  auto folder = data_file_path("@folder", std::nullopt);
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().starts_with("Could not read \"folder\": ")) << folder.error();
}

TEST(ContentType, ExplicitThenExtensionThenPlainText) {
  struct Case {
    std::optional<std::string> explicit_type;
    std::optional<fs::path> path;
    std::string expected;
  };
  // An empty explicit type counts as none. Only the last extension matters, without regard to
  // case: `a.tar.yml` is judged by `yml`. A leading dot, as in `.json`, starts a name and gives no
  // extension.
  const Case cases[] = {
      {"application/x-custom", fs::path("a.json"), "application/x-custom"},
      {"", fs::path("report.JSON"), "application/json"},
      {std::nullopt, fs::path("dir/data.csv"), "text/csv"},
      {std::nullopt, fs::path("notes.md"), "text/markdown"},
      {std::nullopt, fs::path("a.tar.yml"), "text/x-yaml"},
      {std::nullopt, fs::path("Makefile"), "text/plain"},
      {std::nullopt, fs::path(".json"), "text/plain"},
      {std::nullopt, fs::path("x/.."), "text/plain"},
      {std::nullopt, fs::path("trailing."), "text/plain"},
      {std::nullopt, fs::path("a.unknownext"), "text/plain"},
      {std::nullopt, fs::path("a.j\xffson"), "text/plain"},
      {std::nullopt, std::nullopt, "text/plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_type_for(c.explicit_type, c.path), c.expected) << (c.path ? c.path->string() : "-");
  }
}

TEST(GraphqlHasMutation, TopLevelOperationsOnly) {
  struct Case {
    std::string document;
    bool mutation;
  };
  // Only the word `mutation` outside all braces and in the place of an operation keyword counts:
  // `query mutation` merely names a query. Text in strings, block strings and comments is skipped,
  // even where the string is never closed, and surplus closing braces must not push the depth
  // below zero.
  const Case cases[] = {
      {"mutation M { like(id: 1) }", true},
      {"query Q { me { username } } mutation M { x }", true},
      {"# a comment\nmutation { x }", true},
      {"\n\t  mutation{x}", true},
      {R"("""a block string with mutation \""" inside""" mutation { x })", true},
      {R"(query Q { plots(name: "mutation") { id } })", false},
      {"fragment F on Mutation { x }", false},
      {"{ mutation }", false},
      {"query mutation { x }", false},
      {"Mutation { x }", false},
      {"mutations { x }", false},
      {"# mutation", false},
      {"query { a } # mutation", false},
      {R"(query { a(s: "unterminated mutation)", false},
      {R"(""" never closed mutation)", false},
      {"} } } mutation { x }", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(graphql_has_mutation(c.document), c.mutation) << c.document;
}

TEST(Slug, KeyNamesBecomePathIdentifiers) {
  struct Case {
    std::string name;
    std::string slug;
  };
  // Letters are lowered, separators become dashes, runs of dashes collapse and dashes at the ends
  // go. Non-ASCII letters vanish: `Ünïcode ключ` keeps only `ncode`, without a dash for the space.
  const Case cases[] = {
      {"Dev Box.Main", "dev-box-main"},
      {"Alice Laptop", "alice-laptop"},
      {"Work.Key@Home", "work-key-home"},
      {"--x--", "x"},
      {"a - b", "a-b"},
      {"under_score", "under_score"},
      {"Ünïcode ключ", "ncode"},
      {"host.example.com", "host-example-com"},
      {"!!!", ""},
      {"", ""},
      {"@", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(slug(c.name), c.slug) << c.name;
}
