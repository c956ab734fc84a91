#pragma once
// Editing a text in the user's editor program (`-e`): the text goes into an owner-only
// temporary file, the editor runs on it in this terminal, and the file's new content comes
// back.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::cli::editor {

inline constexpr std::array<std::string_view, 4> kFallbackEditors{"editor", "vim", "emacs", "nano"};

// The environment the editor is chosen from.
struct EditorEnvironment {
  std::optional<std::string> visual;
  std::optional<std::string> editor;
  std::optional<std::string> path;
};
EditorEnvironment current_environment();

// VISUAL, else EDITOR, else the first fallback editor found on PATH, by its bare name.
// None when nothing is found. A value that is not a program as a whole ("code --wait")
// runs as git runs it, through the shell (platform::process::command_argv).
std::optional<std::string> editor_command(const EditorEnvironment& environment);

// The arguments an editor needs before the file name so that it waits and opens a fresh
// window, chosen by the last component of the command.
std::vector<std::string> editor_arguments(std::string_view command);

// The whole argument vector: command, its arguments, the file; a shell command's through
// /bin/sh.
std::vector<std::string> editor_argv(std::string_view command, const std::filesystem::path& file);

// Edits `text` with `command`; the result is the file's content when the editor ends.
std::expected<std::string, std::string> edit_with(std::string_view command, std::string_view text);

// Chooses the editor from the environment and edits `text` with it.
std::expected<std::string, std::string> find_editor(std::string_view text);

}  // namespace kavro::cli::editor
