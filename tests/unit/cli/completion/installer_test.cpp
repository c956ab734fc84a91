/*
 * Exercises the installer that hooks kavro completion into Bash, Zsh or Fish, from reading the
 * environment to writing the file. detect turns environment values into a plan naming the shell,
 * its executable and the target; plan_startup_file and plan_block judge what the target already
 * holds; confirm asks; apply_block writes; and run joins these steps and returns the exit code.
 * Bash and Zsh targets are startup files shared with the user's own lines, so the block is
 * appended there, while the Fish target is a standalone file that holds the block alone. The tests
 * use real files in temporary directories and a scripted console.
 */
#include "cli/completion/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace install = kavro::cli::completion::install;
namespace state = install::state;
namespace fs = std::filesystem;
using install::InstallShell;
using kavro::testing::read_file;
using kavro::testing::write_file;

namespace {

// Scripted answers and everything written, in order.
struct FakeConsole {
  std::deque<std::optional<std::string>> answers;
  std::string out;
  // When set, each write fails with this text and nothing is added to out.
  std::optional<std::string> write_fails_with;
  // Both callbacks hold this, so a copied FakeConsole would still write to and read from the
  // original. Keep it as a local and pass it by reference.
  install::Console console{
      [this](std::string_view text) -> std::expected<void, std::string> {
        if (write_fails_with) return std::unexpected(*write_fails_with);
        out += text;
        return {};
      },
      [this]() -> std::expected<std::optional<std::string>, std::string> {
        // A used-up script reads as end of input, just like a scripted std::nullopt, so a test
        // with too few answers ends instead of looping.
        if (answers.empty()) return std::optional<std::string>();
        auto next = answers.front();
        answers.pop_front();
        return next;
      }};
};

// Turns the variant into text so that tables can compare it in one go. Refused is taken as the
// last possibility: with another alternative added to TargetState, std::get would throw here.
std::string state_name(const install::TargetState& s) {
  if (std::holds_alternative<state::Add>(s)) return "add";
  if (std::holds_alternative<state::Present>(s)) return "present";
  if (std::holds_alternative<state::Replace>(s)) return "replace";
  return "refused: " + std::get<state::Refused>(s).message;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits and keeps permissions with setuid, setgid and sticky, so a
  // regular file of mode 0100640 gives 0640.
  return st.st_mode & 07777;
}

TEST(Installer, BlocksHaveTheirFixedSizesAndMarkers) {
  // Byte counts pin the block text. Changing that text has effects on disk: a standalone file
  // holding the former block is then planned as a replacement, while a startup file with a
  // complete block is left as it is.
  const std::vector<std::pair<InstallShell, std::size_t>> sizes = {
      {InstallShell::Bash, 219}, {InstallShell::Zsh, 284}, {InstallShell::Fish, 164}};
  for (const auto& [shell, size] : sizes) {
    const std::string_view block = install::managed_block(shell);
    EXPECT_EQ(block.size(), size) << install::shell_info(shell).command;
    EXPECT_TRUE(block.starts_with(std::string(install::kStartMarker) + "\n"));
    EXPECT_TRUE(block.ends_with(std::string(install::kEndMarker) + "\n"));
    EXPECT_NE(block.find(std::string("kavro completion ") + std::string(install::shell_info(shell).command)),
              std::string_view::npos);
  }
}

TEST(Installer, ShellNameFromShellOrComspec) {
  // The name is the last path component, split at either kind of slash, after trimming, without
  // leading dashes or .exe, in lower case. So "-bash" gives bash and "BASH.EXE" gives bash. A
  // trailing slash is ignored, which makes "/usr/local/bin/" give bin. Dashes alone leave an empty
  // name, whereas blank input or a bare "/" gives no name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/usr/bin/zsh", "zsh"},
      {"  /bin/bash\n", "bash"},
      {"-bash", "bash"},
      {"/opt/fish/bin/FISH.EXE", "fish"},
      {"C:\\Program Files\\Git\\usr\\bin\\BASH.EXE", "bash"},
      {"C:\\Windows\\system32\\cmd.exe", "cmd"},
      {"/usr/local/bin/", "bin"},
      {"---", ""},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(install::shell_name(value), expected) << value;
}

// Besides a complete block, a hook line typed by hand counts as present, if it is for the same
// shell and in a form known for it. Indentation and a trailing carriage return are tolerated; a
// commented line or a redirect to a file is no hook. "source <(...)" counts for Zsh but not for
// Bash. One marker without the other is refused, since the extent of the block is then unknown.
TEST(Installer, StartupFilePlanFindsBlocksAndHookLines) {
  const std::string block(install::managed_block(InstallShell::Bash));
  struct Case {
    // Raw bytes, not checked text: the last row has invalid UTF-8 around and inside the block and
    // is still planned.
    std::string bytes;
    InstallShell shell;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", InstallShell::Bash, "add"},
      {"alias ll='ls -l'\n", InstallShell::Bash, "add"},
      {block, InstallShell::Bash, "present"},
      // A managed block of any version, here another shell's, is left as it stands.
      {std::string(install::managed_block(InstallShell::Zsh)), InstallShell::Bash, "present"},
      {"x\n# >>> kavro auto-completion >>>\n", InstallShell::Bash,
       "refused: the shell startup file contains an incomplete kavro managed block; repair or remove that block and "
       "try again."},
      {"# <<< kavro auto-completion <<<", InstallShell::Zsh,
       "refused: the shell startup file contains an incomplete kavro managed block; repair or remove that block and "
       "try again."},
      {"  eval \"$(kavro completion bash)\"\r\n", InstallShell::Bash, "present"},
      {"# eval \"$(kavro completion zsh)\"\n", InstallShell::Zsh, "add"},
      {"source <(kavro completion bash)\n", InstallShell::Bash, "add"},
      {"source <(kavro completion zsh)\n", InstallShell::Zsh, "present"},
      {"eval \"$(kavro completion zsh)\"\n", InstallShell::Bash, "add"},
      {"kavro completion bash > /tmp/x\n", InstallShell::Bash, "add"},
      {"bad \xff bytes\n# >>> kavro auto-completion >>>\n\xfe\n# <<< kavro auto-completion <<<\n", InstallShell::Bash,
       "present"},
  };
  for (const auto& c : cases) EXPECT_EQ(state_name(install::plan_startup_file(c.bytes, c.shell)), c.expected) << c.bytes;
}

TEST(Installer, StandaloneFilePlan) {
  kavro::testing::TempDir dir{"install"};
  const fs::path file = dir / "kavro.fish";
  const install::InstallTarget target{file, true};
  const std::string block(install::managed_block(InstallShell::Fish));
  // Has both markers but another body, so it is recognised as kavro's own file and may be
  // replaced.
  const std::string older = std::string(install::kStartMarker) + "\nkavro completion fish | source\n" +
                            std::string(install::kEndMarker) + "\n";
  const std::string where = file.string();
  // A standalone file has to equal the block byte for byte to count as present; one extra newline
  // already means replace. Content without markers belongs to someone else and is refused.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "add"},
      {block, "present"},
      {older, "replace"},
      {block + "\n", "replace"},
      {std::string(install::kStartMarker) + "\n",
       "refused: " + where + " contains an incomplete kavro managed block; repair or remove that block and try again."},
      {"complete -c kavro -f\n", "refused: " + where + " already exists and is not managed by kavro; it was left unchanged."},
  };
  for (const auto& [content, expected] : cases) {
    // Each row starts from a missing file, so the std::nullopt row really sees none.
    fs::remove(file);
    if (content) write_file(file, *content);
    EXPECT_EQ(state_name(install::plan_block(target, InstallShell::Fish)), expected) << content.value_or("(missing)");
  }
  fs::remove(file);
  // A directory of that name exists but cannot be read as a file. This must end in a refusal, not
  // be taken for a missing file that can be added.
  fs::create_directory(file);
  EXPECT_EQ(state_name(install::plan_block(target, InstallShell::Fish)),
            "refused: could not read " + where + ": Is a directory (os error 21)");
}

