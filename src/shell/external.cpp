#include "shell/external.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/tui/external_guard.hpp"
#include "platform/tui/io_error.hpp"
#include "shell/external/child.hpp"
#include "shell/external/temp_file.hpp"

namespace kavro::shell::external {

namespace vc = view_contract;

namespace {

constexpr std::string_view kTarget = "kavro_tui::shell::external";

std::string launch_error(std::string_view editor, std::string_view error) {
  return fmt::format("Failed to launch editor '{}': {}", editor, error);
}

std::string last_component(std::string_view command) {
  const auto slash = command.find_last_of('/');
  return std::string(slash == std::string_view::npos ? command : command.substr(slash + 1));
}

// Runs the program on a temporary file that goes with it should this process be ended
// meanwhile, unless the user changed it: then standard error says where it is.
std::expected<int, std::string> run_on_file(std::span<const std::string> argv, const std::filesystem::path& file,
                                            std::span<const std::pair<std::string, std::string>> env = {}) {
  platform::tui::guard_external_file(file.string(),
                                     fmt::format("kavro: the edited text is kept in {}\n", file.string()));
  auto started = run_program(argv, env);
  platform::tui::guard_external_file({}, {});
  return started;
}

std::expected<std::string, std::string> read_back(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(platform::tui::to_string(platform::tui::io_error_from_errno(errno)));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::unexpected(std::string("the file could not be read"));
  std::string text = std::move(out).str();
  if (!platform::text::is_valid_utf8(text)) return std::unexpected(std::string("the text is not valid UTF-8"));
  return text;
}

// EditText and EditFile: edit a copy of the text and answer with the result.
EditorRun edit_file(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix,
                    const std::string& editor, std::string text, platform::runtime::OneshotSender<std::string>& reply) {
  EditorRun run;
  auto file = create_temp_file(dir, prefix, suffix, text);
  if (!file) {
    run.error = fmt::format("Could not create a temporary file for the editor: {}", file.error());
    return run;  // the reply closes unanswered: the view keeps its text
  }
  const std::vector<std::string> arguments{file->string()};
  const std::vector<std::string> argv = platform::process::command_argv(editor, arguments);
  // An editor that did not start, or ended with a failure, gives no text:
  // the request goes unanswered, so the view writes nothing (an unreadable
  // file would otherwise come back as its empty placeholder and be saved).
  auto started = run_on_file(argv, *file);
  if (!started) {
    run.error = launch_error(editor, started.error());
    ::unlink(file->c_str());
    return run;
  }
  if (*started != 0) {
    auto left = read_back(*file);
    if (left && *left == text) {
      ::unlink(file->c_str());
      run.error = fmt::format("Editor '{}' exited with status {}; nothing was saved", editor, *started);
    } else {
      run.error = fmt::format("Editor '{}' exited with status {}; nothing was saved, the text is kept in {}", editor,
                              *started, file->string());
    }
    return run;
  }

  auto edited = read_back(*file);
  if (edited) {
    ::unlink(file->c_str());
    reply.send(std::move(*edited));
  } else {
    common::log::warn(kTarget, "edited text not read back: {}", edited.error());
    // Whatever the editor left behind stays for the user to rescue; only
    // when nothing is left is there nothing to point at.
    struct stat st {};
    if (::lstat(file->c_str(), &st) == 0) {
      run.error = fmt::format("Could not read the edited text back ({}); your edits are kept in {}", edited.error(),
                              file->string());
    } else {
      run.error = fmt::format("Could not read the edited text back: {}", edited.error());
    }
    reply.send(std::move(text));
  }
  return run;
}

EditorRun edit(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix,
               const std::string& editor, std::string text, platform::runtime::OneshotSender<std::string>& reply,
               platform::runtime::OneshotSender<std::string>& failed) {
  EditorRun run = edit_file(dir, prefix, suffix, editor, std::move(text), reply);
  // The view that waits for the text learns why none came, and where the edits are kept.
  if (run.error) failed.send(*run.error);
  return run;
}

}  // namespace

std::vector<std::string> viewer_argv(std::string_view editor, const std::filesystem::path& file) {
  std::vector<std::string> arguments;
  const std::string name = last_component(editor);
  if (name == "vi" || name == "vim" || name == "nvim" || name == "view") {
    arguments.emplace_back("-R");
  } else if (name == "nano") {
    arguments.emplace_back("--view");
  }
  arguments.push_back(file.string());
  return platform::process::command_argv(editor, arguments);
}

EditorRun run_editor_request(vc::ExternalRequest request, const std::filesystem::path& dir) {
  if (auto* r = std::get_if<vc::EditText>(&request)) {
    return edit(dir, ".tmp", "", r->editor, std::move(r->text), r->reply, r->failed);
  }
  if (auto* r = std::get_if<vc::EditFile>(&request)) {
    return edit(dir, "kavro-space-", extension_suffix(r->file_name), r->editor, std::move(r->text), r->reply,
                r->failed);
  }
  EditorRun run;
  if (auto* r = std::get_if<vc::ViewFile>(&request)) {
    auto file = create_temp_file(dir, "kavro-repo-read-only-", extension_suffix(r->file_name), r->text);
    if (!file) {
      run.error = fmt::format("Could not create a temporary file for the viewer: {}", file.error());
      return run;
    }
    if (::chmod(file->c_str(), 0400) != 0) {
      const int err = errno;
      ::unlink(file->c_str());
      run.error = fmt::format("Could not make the viewer's file read-only: {}",
                              platform::tui::to_string(platform::tui::io_error_from_errno(err)));
      return run;
    }
    const std::pair<std::string, std::string> env[] = {{"KAVRO_READ_ONLY", "1"}};
    if (auto started = run_on_file(viewer_argv(r->editor, *file), *file, env); !started) {
      run.error = launch_error(r->editor, started.error());
    }
    r->reply.send(vc::Done{});
    ::unlink(file->c_str());
    return run;
  }
  if (auto* r = std::get_if<vc::OpenPath>(&request)) {
    const std::vector<std::string> arguments{r->path};
    const std::vector<std::string> argv = platform::process::command_argv(r->editor, arguments);
    if (auto started = run_program(argv); !started) run.error = launch_error(r->editor, started.error());
    r->reply.send(vc::Done{});
    return run;
  }
  return run;
}

}  // namespace kavro::shell::external
