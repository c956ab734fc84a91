// The files of an open space against the double: previews, loading for the editor with
// its limits, creating paths, and saving under the entity tag read.
#include <gtest/gtest.h>

#include "apps/spaces/backend.hpp"
#include "apps/spaces/spaces_support.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::spaces::backend {
namespace {

using kavro::testing::run_task;
using spaces::testing::json;
using spaces::testing::SpacesDouble;

// Each test plants a file in the double's state, runs one backend call to its end with run_task,
// then checks the result or the request the double logged.
class SpaceFiles : public SpacesDouble {
 protected:
  // A file of the double's alice/notes space with these bytes (base64 in the state).
  static void put_file(const std::string& name, const std::string& bytes, const std::string& content_type = "") {
    // The whole state is read, one node set and the whole written back, which keeps the double's
    // other files. Assigning by name replaces an earlier file, so a test may reuse one name for
    // several contents.
    json state = spaces_state();
    json node = {{"type", "file"}, {"etag", "\"t1\""}, {"bytes", base64(bytes)}};
    if (!content_type.empty()) node["contentType"] = content_type;
    state["spaces"]["alice/notes"]["root"]["children"][name] = node;
    kavro::test::loopback_http(double_->port, "PUT", "/__double/state/spaces", state.dump());
  }
  // Standard base64 with padding: three bytes make 24 bits, written as four letters of 6 bits. For
  // "a\xFF" the tail branch has v = 0x61FF00, whose groups 24, 31 and 60 give "Yf8", and one "="
  // completes "Yf8=".
  static std::string base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Adding to i keeps this right for short input: in.size() - 2 is unsigned and would wrap for
    // an empty string or a single byte.
    for (; i + 2 < in.size(); i += 3) {
      const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                         static_cast<unsigned char>(in[i + 2]);
      for (int s : {18, 12, 6, 0}) out += table[(v >> s) & 63];
    }
    if (i < in.size()) {
      unsigned v = static_cast<unsigned char>(in[i]) << 16;
      if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
      out += table[(v >> 18) & 63];
      out += table[(v >> 12) & 63];
      out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
      out += '=';
    }
    return out;
  }
  static json last_request() { return double_->log().back(); }
};

TEST_F(SpaceFiles, PreviewCutsAtTheLimit) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
    bool truncated;
  };
  // The limit counts the file's bytes, not the text's: limit - 1 letters and a two-byte character
  // are one byte too many, the cut leaves a lone \xC3, and its three-byte replacement makes a text
  // of limit + 2 bytes. Bad bytes alone do not set truncated. The literals around \xFF are split
  // because a following b would be read as another hex digit.
  const Case cases[] = {
      {"300,000 bytes", std::string(300000, 'x'), std::string(kPreviewLimit, 'x'), true},
      {"exactly the limit", std::string(kPreviewLimit, 'y'), std::string(kPreviewLimit, 'y'), false},
      {"a two-byte character at the last byte", std::string(kPreviewLimit - 1, 'z') + "\xC3\xA9",
       std::string(kPreviewLimit - 1, 'z') + "\xEF\xBF\xBD", true},
      {"invalid UTF-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
  };
  for (const Case& c : cases) {
    put_file("f.bin", c.bytes);
    auto got = run_task(preview_file(client(), root(), "alice", "notes", "f.bin"));
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->text, c.text) << c.name;
    EXPECT_EQ(got->truncated, c.truncated) << c.name;
  }
  EXPECT_EQ(last_request()["headers"]["accept"], "text/plain, application/octet-stream");
  auto missing = run_task(preview_file(client(), root(), "alice", "notes", "nope.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Could not preview nope.txt (HTTP 404 Not Found): No such file or folder: /nope.txt");
}

