/*
 * Uses small shell scripts as editors and checks what run_editor_request does with them. Fixture
 * tests write a script under root_/bin and pass a request that carries the sending half of a
 * oneshot channel. They then look at the returned error, at what the receiver holds and at the
 * files left in root_/tmp. The receiver is read with try_receive, so the reply must have been
 * sent, or its sender dropped, by the time run_editor_request returns. Two table tests need no
 * fixture and check the suffix and the viewer command line.
 */
#include "shell/external.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime.hpp"
#include "shell/external/temp_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kavro::shell::external {
namespace {

// regex_match has to cover the whole text, so the patterns need no anchors, but the newline that a
// shell command prints must be written into them. As a plain function it fits EXPECT_PRED2, which
// prints both arguments on failure.
bool full_match(const std::string& text, const char* pattern) {
  return std::regex_match(text, std::regex(pattern));
}

namespace fs = std::filesystem;
namespace vc = view_contract;
namespace rt = platform::runtime;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ExternalTest : public ::testing::Test {
 protected:
  // Scripts and temporary files get separate directories, so temp_files() does not count the
  // scripts.
  void SetUp() override {
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "bin");
  }
  // An editor program: a shell script with the given body.
  std::string editor(const std::string& name, const std::string& body) {
    const fs::path p = root_ / "bin" / name;
    // The stream is a temporary and closes at the end of this statement, so the script is complete
    // on disk before it is run. Calling editor() again with the same name replaces the body, which
    // the loop over failing editors relies on.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  // Gives bare names in directory order, which is unspecified, so a test that expects two files
  // tells them apart by their endings.
  std::vector<std::string> temp_files() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(root_ / "tmp")) out.push_back(e.path().filename().string());
    return out;
  }
  std::string read(const fs::path& p) { return kavro::testing::read_file(p); }
  fs::path tmp() const { return root_ / "tmp"; }

  kavro::testing::TempDir temp_{"external"};
  // Must stay below temp_: members are initialised in the order they are declared, and this one
  // reads temp_.
  const fs::path root_ = temp_.path();
};

// The suffix comes from the last path component, so "a.b/c" has none. A leading dot belongs to the
// name, and a dot with nothing after it gives no suffix.
TEST(ExtensionSuffix, Table) {
  EXPECT_EQ(extension_suffix("notes.md"), ".md");
  EXPECT_EQ(extension_suffix("dir.d/archive.tar.gz"), ".gz");
  EXPECT_EQ(extension_suffix(".bashrc"), "");
  EXPECT_EQ(extension_suffix("Makefile"), "");
  EXPECT_EQ(extension_suffix("trailing."), "");
  EXPECT_EQ(extension_suffix("a/.."), "");
  EXPECT_EQ(extension_suffix("a.b/c"), "");
}

// The flag depends on the last path component, so nvim is recognised behind a directory, while the
// program word itself is passed on unchanged. "vim.exe" does not count as vim and gets no flag.
TEST(ViewerArgv, ReadOnlyFlagsByProgramName) {
  const fs::path f = "/tmp/x";
  EXPECT_THAT(viewer_argv("nano", f), ElementsAre("nano", "--view", "/tmp/x"));
  EXPECT_THAT(viewer_argv("/usr/local/bin/nvim", f), ElementsAre("/usr/local/bin/nvim", "-R", "/tmp/x"));
  EXPECT_THAT(viewer_argv("view", f), ElementsAre("view", "-R", "/tmp/x"));
  EXPECT_THAT(viewer_argv("vim.exe", f), ElementsAre("vim.exe", "/tmp/x"));
  EXPECT_THAT(viewer_argv("code", f), ElementsAre("code", "/tmp/x"));
}

TEST_F(ExternalTest, EditTextRepliesWithTheEditedTextAndLeavesNoFile) {
  // The script gets the file as $1 and overwrites it without a newline, so the reply has to be
  // exactly "after".
  const std::string ed = editor("ed", "printf 'after' > \"$1\"");
  auto [tx, rx] = rt::oneshot<std::string>();
  auto run = run_editor_request(vc::EditText{ed, "before", std::move(tx)}, tmp());
  EXPECT_EQ(run.error, std::nullopt);
  EXPECT_EQ(rx.try_receive().value(), "after");
  EXPECT_THAT(temp_files(), IsEmpty());
}

TEST_F(ExternalTest, EditTextFileIsOwnerOnlyWithTmpPrefix) {
  // The temporary file is gone once the run returns, so the script writes its mode and name to two
  // files beside it. Those two are what remains, hence the count of 2 below.
  const std::string ed = editor("ed", "stat -c '%a' \"$1\" > \"$1.mode\"; basename \"$1\" > \"$1.name\"");
  auto [tx, rx] = rt::oneshot<std::string>();
  run_editor_request(vc::EditText{ed, "x", std::move(tx)}, tmp());
  auto files = temp_files();
  ASSERT_EQ(files.size(), 2u);
  std::string mode, name;
  for (auto& f : files) {
    if (f.ends_with(".mode")) mode = read(tmp() / f);
    if (f.ends_with(".name")) name = read(tmp() / f);
  }
  EXPECT_EQ(mode, "600\n");
  EXPECT_PRED2(full_match, name, ("\\.tmp[A-Za-z0-9]{6}\n"));
}

