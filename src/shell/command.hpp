#pragma once
// The shell's ":" command line: editing, Tab completion of the command word,
// and the parse that turns the line into something for the shell to do.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/tui/event.hpp"

namespace kavro::shell::command {

inline constexpr std::size_t kMaxLineChars = 256;

// The completion candidates, in order ("q" is accepted but never offered).
inline constexpr std::array<std::string_view, 8> kCommandNames = {"close",  "help",    "launcher", "open",
                                                                  "quit",   "refresh", "reload",   "rename"};

// Tags are fixed: 0 Rename, 1 Reload, 2 Help, 3 Launcher, 4 Close, 5 Quit, 6 Dismissed, 7 Error.
struct CommandOutcome {
  enum class Tag : std::uint8_t { Rename = 0, Reload = 1, Help = 2, Launcher = 3, Close = 4, Quit = 5,
                                  Dismissed = 6, Error = 7 };
  Tag tag = Tag::Dismissed;
  std::string text;  // the name of Rename, the message of Error

  static CommandOutcome of(Tag t, std::string s = {}) { return {t, std::move(s)}; }
  friend bool operator==(const CommandOutcome&, const CommandOutcome&) = default;
};

struct CommandCompletion {
  std::string prefix;  // ASCII-lower-cased, taken at the first Tab
  std::size_t index = 0;
};

struct CommandLine {
  std::string text;  // the ":" is drawn, not stored
  std::optional<CommandCompletion> completion;
  std::size_t cursor = 0;
  bool open = false;

  void open_line();  // the shell's "open": empty line, open
  void close();
  // Absent while editing goes on.
  std::optional<CommandOutcome> handle_event(const platform::tui::Event& event);

 private:
  void complete(bool backward);
};

// The outcome of a whole line (called on Enter; no side effects).
CommandOutcome parse(std::string_view text);

}  // namespace kavro::shell::command
