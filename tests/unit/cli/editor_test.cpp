/*
 * Checks how an editor is chosen, how its command line is built, and how text makes the round trip
 * through a temporary file. Small shell scripts stand in for editors: they change the file, record
 * what they were given, or fail in a chosen way. The fixture points TMPDIR at an empty directory
 * of its own, so counting its entries shows whether the temporary file was removed or kept. Tests
 * in the fixture start with VISUAL and EDITOR unset and may set them freely.
 */
#include "cli/editor.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ed = kavro::cli::editor;
namespace fs = std::filesystem;

namespace {

using kavro::testing::read_file;

// The stream is a temporary that closes at the end of its statement, before the script can be run;
// Linux refuses to execute a file that is still open for writing.
void write_script(const fs::path& path, const std::string& body, bool executable = true) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// A scratch directory that also serves as TMPDIR for the editor's temporary file.
class EditorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(root_ / "tmp");
    // Clearing both variables keeps the editor of whoever runs the tests out of the results.
    env_.set("TMPDIR", (root_ / "tmp").string()).set("VISUAL", std::nullopt).set("EDITOR", std::nullopt);
  }
  // Tests set these two with plain setenv, which `env_` does not know about.
  void TearDown() override {
    unsetenv("VISUAL");
    unsetenv("EDITOR");
  }
  std::size_t temp_entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(root_ / "tmp"), fs::directory_iterator()));
  }

  // Must stay ahead of `root_`, which is initialised from it.
  kavro::testing::TempDir temp_{"editor"};
  const fs::path root_ = temp_.path();
  kavro::testing::ScopedEnv env_;
};

}  // namespace