// An editor value with words of its own ("vim -u NONE") runs as git runs it, through the
// shell, with the file as its last argument.
TEST_F(ExternalTest, EditorWithArgumentsRunsThroughTheShell) {
  // The words "-u" and "NONE" arrive as $1 and $2, which makes the file $3. printf repeats its
  // format for each argument, so the mark file holds "-u|NONE|<path>|".
  const std::string ed = editor("ed", "printf '%s|' \"$@\" > \"$HOME_MARK\"; printf 'after' > \"$3\"");
  const std::string mark = (root_ / "args").string();
  // The script inherits HOME_MARK from this process, so the variable has to be set during the run.
  // The optional lets reset() end it right afterwards.
  auto marked = std::make_optional<kavro::testing::ScopedEnv>();
  marked->set("HOME_MARK", mark);
  auto [tx, rx] = rt::oneshot<std::string>();
  auto run = run_editor_request(vc::EditText{ed + " -u NONE", "before", std::move(tx)}, tmp());
  marked.reset();
  EXPECT_EQ(run.error, std::nullopt);
  EXPECT_EQ(rx.try_receive().value(), "after");
  const std::string args = read(mark);
  EXPECT_TRUE(args.starts_with("-u|NONE|" + tmp().string() + "/.tmp")) << args;
  EXPECT_THAT(temp_files(), IsEmpty());
  // sh -c takes the word after the command as $0 and the rest as "$@". The editor value is
  // therefore repeated to fill $0, and the file stays one argument even if its path contains
  // blanks.
  EXPECT_THAT(viewer_argv("vim -u NONE", "/tmp/x"),
              ElementsAre("/bin/sh", "-c", "vim -u NONE \"$@\"", "vim -u NONE", "/tmp/x"));
}

// An editor that never ran gives no text back: the view must not mistake
// the text it handed out (empty for a file it may not read) for an edit.
TEST_F(ExternalTest, MissingEditorSetsTheErrorAndLeavesTheRequestUnanswered) {
  auto [tx, rx] = rt::oneshot<std::string>();
  const std::string missing = (root_ / "bin" / "no-such-editor").string();
  auto run = run_editor_request(vc::EditText{missing, "mine", std::move(tx)}, tmp());
  ASSERT_TRUE(run.error);
  EXPECT_EQ(*run.error, "Failed to launch editor '" + missing + "': No such file or directory (os error 2)");
  // "dropped" means that the sender was destroyed without sending, which the asker can tell apart
  // from an empty text.
  EXPECT_EQ(rx.try_receive().error(), rt::OneshotFailure::dropped);
  EXPECT_THAT(temp_files(), IsEmpty());
}

TEST_F(ExternalTest, EditorThatFailsGivesNoTextAndKeepsChangedWork) {
  struct Case {
    const char* what;
    const char* body;
    // Whether the temporary file must outlive the run. It does for the script that changed the
    // text before it failed; the other two left nothing worth keeping.
    bool kept;
  };
  const Case cases[] = {
      {"fails without touching the file", "exit 3", false},
      {"writes, then fails", "printf 'half done' > \"$1\"; exit 1", true},
      {"killed by a signal", "kill -9 $$", false},
  };
  for (const Case& c : cases) {
    // Clears the file that an earlier case kept, which would otherwise be counted in this one.
    for (const auto& f : temp_files()) fs::remove(tmp() / f);
    const std::string ed = editor("ed", c.body);
    auto [tx, rx] = rt::oneshot<std::string>();
    // The second sender of the request carries the failure text, while the first one is dropped
    // unsent.
    auto [failed, why] = rt::oneshot<std::string>();
    auto run = run_editor_request(vc::EditText{ed, "orig", std::move(tx), std::move(failed)}, tmp());
    EXPECT_EQ(rx.try_receive().error(), rt::OneshotFailure::dropped) << c.what;
    ASSERT_TRUE(run.error) << c.what;
    EXPECT_THAT(*run.error, HasSubstr("nothing was saved")) << c.what;
    // The view that asked hears the same words, with the kept file's place.
    EXPECT_EQ(why.try_receive().value_or(""), *run.error) << c.what;
    auto files = temp_files();
    if (c.kept) {
      ASSERT_EQ(files.size(), 1u) << c.what;
      EXPECT_THAT(*run.error, HasSubstr(files[0])) << c.what;
      EXPECT_EQ(read(tmp() / files[0]), "half done") << c.what;
    } else {
      EXPECT_THAT(files, IsEmpty()) << c.what;
    }
  }
  // This request has no second sender, and the error is still returned to the caller. The full
  // wording, with the exit status, is compared here.
  auto [tx, rx] = rt::oneshot<std::string>();
  auto run = run_editor_request(vc::EditText{editor("ed", "exit 3"), "orig", std::move(tx)}, tmp());
  EXPECT_EQ(run.error, "Editor '" + (root_ / "bin" / "ed").string() + "' exited with status 3; nothing was saved");
}

