/*
 * Checks, byte for byte, the multipart form built from job inputs. Apart from the pipe test, each
 * test writes files, stages them, turns the staged list into parts with multipart_files and reads
 * the body until a read gives 0 bytes, the sign that the form is complete. An input's size counts
 * from its staging, so the test that changes files does it between staging and reading. Reading
 * uses a body up; rewind takes it back to its first byte.
 */
#include "domain/jobs/multipart.hpp"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/jobs/inputs.hpp"
#include "support/temp_dir.hpp"

namespace kavro::domain::jobs {
using cli::jobs::multipart_files;
using cli::jobs::stage_inputs;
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
    // With an ask of 0 the loop would stop here at once and return an empty text, so callers pass
    // a positive size.
    if (*got == 0) return out;
    // A larger buffer does not raise the limit: an ask of 1 << 20 still gets 64 KiB at most per
    // read.
    EXPECT_LE(*got, std::size_t{64 * 1024});
    out.append(buffer.data(), *got);
  }
}

// The 200,000-byte input needs at least four reads of 65,536 bytes, so a loss between reads would
// show. A quote inside a file name would end the quoted value early and is sent as %22, while the
// slash of data/a.csv stays. The empty file still gets its header, directly followed by the CRLF
// that leads into the next boundary.
TEST(MultipartBody, PartsInStagingOrderWithTheirLength) {
  TempDir dir("upload");
  write_file(dir / "a.csv", "1,2\n");
  write_file(dir / "big", std::string(200'000, 'b'));
  write_file(dir / "empty", "");
  auto staged = stage_inputs({{"data/a.csv", dir / "a.csv"}, {"say \"hi\".bin", dir / "big"}, {"empty", dir / "empty"}});
  ASSERT_TRUE(staged) << staged.error();
  MultipartBody body(multipart_files(*staged), "BOUNDARY");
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
  // Asked after the body was drained, and still the size of the whole form rather than of what is
  // left.
  EXPECT_EQ(body.length(), std::optional<std::uint64_t>(expected.size()));
}

// A request sent again (its kept connection was lost) sends the same form from its first
// byte: wherever the last reading stopped, before, inside or after an input.
TEST(MultipartBody, RewoundItYieldsTheWholeFormAgain) {
  TempDir dir("upload");
  write_file(dir / "a.csv", "1,2\n");
  write_file(dir / "big", std::string(150'000, 'b'));
  auto staged = stage_inputs({{"a.csv", dir / "a.csv"}, {"big", dir / "big"}});
  ASSERT_TRUE(staged) << staged.error();
  MultipartBody fresh(multipart_files(*staged), "B");
  EXPECT_TRUE(fresh.rewind());  // nothing read yet
  auto whole = drain(fresh, 1 << 20);
  ASSERT_TRUE(whole) << whole.error();
  // The first part's header takes 72 bytes and its input 4 more, so 10 stops inside that header,
  // 90 in the header of the second part and 70,000 inside the big input. The last stop has read
  // every byte but not yet the 0 that marks the end.
  for (std::size_t stop_after : {std::size_t{0}, std::size_t{10}, std::size_t{90}, std::size_t{70'000}, whole->size()}) {
    SCOPED_TRACE(stop_after);
    auto again = stage_inputs({{"a.csv", dir / "a.csv"}, {"big", dir / "big"}});
    ASSERT_TRUE(again) << again.error();
    MultipartBody body(multipart_files(*again), "B");
    // One byte at least, so that the stop at 0 still has a valid buffer even though its loop never
    // runs.
    std::vector<char> buffer(std::max<std::size_t>(stop_after, 1));
    std::size_t read = 0;
    while (read < stop_after) {
      // Asking only for what is missing keeps the read from passing the stop. The loop is needed
      // because 70,000 bytes exceed the 64 KiB of a single read.
      auto got = body.read(std::span<char>(buffer).first(stop_after - read));
      ASSERT_TRUE(got && *got > 0);
      read += *got;
    }
    ASSERT_TRUE(body.rewind());
    auto text = drain(body, 4096);
    ASSERT_TRUE(text) << text.error();
    // Compared as a plain truth value so that a mismatch prints two sizes, not two texts of 150
    // kB.
    EXPECT_TRUE(*text == *whole) << text->size() << " bytes instead of " << whole->size();
  }
}

TEST(MultipartBody, InputsAreSentAsStagedEvenWhenTheFileChanges) {
  TempDir dir("upload");
  write_file(dir / "grows", "12345");
  write_file(dir / "shrinks", std::string(100'000, 's'));
  auto grows = stage_inputs({{"grows", dir / "grows"}});
  auto shrinks = stage_inputs({{"shrinks", dir / "shrinks"}});
  ASSERT_TRUE(grows && shrinks);
  // Staging saw 5 and 100,000 bytes. The first file now holds more than that and the second less.
  write_file(dir / "grows", "1234567890");
  fs::resize_file(dir / "shrinks", 10);

  MultipartBody cut(multipart_files(*grows), "B");
  auto text = drain(cut, 7);
  ASSERT_TRUE(text) << text.error();
  // Only the first 5 of the 10 bytes go out, and the closing boundary follows them directly.
  EXPECT_NE(text->find("\r\n\r\n12345\r\n--B--"), std::string::npos) << *text;

  // Missing bytes cannot be made up, so the read fails once the file ends early. drain then
  // returns the error alone and drops what it had gathered.
  MultipartBody short_body(multipart_files(*shrinks), "B");
  auto failed = drain(short_body, 1 << 20);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "unexpected end of file: job input " + (dir / "shrinks").string() +
                                " changed while it was being uploaded");
}

// Each read hands over as much as the buffer holds (up to 64 KiB), across part headers and
// however small the input reads are: a read per input chunk made a packet per 4 KiB.
TEST(MultipartBody, EachReadFillsTheBufferAcrossPartsAndInputReads) {
  TempDir dir("upload");
  write_file(dir / "a", std::string(10'000, 'a'));
  write_file(dir / "b", std::string(150'000, 'b'));
  write_file(dir / "c", "ccccc");
  const cli::jobs::InputList inputs{{"a", dir / "a"}, {"b", dir / "b"}, {"c", dir / "c"}};
  auto reference_staged = stage_inputs(inputs);
  ASSERT_TRUE(reference_staged) << reference_staged.error();
  MultipartBody reference_body(multipart_files(*reference_staged), "B");
  const auto reference = drain(reference_body, 1 << 20);
  ASSERT_TRUE(reference) << reference.error();

  struct Case {
    std::size_t chunk, ask;
  };
  // The pairs cover input reads smaller than the buffer, a buffer that is no multiple of them
  // (10,000 against 4096), input reads larger than the buffer, and tiny ones, where 7 bytes take
  // at least two reads of 4.
  for (const Case c : {Case{4096, 64 * 1024}, Case{4096, 1 << 20}, Case{4096, 10'000}, Case{64 * 1024, 1000},
                       Case{4, 7}}) {
    SCOPED_TRACE(::testing::Message() << "chunk " << c.chunk << ", ask " << c.ask);
    auto staged = stage_inputs(inputs);
    ASSERT_TRUE(staged) << staged.error();
    MultipartBody body(multipart_files(*staged), "B", c.chunk);
    std::vector<std::size_t> sizes;
    std::string text;
    std::vector<char> buffer(c.ask);
    for (;;) {
      auto got = body.read(buffer);
      ASSERT_TRUE(got) << got.error();
      if (*got == 0) break;
      sizes.push_back(*got);
      text.append(buffer.data(), *got);
    }
    EXPECT_EQ(text, *reference);
    ASSERT_FALSE(sizes.empty());
    const std::size_t full = std::min<std::size_t>(c.ask, MultipartBody::kMaxChunkBytes);
    // Only the last read may be short. Writing i + 1 < size avoids subtracting from an unsigned
    // size.
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], full) << "read " << i;
    EXPECT_LE(sizes.back(), full);
  }
}

// The jobs window's parts: a type per part, small reads, and an input of unknown size
// (a pipe) read to its end, which leaves the body without a length.
TEST(MultipartBody, TypedPartsOfUnknownSize) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Six bytes fit into the pipe without a reader. The write end is closed before the body is read,
  // as otherwise reading would wait for more instead of finding the end.
  ASSERT_EQ(::write(fds[1], "abcdef", 6), 6);
  ::close(fds[1]);
  std::vector<MultipartFile> files{{"file_0", "data.CSV", "text/csv", fds[0], std::nullopt, "data.CSV"}};
  MultipartBody body(files, "B", 4);
  EXPECT_FALSE(body.length());
  auto text = drain(body, 1 << 10);
  ::close(fds[0]);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "--B\r\nContent-Disposition: form-data; name=\"file_0\"; filename=\"data.CSV\"\r\nContent-Type: text/csv\r\n\r\n"
            "abcdef\r\n--B--\r\n");
  // Without parts there is only the closing boundary, 7 bytes with no CRLF in front, since that
  // CRLF belongs to the end of a part.
  MultipartBody none({}, "B");
  EXPECT_EQ(drain(none, 64).value(), "--B--\r\n");
  EXPECT_EQ(none.length(), std::optional<std::uint64_t>(7));
}

}  // namespace
}  // namespace kavro::domain::jobs