TEST_F(SpaceFiles, OpenForEditingLimitsTagAndType) {
  put_file("big.txt", std::string(kEditorLimit, 'a'));
  auto at_limit = run_task(open_for_editing(client(), root(), "alice", "notes", "big.txt", "", std::nullopt));
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->content.size(), kEditorLimit);
  EXPECT_EQ(at_limit->etag, "\"t1\"");  // the response's tag, quotes kept
  EXPECT_EQ(at_limit->content_type, "text/plain; charset=utf-8");  // no header, no request type: by name

  // One byte over is refused outright, where a preview would be cut: saving a cut text would lose
  // the rest of the file.
  put_file("big.txt", std::string(kEditorLimit + 1, 'a'));
  auto over = run_task(open_for_editing(client(), root(), "alice", "notes", "big.txt", "", std::nullopt));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "big.txt is larger than the 2 MiB editor safety limit");

  // Refused rather than repaired as in a preview, since a save would write the replacement
  // character over the original byte.
  put_file("bad.txt", "a\xFF");
  auto invalid = run_task(open_for_editing(client(), root(), "alice", "notes", "bad.txt", "", std::nullopt));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "bad.txt is not valid UTF-8 text");

  put_file("t.md", "# x", "text/markdown; charset=utf-8");
  auto typed = run_task(open_for_editing(client(), root(), "alice", "notes", "t.md", "", "text/x-given"));
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->content_type, "text/markdown");

  double_->inject({{"path", "/v1/users/alice/code/spaces/notes/content/t.md"}, {"status", 200}, {"body", "plain"}});
  // The injected answer carries no entity tag, so the one the caller already had is kept. The
  // caller's type is still passed over.
  auto untagged = run_task(open_for_editing(client(), root(), "alice", "notes", "t.md", "\"known\"", "text/x-given"));
  ASSERT_TRUE(untagged) << untagged.error();
  EXPECT_EQ(untagged->etag, "\"known\"");
  EXPECT_EQ(untagged->content_type, "text/plain");  // the answer's own header, before its ";"
}

TEST_F(SpaceFiles, CreatePathFolderAndFile) {
  // The trailing slash makes this a folder and stays in the request path. A folder is created
  // without the if-none-match condition.
  ASSERT_TRUE(run_task(create_path(client(), root(), "alice", "notes", "new/")));
  json folder = last_request();
  EXPECT_EQ(folder["method"], "PUT");
  EXPECT_EQ(folder["path"], "/v1/users/alice/code/spaces/notes/content/new/");
  EXPECT_FALSE(folder["headers"].contains("if-none-match"));
  EXPECT_EQ(folder["headers"]["accept"], "application/json");

  ASSERT_TRUE(run_task(create_path(client(), root(), "alice", "notes", "new/a.py")));
  json file = last_request();
  // The star lets the PUT succeed only while nothing exists at the path, which turns the repeated
  // call below into a 412.
  EXPECT_EQ(file["headers"]["if-none-match"], "*");
  EXPECT_EQ(file["headers"]["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(file["body"], "");

  auto again = run_task(create_path(client(), root(), "alice", "notes", "new/a.py"));
  ASSERT_FALSE(again);  // an existing file is never emptied
  EXPECT_EQ(again.error(), "Could not create new/a.py (HTTP 412 Precondition Failed): /new/a.py already exists");
}

TEST_F(SpaceFiles, SaveSendsTheTagReadAndAChangedFileIsRefused) {
  auto opened = run_task(open_for_editing(client(), root(), "alice", "notes", "readme.md", "", std::nullopt));
  ASSERT_TRUE(opened) << opened.error();
  // Tag and type go back just as opening returned them; the double compares the tag with the
  // file's current one before it writes.
  ASSERT_TRUE(run_task(save_file(client(), root(), "alice", "notes", "readme.md", "v2", opened->etag,
                                 opened->content_type)));
  json saved = last_request();
  EXPECT_EQ(saved["method"], "POST");
  EXPECT_EQ(saved["headers"]["if-match"], "\"e1\"");
  EXPECT_EQ(saved["headers"]["content-type"], "text/markdown");
  EXPECT_EQ(saved["body"], "v2");

  // Someone else saved meanwhile: the old tag no longer matches.
  auto conflict = run_task(save_file(client(), root(), "alice", "notes", "readme.md", "v3", opened->etag, "text/markdown"));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(),
            "Could not save readme.md (HTTP 412 Precondition Failed): /readme.md was changed by someone else");
  auto now = run_task(preview_file(client(), root(), "alice", "notes", "readme.md"));
  ASSERT_TRUE(now);
  EXPECT_EQ(now->text, "v2");

  // An empty tag means an unconditional save: the header is left out, and the write goes through
  // although the file has changed since it was opened.
  ASSERT_TRUE(run_task(save_file(client(), root(), "alice", "notes", "readme.md", "v4", "", "text/plain")));
  EXPECT_FALSE(last_request()["headers"].contains("if-match"));
}

}  // namespace
}  // namespace kavro::apps::spaces::backend