TEST(EditorArguments, ByTheCommandsFileName) {
  using V = std::vector<std::string>;
  struct Case {
    std::string command;
    V arguments;
  };
  // Only the file name decides, not its directory. "vim.tiny" and "vim.basic" count as vim, but
  // "vim.exe" and "nvim" get no arguments.
  const Case cases[] = {
      {"code", V{"-w", "-n"}},
      {"/usr/bin/vim", V{"-f", "-o"}},
      {"gvim", V{"-f", "-o"}},
      {"vim.tiny", V{"-f", "-o"}},
      {"/usr/bin/vim.basic", V{"-f", "-o"}},
      {"nano", V{"-R"}},
      {"emacs", V{"-nw"}},
      {"gedit", V{"-w", "--new-window"}},
      {"/opt/bin/vim.exe", V{}},
      {"code --wait", V{}},  // a command line: its words are the user's
      {"nvim", V{}},
      {"", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(ed::editor_arguments(c.command), c.arguments) << c.command;
  EXPECT_EQ(ed::editor_argv("code", "/tmp/.tmpAbC123"), (V{"code", "-w", "-n", "/tmp/.tmpAbC123"}));
  // Values that are not a program as a whole run as git runs them, through the shell.
  EXPECT_EQ(ed::editor_argv("my editor", "/t/f"), (V{"/bin/sh", "-c", "my editor \"$@\"", "my editor", "/t/f"}));
  EXPECT_EQ(ed::editor_argv("code --wait", "/t/f"),
            (V{"/bin/sh", "-c", "code --wait \"$@\"", "code --wait", "/t/f"}));
  EXPECT_EQ(ed::editor_argv("vim -u NONE", "/t/f"),
            (V{"/bin/sh", "-c", "vim -u NONE \"$@\"", "vim -u NONE", "/t/f"}));
}

TEST_F(EditorFixture, CommandChoiceTable) {
  fs::path both = root_ / "both";
  fs::path nano_only = root_ / "nano_only";
  fs::path plain = root_ / "plain";
  for (const auto& dir : {both, nano_only, plain}) fs::create_directory(dir);
  write_script(both / "vim", "");
  write_script(both / "nano", "");
  write_script(nano_only / "nano", "");
  write_script(plain / "vim", "", /*executable=*/false);
  fs::create_directory(plain / "emacs");  // a directory is no editor

  struct Case {
    ed::EditorEnvironment environment;
    std::optional<std::string> command;
  };
  // VISUAL comes before EDITOR, and either is taken as it stands without looking for it in PATH.
  // In the search, vim comes before nano. The "::" row passes over empty PATH entries, a vim that
  // is not executable and a directory named emacs before it finds nano.
  const Case cases[] = {
      {{"visual-ed", "editor-ed", both.string()}, "visual-ed"},
      {{std::nullopt, "editor-ed", both.string()}, "editor-ed"},
      {{std::nullopt, "code --wait", both.string()}, "code --wait"},
      {{std::nullopt, std::nullopt, both.string()}, "vim"},
      {{std::nullopt, std::nullopt, "::" + plain.string() + ":" + nano_only.string()}, "nano"},
      {{std::nullopt, std::nullopt, plain.string()}, std::nullopt},
      {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ed::editor_command(c.environment), c.command) << c.environment.path.value_or("-");
  }
}

TEST_F(EditorFixture, ScriptedEditorChangesTheTextAndItsStatusIsIgnored) {
  fs::path script = root_ / "edit.sh";
  // The script exits with 3 after writing, yet the changed text is still returned.
  write_script(script, "printf 'changed\\n' > \"$1\"\nexit 3\n");
  auto result = ed::edit_with(script.string(), "original");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "changed\n");
  EXPECT_EQ(temp_entries(), 0u);
}

TEST_F(EditorFixture, EditorSeesItsArgumentsAndAnOwnerOnlyFileWithTheText) {
  // Named "vim" so that it gets vim's arguments.
  fs::path dir = root_ / "bin";
  fs::create_directory(dir);
  fs::path script = dir / "vim";
  fs::path record = root_ / "record";
  // Writes one argument per line, then the file's mode, then its content. The file is $3 because
  // vim's two flags come first.
  write_script(script, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                           "'\nstat -c %a \"$3\" >> '" + record.string() + "'\ncat \"$3\" >> '" + record.string() +
                           "'\n");
  auto result = ed::edit_with(script.string(), "text \xE2\x9C\x93");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "text \xE2\x9C\x93");

  std::istringstream lines(read_file(record));
  std::string flag1, flag2, file, mode, content;
  std::getline(lines, flag1);
  std::getline(lines, flag2);
  std::getline(lines, file);
  std::getline(lines, mode);
  std::getline(lines, content);
  EXPECT_EQ(flag1, "-f");
  EXPECT_EQ(flag2, "-o");
  EXPECT_EQ(fs::path(file).parent_path(), root_ / "tmp");
  std::string name = fs::path(file).filename().string();
  // ".tmp" and six random letters or digits make ten characters; the check also guards the substr
  // and iterator arithmetic below.
  ASSERT_EQ(name.size(), 10u);
  EXPECT_EQ(name.substr(0, 4), ".tmp");
  EXPECT_TRUE(std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
  EXPECT_EQ(mode, "600");
  EXPECT_EQ(content, "text \xE2\x9C\x93");
  // The file is already gone when edit_with returns.
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(EditorFixture, CommandIsNeverGivenToAShell) {
  // A program whose path holds blanks and shell syntax runs as that one program.
  fs::path dir = root_ / "odd dir;touch INJECTED";
  fs::create_directory(dir);
  fs::path script = dir / "my editor $(touch INJECTED2)";
  write_script(script, "printf 'ok' > \"$1\"\n");
  // The whole value names an existing program, so it is run directly. Had a shell read it, the
  // touch commands in the path would have left files in the working directory, which is where the
  // relative names below look.
  auto result = ed::edit_with(script.string(), "x");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "ok");
  EXPECT_FALSE(fs::exists("INJECTED"));
  EXPECT_FALSE(fs::exists("INJECTED2"));
}

TEST_F(EditorFixture, EditorCommandWithArgumentsRunsThroughTheShell) {
  // "code --wait" and "vim -u NONE" are what users of every other tool write.
  fs::path script = root_ / "ed";
  // Writes only if "-u" and "NONE" arrive as two separate words, which puts the file at $3.
  write_script(script, "[ \"$1 $2\" = '-u NONE' ] && printf 'edited' > \"$3\"\n");
  auto result = ed::edit_with(script.string() + " -u NONE", "x");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "edited");

  // The file name reaches the command as "$@", never as shell text.
  fs::path quoting = root_ / "q";
  // Stores the argument count, which is 2 for the flag and the file; a file name split by the
  // shell would raise it.
  write_script(quoting, "printf '%s' \"$#\" > \"$2\"\n");
  result = ed::edit_with(quoting.string() + " --flag", "x");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "2");
}

