#include "cli/jobs/upload.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kavro::cli::jobs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Everything the body yields, asking `ask` bytes at a time.
std::expected<std::string, std::string> drain(MultipartBody& body, std::size_t ask) {
  std::string out;
  std::vector<char> buffer(ask);
  while (true) {
    auto got = body.read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return out;
    EXPECT_LE(*got, kUploadChunkBytes);
    out.append(buffer.data(), *got);
  }
}

TEST(MultipartBody, PartsInStagingOrderWithTheirLength) {
  TempDir dir("upload");
  write_file(dir / "a.csv", "1,2\n");
  write_file(dir / "big", std::string(200'000, 'b'));
  write_file(dir / "empty", "");
  auto staged = stage_inputs({{"data/a.csv", dir / "a.csv"}, {"say \"hi\".bin", dir / "big"}, {"empty", dir / "empty"}});
  ASSERT_TRUE(staged) << staged.error();
  MultipartBody body(*staged, "BOUNDARY");
  EXPECT_EQ(body.content_type(), "multipart/form-data; boundary=BOUNDARY");
  auto text = drain(body, 1 << 20);
  ASSERT_TRUE(text) << text.error();
  const std::string expected =
      "--BOUNDARY\r\nContent-Disposition: form-data; name=\"file_0\"; filename=\"data/a.csv\"\r\n\r\n1,2\n"
      "\r\n--BOUNDARY\r\nContent-Disposition: form-data; name=\"file_1\"; filename=\"say %22hi%22.bin\"\r\n\r\n" +
      std::string(200'000, 'b') +
      "\r\n--BOUNDARY\r\nContent-Disposition: form-data; name=\"file_2\"; filename=\"empty\"\r\n\r\n"
      "\r\n--BOUNDARY--\r\n";
  EXPECT_EQ(*text, expected);
  EXPECT_EQ(body.length(), expected.size());
}

TEST(MultipartBody, InputsAreSentAsStagedEvenWhenTheFileChanges) {
  TempDir dir("upload");
  write_file(dir / "grows", "12345");
  write_file(dir / "shrinks", std::string(100'000, 's'));
  auto grows = stage_inputs({{"grows", dir / "grows"}});
  auto shrinks = stage_inputs({{"shrinks", dir / "shrinks"}});
  ASSERT_TRUE(grows && shrinks);
  write_file(dir / "grows", "1234567890");
  fs::resize_file(dir / "shrinks", 10);

  MultipartBody cut(*grows, "B");
  auto text = drain(cut, 7);
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("\r\n\r\n12345\r\n--B--"), std::string::npos) << *text;

  MultipartBody short_body(*shrinks, "B");
  auto failed = drain(short_body, 1 << 20);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "unexpected end of file: job input " + (dir / "shrinks").string() +
                                " changed while it was being uploaded");
}

}  // namespace
}  // namespace kavro::cli::jobs
