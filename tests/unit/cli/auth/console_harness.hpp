#pragma once
// Standard input and output of the test process swapped for pipes and files while a
// sign-in runs in it, and a fresh configuration home.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/env_snapshot.hpp"

namespace kavro::test {

// Standard input reads `text` and then ends; or, with `keep_open`, what is fed later.
class StdinFeed {
 public:
  explicit StdinFeed(const std::string& text, bool keep_open = false) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    write_fd_ = fds[1];
    feed(text);
    if (!keep_open) close();
  }
  ~StdinFeed() {
    close();
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  StdinFeed(const StdinFeed&) = delete;
  StdinFeed& operator=(const StdinFeed&) = delete;

  void feed(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(write_fd_, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("write to stdin pipe");
      done += static_cast<std::size_t>(n);
    }
  }
  void close() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }

 private:
  int saved_ = -1;
  int write_fd_ = -1;
};

// Standard output collected through a pipe by a reader thread; `on_output` sees the
// whole text so far after each read (it may feed standard input).
class StdoutCapture {
 public:
  explicit StdoutCapture(std::function<void(const std::string&)> on_output = {}) : on_output_(std::move(on_output)) {
    std::fflush(stdout);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    read_fd_ = fds[0];
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        std::string snapshot;
        {
          std::lock_guard lock(mutex_);
          text_.append(buffer, static_cast<std::size_t>(n));
          snapshot = text_;
        }
        if (on_output_) on_output_(snapshot);
      }
    });
  }
  ~StdoutCapture() { finish(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Restores standard output and returns everything written meanwhile.
  std::string finish() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
      reader_.join();
      ::close(read_fd_);
    }
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::function<void(const std::string&)> on_output_;
  int saved_ = -1;
  int read_fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A snapshot whose configuration lives under `home`/.config.
inline common::EnvSnapshot env_in(const std::filesystem::path& home, std::optional<std::string> api_root = {}) {
  common::EnvSnapshot env;
  env.home = home;
  env.xdg_config_home = home / ".config";
  env.kavro_api_root = std::move(api_root);
  return env;
}

inline std::filesystem::path config_in(const std::filesystem::path& home) {
  return home / ".config" / "kavro" / "kavro.conf";
}

}  // namespace kavro::test
