#pragma once
// Requests to run a program on the real terminal; the shell answers each one
// exactly once through its reply sender (or drops it unanswered when the
// terminal could not be handed over).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/runtime/oneshot.hpp"

namespace kavro::view_contract {

struct Done {};

struct EditText {
  std::string editor;  // one program name, never split into words
  std::string text;
  platform::runtime::OneshotSender<std::string> reply;  // the edited text
  // Optional: when no text comes back, why, in words the view can show; where the user's
  // edits are kept when the temporary file was left for them.
  platform::runtime::OneshotSender<std::string> failed;
};
struct EditFile {
  std::string editor;
  std::string file_name;  // its extension names the temporary file's
  std::string text;
  platform::runtime::OneshotSender<std::string> reply;
  platform::runtime::OneshotSender<std::string> failed;  // as EditText's
};
struct ViewFile {
  std::string editor;
  std::string file_name;
  std::string text;
  platform::runtime::OneshotSender<Done> reply;
};
struct OpenPath {
  std::string editor;
  std::string path;  // an existing local file
  platform::runtime::OneshotSender<Done> reply;
};
struct RemoteShellOutcome {
  std::optional<std::string> error;  // absent on success
  bool success = false;
  std::int32_t status = 0;
};
struct RemoteShell {
  std::string computer_path;
  std::string command;
  platform::runtime::OneshotSender<RemoteShellOutcome> reply;
};

using ExternalRequest = std::variant<EditText, EditFile, ViewFile, OpenPath, RemoteShell>;

}  // namespace kavro::view_contract