TEST_F(EditorFixture, EditorThatDoesNotStart) {
  auto result = ed::edit_with("no-such-editor-kavro --wait", "keep me");
  ASSERT_FALSE(result.has_value());
  // Here the shell itself starts and reports the missing command with status 127. That status
  // counts as a failed start, unlike the ignored exit status 3 above.
  EXPECT_EQ(result.error(),
            "Could not start editor `no-such-editor-kavro --wait`: command not found (exit status 127)");
  EXPECT_EQ(temp_entries(), 0u);

  result = ed::edit_with("no-such-editor-kavro", "keep me");
  ASSERT_FALSE(result.has_value());
  // A single word is run without a shell, so the system's own error is reported.
  EXPECT_EQ(result.error(), "Could not start editor `no-such-editor-kavro`: No such file or directory (os error 2)");
  EXPECT_EQ(temp_entries(), 0u);

  fs::path not_executable = root_ / "ed";
  write_script(not_executable, "", /*executable=*/false);
  result = ed::edit_with(not_executable.string(), "keep me");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Could not start editor `" + not_executable.string() +
                                "`: Permission denied (os error 13)");
  EXPECT_EQ(temp_entries(), 0u);
}

TEST_F(EditorFixture, UnreadableResultKeepsTheEditedFile) {
  fs::path script = root_ / "edit.sh";
  // Octal 351 is the byte E9, which in UTF-8 opens a three-byte character that never follows.
  write_script(script, "printf 'caf\\351' > \"$1\"\n");  // Latin-1, not UTF-8
  auto result = ed::edit_with(script.string(), "cafe");
  ASSERT_FALSE(result.has_value());
  // Must hold before the next line dereferences the iterator, which is valid only if an entry
  // exists.
  ASSERT_EQ(temp_entries(), 1u);
  fs::path kept = fs::directory_iterator(root_ / "tmp")->path();
  EXPECT_EQ(result.error(), "Could not read editor result: stream did not contain valid UTF-8 (the edited text is kept in " +
                                kept.string() + ")");
  // The user's bytes are kept exactly as the editor wrote them.
  EXPECT_EQ(read_file(kept), "caf\xE9");
}

TEST_F(EditorFixture, EditorThatRemovesTheFile) {
  fs::path script = root_ / "edit.sh";
  write_script(script, "rm -f \"$1\"\n");
  auto result = ed::edit_with(script.string(), "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Could not read editor result: No such file or directory (os error 2)");
}

TEST_F(EditorFixture, FindEditorPrefersVisualOverEditor) {
  fs::path visual = root_ / "visual.sh";
  fs::path editor = root_ / "editor.sh";
  write_script(visual, "printf 'from visual' > \"$1\"\n");
  write_script(editor, "printf 'from editor' > \"$1\"\n");
  setenv("VISUAL", visual.c_str(), 1);
  setenv("EDITOR", editor.c_str(), 1);
  EXPECT_EQ(ed::find_editor("x").value_or("failed"), "from visual");
  // With VISUAL gone, the same call falls through to EDITOR.
  unsetenv("VISUAL");
  EXPECT_EQ(ed::find_editor("x").value_or("failed"), "from editor");
}

TEST_F(EditorFixture, NoEditorAnywhere) {
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  // This directory is never created, so the PATH search finds nothing.
  setenv("PATH", (root_ / "empty").c_str(), 1);
  auto result = ed::find_editor("x");
  // Restored before the assertions, since a failing ASSERT leaves the test at once and later tests
  // would run without a usable PATH.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Unable to find a viable editor on this system. Please consider setting your $EDITOR variable");
}

TEST_F(EditorFixture, UnwritableTemporaryDirectory) {
  setenv("TMPDIR", (root_ / "missing").c_str(), 1);
  auto result = ed::edit_with("true", "x");
  ASSERT_FALSE(result.has_value());
  // Only the start is compared, as the rest depends on the system's error text. The file is
  // created before the editor is started, so the choice of "true" does not matter.
  EXPECT_EQ(result.error().rfind("Could not create editor file: ", 0), 0u) << result.error();
}

TEST_F(EditorFixture, EnvironmentValuesThatAreNotUtf8AreReadLossily) {
  setenv("VISUAL", "vi\xFFm \xE2\x82 \xF0\x9F\x98\x80", 1);
  // Each broken sequence becomes one U+FFFD: the lone FF gives one, and the cut-off E2 82 gives
  // one rather than two. The complete four-byte character is left alone.
  EXPECT_EQ(ed::current_environment().visual, "vi\xEF\xBF\xBDm \xEF\xBF\xBD \xF0\x9F\x98\x80");
}