class InstallerDetect : public ::testing::Test {
 protected:
  // Builds a bin directory with stand-alone stubs for kavro and the three shells, and a second
  // directory holding bash without kavro, to tell the two lookup failures apart. The home
  // directory is only named, not created: detect works on paths, and tests that write there create
  // it themselves.
  void SetUp() override {
    fs::create_directories(bin_);
    for (const char* name : {"kavro", "bash", "zsh", "fish"}) {
      write_file(bin_ / name, "#!/bin/sh\n");
      fs::permissions(bin_ / name, fs::perms::owner_all);
    }
    fs::create_directories(dir_ / "shells");
    fs::copy_file(bin_ / "bash", dir_ / "shells" / "bash");
    env_.home = dir_ / "home";
    env_.path = bin_.string();
    env_.shell = "bash";
  }
  // Success becomes "ok", so a row that unexpectedly passes shows up as a plain string mismatch.
  std::string error_of(const install::InstallEnv& env) {
    auto plan = install::detect(env, "linux");
    return plan ? "ok" : plan.error();
  }
  kavro::testing::TempDir dir_{"install"};
  // Initialised from dir_, so it must stay declared after it.
  fs::path bin_ = dir_ / "bin";
  install::InstallEnv env_;
};

TEST_F(InstallerDetect, RefusalsInTheirOrder) {
  // Works on a copy of env_, so each row departs from the working environment only by its own
  // change.
  const auto with = [&](auto change) {
    install::InstallEnv env = env_;
    change(env);
    return env;
  };
  const std::string supported = "Supported shells: Bash, Zsh, and Fish.";
  struct Case {
    install::InstallEnv env;
    std::string expected;
  };
  // Where two things are wrong, the order of the checks shows: the directory "empty" offers
  // neither bash nor kavro, and the message is about Bash. An empty HOME or a relative one counts
  // as undetermined. ZDOTDIR set to an empty string is refused as relative, not treated as unset.
  const std::vector<Case> cases = {
      {with([](auto& e) { e.shell.reset(); }), "the current shell could not be detected. " + supported},
      {with([](auto& e) { e.shell = "  "; }), "the current shell could not be detected. " + supported},
      {with([](auto& e) { e.shell = "C:\\Windows\\system32\\cmd.exe"; }), "shell `cmd` is not supported. " + supported},
      {with([](auto& e) { e.shell = "/usr/bin/tcsh"; }), "shell `tcsh` is not supported. " + supported},
      {with([&](auto& e) { e.path = (dir_ / "empty").string(); }),
       "Bash was selected by SHELL, but its executable is unavailable. Install Bash or correct SHELL and try again."},
      {with([&](auto& e) { e.path.reset(); }),
       "Bash was selected by SHELL, but its executable is unavailable. Install Bash or correct SHELL and try again."},
      {with([&](auto& e) { e.path = (dir_ / "shells").string(); }),
       "kavro is not available on PATH. Install it or add its bin directory to PATH before enabling completion."},
      {with([](auto& e) { e.home.reset(); }), "the home directory could not be determined; set HOME and try again."},
      {with([](auto& e) { e.home = ""; }), "the home directory could not be determined; set HOME and try again."},
      {with([](auto& e) { e.home = "rel/home"; }), "the home directory could not be determined; set HOME and try again."},
      {with([](auto& e) { e.shell = "zsh", e.zdotdir = ""; }),
       "ZDOTDIR is relative, so its startup file cannot be updated safely. Use an absolute ZDOTDIR and try again."},
      {with([](auto& e) { e.shell = "zsh", e.zdotdir = "dots"; }),
       "ZDOTDIR is relative, so its startup file cannot be updated safely. Use an absolute ZDOTDIR and try again."},
      {with([](auto& e) { e.shell = "zsh", e.home.reset(); }),
       "the home directory could not be determined; set HOME and try again."},
      {with([](auto& e) { e.shell = "fish", e.home.reset(), e.xdg_config_home = "conf"; }),
       "the Fish configuration directory could not be determined; set HOME or an absolute XDG_CONFIG_HOME and try "
       "again."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(error_of(cases[i].env), cases[i].expected) << "case " << i;
  }
}

TEST_F(InstallerDetect, ShellExecutableAndTargets) {
  const fs::path home = dir_ / "home";
  struct Case {
    std::string shell;
    std::optional<fs::path> zdotdir, xdg;
    fs::path executable, target;
    bool standalone;
  };
  // A relative XDG_CONFIG_HOME is passed over in favour of .config under the home directory,
  // unlike a relative ZDOTDIR, which is refused. Only the Fish rows are standalone.
  const std::vector<Case> cases = {
      // An absolute SHELL naming an existing file is the shell itself.
      {(bin_ / "bash").string(), {}, {}, bin_ / "bash", home / ".bashrc", false},
      // Otherwise the program name is looked up on PATH.
      {"/nowhere/bash", {}, {}, bin_ / "bash", home / ".bashrc", false},
      {"-zsh", {}, {}, bin_ / "zsh", home / ".zshrc", false},
      {"zsh", dir_ / "dots", {}, bin_ / "zsh", dir_ / "dots" / ".zshrc", false},
      {"fish", {}, dir_ / "xdg", bin_ / "fish", dir_ / "xdg" / "fish" / "completions" / "kavro.fish", true},
      {"fish", {}, fs::path("relative"), bin_ / "fish", home / ".config" / "fish" / "completions" / "kavro.fish",
       true},
  };
  for (const auto& c : cases) {
    install::InstallEnv env = env_;
    env.shell = c.shell;
    env.zdotdir = c.zdotdir;
    env.xdg_config_home = c.xdg;
    auto plan = install::detect(env, "linux");
    ASSERT_TRUE(plan) << c.shell << ": " << plan.error();
    EXPECT_EQ(plan->shell_executable, c.executable) << c.shell;
    EXPECT_EQ(plan->kavro, bin_ / "kavro");
    ASSERT_EQ(plan->targets.size(), 1u);
    EXPECT_EQ(plan->targets[0].path, c.target) << c.shell;
    EXPECT_EQ(plan->targets[0].standalone, c.standalone) << c.shell;
  }
  // Found on PATH only as an executable regular file.
  fs::permissions(bin_ / "zsh", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(dir_ / "bin2");
  fs::create_directory(dir_ / "bin2" / "zsh");
  // The search passes over a directory named zsh in bin2 and then a zsh without execute permission
  // in bin, and so finds nothing. This comes after the table because the Zsh rows above need that
  // stub to be executable.
  EXPECT_FALSE(install::find_on_path("zsh", (dir_ / "bin2").string() + ":" + bin_.string()));
}

TEST(Installer, ConfirmAnswers) {
  struct Case {
    std::vector<std::optional<std::string>> answers;
    std::string result;
    std::string printed;
  };
  const std::string ask = "Continue? [y/N] ";
  const std::string again = "Please answer yes or no.\n";
  // Case and surrounding blanks, a carriage return included, do not matter. An empty line and end
  // of input both mean no, and other text asks again: "maybe" alone prints the question twice, the
  // second read finding the end of input. Invalid UTF-8 is an error and not a no.
  const std::vector<Case> cases = {
      {{"y"}, "yes", ask},
      {{" YES \r"}, "yes", ask},
      {{"n"}, "no", ask},
      {{"No"}, "no", ask},
      {{""}, "no", ask},
      {{std::nullopt}, "no", ask},
      {{"maybe", "sure", "y"}, "yes", ask + again + ask + again + ask},
      {{"maybe"}, "no", ask + again + ask},
      {{"y\xff"}, "error: could not read confirmation: stream did not contain valid UTF-8", ask},
  };
  for (const auto& c : cases) {
    FakeConsole fake;
    fake.answers.assign(c.answers.begin(), c.answers.end());
    auto answer = install::confirm(fake.console);
    EXPECT_EQ(answer ? (*answer ? "yes" : "no") : "error: " + answer.error(), c.result);
    EXPECT_EQ(fake.out, c.printed);
  }
  // The question cannot be written, so confirm fails before it reads an answer.
  FakeConsole broken;
  broken.write_fails_with = "Broken pipe (os error 32)";
  EXPECT_EQ(install::confirm(broken.console).error(), "could not write prompt: Broken pipe (os error 32)");
}

class InstallerApply : public ::testing::Test {
 protected:
  // Builds the plan by hand, bypassing detect. The executable paths stay empty, as apply_block
  // needs only the shell and the targets.
  install::InstallPlan plan_for(InstallShell shell, const fs::path& file, bool standalone) {
    install::InstallPlan plan;
    plan.platform = "linux";
    plan.shell = shell;
    plan.targets.push_back({file, standalone});
    return plan;
  }
  kavro::testing::TempDir dir_{"install"};
};

TEST_F(InstallerApply, StartupFileGetsTheBlockAfterOneEmptyLine) {
  const std::string block(install::managed_block(InstallShell::Bash));
  const fs::path rc = dir_ / ".bashrc";
  // A last line without a newline is ended first, then one empty line separates it from the block:
  // "export A=1" becomes "export A=1\n\n" plus the block. Empty lines already there are not
  // counted, so "export A=1\n\n" gains one more. A missing or empty file gets the block alone.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, block},
      {"", block},
      {"export A=1", "export A=1\n\n" + block},
      {"export A=1\n", "export A=1\n\n" + block},
      {"export A=1\n\n", "export A=1\n\n\n" + block},
  };
  for (const auto& [before, after] : cases) {
    fs::remove(rc);
    if (before) write_file(rc, *before);
    auto changed = install::apply_block(plan_for(InstallShell::Bash, rc, false));
    ASSERT_TRUE(changed) << changed.error();
    // True means that the file was written; false, as in the second run, that nothing had to be
    // done.
    EXPECT_TRUE(*changed);
    EXPECT_EQ(read_file(rc), after);
    // Applying again finds the block and writes nothing.
    auto again = install::apply_block(plan_for(InstallShell::Bash, rc, false));
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(read_file(rc), after);
  }
  EXPECT_EQ(kavro::testing::dir_names(dir_.path()), std::vector<std::string>{".bashrc"}) << "no temporary file left";
}

TEST_F(InstallerApply, ReplacementKeepsModeAndLinks) {
  const fs::path real = dir_ / "dotfiles" / "zshrc";
  fs::create_directory(dir_ / "dotfiles");
  write_file(real, "setopt autocd\n");
  ::chmod(real.c_str(), 0640);
  // The startup file is a link into a directory of dotfiles. Putting a new file in place of the
  // link would cut that tie and leave the real file without the block, so the write has to go to
  // the link's target.
  const fs::path rc = dir_ / ".zshrc";
  fs::create_symlink(real, rc);

  auto changed = install::apply_block(plan_for(InstallShell::Zsh, rc, false));
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(fs::is_symlink(rc));
  EXPECT_EQ(read_file(real), "setopt autocd\n\n" + std::string(install::managed_block(InstallShell::Zsh)));
  EXPECT_EQ(mode_of(real), 0640u);

  const fs::path fresh = dir_ / "new" / ".zshrc";
  fs::create_directory(dir_ / "new");
  // The umask belongs to the whole process. It is fixed for this one call and restored before the
  // assertions, since a failing ASSERT would return early and leave it changed for later tests.
  const mode_t mask = ::umask(022);
  auto created = install::apply_block(plan_for(InstallShell::Zsh, fresh, false));
  ::umask(mask);
  ASSERT_TRUE(created) << created.error();
  // A new file takes ordinary permissions: 0666 under a umask of 022 leaves 0644.
  EXPECT_EQ(mode_of(fresh), 0644u);
}

TEST_F(InstallerApply, StandaloneFileIsCreatedReplacedOrRefused) {
  const fs::path file = dir_ / "config" / "fish" / "completions" / "kavro.fish";
  const std::string block(install::managed_block(InstallShell::Fish));
  // None of the three parent directories exists yet, so apply_block has to create them for a
  // standalone file.
  auto created = install::apply_block(plan_for(InstallShell::Fish, file, true));
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(*created);
  EXPECT_EQ(read_file(file), block);

  const std::string older =
      std::string(install::kStartMarker) + "\nold\n" + std::string(install::kEndMarker) + "\n";
  write_file(file, older);
  auto replaced = install::apply_block(plan_for(InstallShell::Fish, file, true));
  ASSERT_TRUE(replaced) << replaced.error();
  // The old content is gone entirely; nothing is appended as it would be in a startup file.
  EXPECT_EQ(read_file(file), block);

  write_file(file, "complete -c kavro\n");
  auto refused = install::apply_block(plan_for(InstallShell::Fish, file, true));
  EXPECT_EQ(refused.error(), file.string() + " already exists and is not managed by kavro; it was left unchanged.");
  EXPECT_EQ(read_file(file), "complete -c kavro\n");
}

TEST_F(InstallerApply, ReadOnlyStartupFileIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  const fs::path rc = dir_ / ".bashrc";
  write_file(rc, "keep me\n");
  ::chmod(rc.c_str(), 0444);
  // The directory is still writable, so swapping in a new file would succeed despite mode 0444.
  // The write permission of the file itself has to be respected, and the attempt ends with an open
  // error.
  auto result = install::apply_block(plan_for(InstallShell::Bash, rc, false));
  EXPECT_EQ(result.error(), "could not open " + rc.string() + ": Permission denied (os error 13)");
  EXPECT_EQ(read_file(rc), "keep me\n");
}

// Reuses the stub directory and env_ of InstallerDetect to drive the whole flow.
class InstallerRun : public InstallerDetect {
 protected:
  int run(FakeConsole& fake) {
    return install::run(env_, "linux", fake.console, [this](std::string_view text) { err_ += text; });
  }
  // Collects error output over all runs of a test, so it must be cleared before a second failure
  // is compared.
  std::string err_;
};

TEST_F(InstallerRun, AcceptThenRunAgain) {
  env_.shell = (bin_ / "bash").string();
  fs::create_directory(dir_ / "home");
  const fs::path rc = dir_ / "home" / ".bashrc";
  FakeConsole first;
  first.answers = {"y"};
  EXPECT_EQ(run(first), 0);
  // The console does not echo the answer, so the success message follows the question directly on
  // the same line.
  EXPECT_EQ(first.out, "Detected Bash on Linux.\nShell: " + (bin_ / "bash").string() + "\nkavro: " +
                           (bin_ / "kavro").string() + "\nThis will add Bash autocompletion for kavro to:\n  " +
                           rc.string() +
                           "\nContinue? [y/N] Enabled Bash autocompletion for kavro.\nOpen a new Bash shell to "
                           "activate it.\n");
  EXPECT_EQ(read_file(rc), install::managed_block(InstallShell::Bash));

  // No answer is scripted and no question appears: with the block in place, run reports that and
  // ends with 0.
  FakeConsole second;
  EXPECT_EQ(run(second), 0);
  EXPECT_EQ(second.out, "kavro autocompletion is already enabled for Bash in:\n  " + rc.string() + "\n");
  EXPECT_EQ(err_, "");
}

TEST_F(InstallerRun, ReplaceIsAnnouncedAndDeclineChangesNothing) {
  env_.shell = "fish";
  env_.xdg_config_home = dir_ / "xdg";
  const fs::path file = dir_ / "xdg" / "fish" / "completions" / "kavro.fish";
  fs::create_directories(file.parent_path());
  const std::string older = std::string(install::kStartMarker) + "\n" + std::string(install::kEndMarker) + "\n";
  write_file(file, older);
  FakeConsole fake;
  // "maybe" is asked again and the empty line declines. Declining is a normal end with exit code
  // 0.
  fake.answers = {"maybe", ""};
  EXPECT_EQ(run(fake), 0);
  EXPECT_TRUE(fake.out.ends_with("  " + file.string() +
                                 "\nThe existing kavro managed block will be updated.\nContinue? [y/N] Please answer "
                                 "yes or no.\nContinue? [y/N] No changes made.\n"))
      << fake.out;
  EXPECT_EQ(read_file(file), older);
}

TEST_F(InstallerRun, FailuresEndWithOneLineOnStandardError) {
  env_.shell = "ksh";
  FakeConsole unsupported;
  // Detection fails before anything is printed, so standard output stays empty and the reason goes
  // to the error callback.
  EXPECT_EQ(run(unsupported), 1);
  EXPECT_EQ(unsupported.out, "");
  EXPECT_EQ(err_, "Could not enable kavro autocompletion: shell `ksh` is not supported. Supported shells: Bash, Zsh, "
                  "and Fish.\n");

  err_.clear();
  env_.shell = "bash";
  fs::create_directory(dir_ / "home");
  FakeConsole broken;
  broken.write_fails_with = "No space left on device (os error 28)";
  EXPECT_EQ(run(broken), 1);
  // The message speaks of output, not of the prompt as in confirm, because the description of the
  // change is written first and already fails. Nothing has touched the startup file by then.
  EXPECT_EQ(err_, "Could not enable kavro autocompletion: could not write output: No space left on device (os error "
                  "28)\n");
  EXPECT_FALSE(fs::exists(dir_ / "home" / ".bashrc"));
}

}  // namespace