TEST_F(ExternalTest, EditsThatAreNotUtf8AreKeptNotLost) {
  // The octal escapes write the bytes 0xFF and 0xFE, which do not occur in UTF-8. The editor
  // itself succeeds, so the request is answered, with the text it started from, and the edited
  // file stays on disk under the name given in both messages.
  const std::string ed = editor("ed", "printf '\\377\\376' > \"$1\"");
  auto [tx, rx] = rt::oneshot<std::string>();
  auto [failed, why] = rt::oneshot<std::string>();
  auto run = run_editor_request(vc::EditFile{ed, "notes.md", "orig", std::move(tx), std::move(failed)}, tmp());
  EXPECT_EQ(rx.try_receive().value(), "orig");
  auto files = temp_files();
  ASSERT_EQ(files.size(), 1u);
  // The ".md" at the end comes from the file name in the request.
  EXPECT_PRED2(full_match, files[0], ("kavro-space-[A-Za-z0-9]{6}\\.md"));
  ASSERT_TRUE(run.error);
  EXPECT_THAT(*run.error, HasSubstr(files[0]));
  EXPECT_THAT(why.try_receive().value_or(""), HasSubstr(files[0]));
}

TEST_F(ExternalTest, EditorThatRemovesTheFileGivesTheTextBackAndSaysSo) {
  // The editor exits with success, so unlike a failing editor this one gets an answer: the old
  // text, together with an error saying that the edit could not be read.
  const std::string ed = editor("ed", "rm -f \"$1\"");
  auto [tx, rx] = rt::oneshot<std::string>();
  auto run = run_editor_request(vc::EditText{ed, "orig", std::move(tx)}, tmp());
  EXPECT_EQ(rx.try_receive().value(), "orig");
  EXPECT_THAT(temp_files(), IsEmpty());
  ASSERT_TRUE(run.error);
  EXPECT_EQ(*run.error, "Could not read the edited text back: No such file or directory (os error 2)");
}

TEST_F(ExternalTest, ViewFileIsReadOnlyWithFlagAndEnvironment) {
  // The name "nano" makes the run add --view, so the file is $2, the one stat looks at. The
  // results go to root_, which keeps tmp free for the check that it ends up empty.
  const std::string ed = editor("nano",
                                "echo \"$@\" > \"" + (root_ / "args").string() + "\"; echo \"$KAVRO_READ_ONLY\" > \"" +
                                    (root_ / "env").string() + "\"; stat -c '%a' \"$2\" > \"" +
                                    (root_ / "mode").string() + "\"");
  auto [tx, rx] = rt::oneshot<vc::Done>();
  auto run = run_editor_request(vc::ViewFile{ed, "src/main.rs", "fn main() {}", std::move(tx)}, tmp());
  EXPECT_EQ(run.error, std::nullopt);
  EXPECT_TRUE(rx.try_receive().has_value());
  EXPECT_PRED2(full_match, read(root_ / "args"), ("--view .*/kavro-repo-read-only-[A-Za-z0-9]{6}\\.rs\n"));
  EXPECT_EQ(read(root_ / "env"), "1\n");
  EXPECT_EQ(read(root_ / "mode"), "400\n");
  EXPECT_THAT(temp_files(), IsEmpty());
}

TEST_F(ExternalTest, TempFileFailureLeavesTheRequestUnanswered) {
  const std::string ed = editor("ed", "true");
  auto [tx, rx] = rt::oneshot<std::string>();
  // This directory does not exist, so creating the temporary file fails although the editor itself
  // would succeed.
  auto run = run_editor_request(vc::EditText{ed, "x", std::move(tx)}, root_ / "missing-dir");
  ASSERT_TRUE(run.error);
  EXPECT_THAT(*run.error, HasSubstr("temporary file"));
  EXPECT_EQ(rx.try_receive().error(), rt::OneshotFailure::dropped);
}

TEST_F(ExternalTest, OpenPathRunsTheEditorOnThePath) {
  // The path reaches the editor as it stands, not as a temporary copy. The script just echoes it,
  // so the file need not exist.
  const std::string ed = editor("ed", "echo \"$1\" > \"" + (root_ / "args").string() + "\"");
  auto [tx, rx] = rt::oneshot<vc::Done>();
  run_editor_request(vc::OpenPath{ed, "/etc/hostname", std::move(tx)}, tmp());
  EXPECT_EQ(read(root_ / "args"), "/etc/hostname\n");
  EXPECT_TRUE(rx.try_receive().has_value());
}

}  // namespace
}  // namespace kavro::shell::external
