/*
 * Runs open_url with small shell scripts standing in for the browser opener. A program that cannot
 * start gives an error at once; otherwise the returned Opener is waited on, and the files its
 * script left in the temporary directory are read afterwards.
 */
#include "platform/browser.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace kavro::platform::browser {
namespace {

namespace fs = std::filesystem;

class OpenUrl : public ::testing::Test {
 protected:
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string read(const std::string& name) { return kavro::testing::read_file(dir / name); }
  process::ExitStatus wait(Opener& opener) {
    runtime::Runtime rt = runtime::Runtime::current_thread();
    return runtime::block_on(rt, opener.wait_exit());
  }

  kavro::testing::TempDir temp{"browser"};
  // Initialised from temp, so it must stay declared after it.
  const fs::path dir = temp.path();
};

TEST_F(OpenUrl, OpenerThatCannotStartFails) {
  auto missing = open_url("https://example.com", (dir / "no-such-opener").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto not_on_path = open_url("https://example.com", "kavro-no-such-opener-anywhere");
  EXPECT_FALSE(not_on_path);
}

TEST_F(OpenUrl, UrlIsOneArgumentAndNeverAShellWord) {
  // Full of shell syntax on purpose: if a shell expanded it, touch would create the file checked
  // for below.
  const std::string url = "http://localhost:1/x?a=1&b=$(touch " + (dir / "pwned").string() + ");c='d' e";
  // The script writes next to itself: the argument count and first argument to args, and stdin
  // only if its input is a terminal.
  const fs::path opener = script("opener", "printf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/args\"\n"
                                           "[ -t 0 ] && echo tty > \"$(dirname \"$0\")/stdin\"\n"
                                           "ps -o sid= -p $$ | tr -d ' ' > \"$(dirname \"$0\")/sid\"\n"
                                           "echo noise; echo more noise >&2; exit 0");
  auto started = open_url(url, opener.string());
  ASSERT_TRUE(started) << started.error();
  const process::ExitStatus status = wait(*started);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(read("args"), "1|" + url);
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists(dir / "stdin"));
  // Its own session: Ctrl-C at a later prompt does not reach a browser it started.
  EXPECT_EQ(read("sid"), std::to_string(started->pid()) + "\n");
}

TEST_F(OpenUrl, ExitStatusTellsWhetherTheBrowserOpened) {
  auto failing = open_url("https://example.com", script("failing", "exit 3").string());
  ASSERT_TRUE(failing);
  EXPECT_EQ(wait(*failing).code, 3);
  auto killed = open_url("https://example.com", script("killed", "kill -TERM $$").string());
  ASSERT_TRUE(killed);
  // Death by a signal is reported in its own field, apart from the exit code.
  EXPECT_EQ(wait(*killed).signal, SIGTERM);
}

}  // namespace
}  // namespace kavro::platform::browser
