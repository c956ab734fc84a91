/*
 * Every step here changes values inside one resource and yields either nothing, so the run goes
 * on, or the outcome that ends it. All of the writes go through write_one, which checks the scope
 * before it sends anything; the steps themselves only work out the sub-path and the text. A step
 * with several writes stops at the first that ends the run, and what was written before it stays
 * written. Standard input is read in apply_writes alone, at most once per call.
 */
#include "cli/sync/writes.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "cli/argv/os_text.hpp"
#include "cli/editor.hpp"
#include "cli/execute/request.hpp"
#include "cli/resource/paths.hpp"
#include "cli/resource/read_write.hpp"
#include "cli/stdin.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::sync {
namespace {

using execute::fail;
using execute::Outcome;
namespace catalog = services::resource_catalog;

// The scope is copied into a string of its own, so that write_one can first lend it to the refusal
// check and then move it into the write.
std::optional<std::string> owned_scope(const argv::RawCliArgs& args) {
  if (auto scope = resource::user_scope(args)) return std::string(*scope);
  return std::nullopt;
}

// One write; a failure ends the run with its text.
StepTask write_one(services::resource_catalog::Kind kind, const argv::RawCliArgs& args, const services::client::ApiClient& client,
                   const std::string& resource_path, std::string sub_path, std::string value) {
  std::optional<std::string> scope = owned_scope(args);
  // Refused, so the command did not do what it was asked: not a success.
  if (resource::refuse_foreign_write(scope, kind)) co_return Outcome(1);
  // The caller's path is shared by all the writes of a step, so a copy is given away and the
  // original stays usable for the next one.
  std::string path = resource_path;
  auto written = co_await resource::write_resource(client, std::move(scope), kind, std::move(path),
                                                   std::move(sub_path), std::move(value));
  if (!written) co_return fail(std::move(written.error()));
  co_return std::nullopt;
}

// This compares positions in the enum: Job and every kind declared before it read standard input
// without being asked. A kind inserted ahead of Job joins them, and reordering the enum changes
// which commands read.
bool reads_stdin_by_kind(services::resource_catalog::Kind kind) { return kind <= catalog::Kind::Job; }

bool shows(argv::MembershipAction action) {
  return action == argv::MembershipAction::List || action == argv::MembershipAction::Check;
}

// A command that ends by showing something (a read, a rendering, a share or tag list or
// check) is no write: data it happens to find on standard input, such as the input of a
// shell loop it runs in, must not overwrite the resource.
bool ends_in_showing(services::resource_catalog::Kind kind, const argv::RawCliArgs& args) {
  // The terminal_content flag counts only for kinds whose catalog row is visual; for the others it
  // does not stop piped data from being taken.
  return args.out || (args.terminal_content && catalog::kind_row(kind).is_visual) || shows(args.share.action) ||
         shows(args.tag.action);
}

// The value of "-w PATH @FILE" into `value`; the outcome that ends the run when the file
// does not give one.
std::optional<Outcome> file_value(std::string_view argument, std::string& value) {
  auto data = execute::data_file_path(argument);
  if (!data) {
    constexpr std::string_view kMissing = " does not exist.";
    // A missing file is recognised by the end of the error text, so rewording that text where it
    // is made would turn this case into a plain failure. Here the hint is appended to the text,
    // printed, and the run ends with 1.
    if (data.error().ends_with(kMissing)) {
      execute::print_out(data.error() + " Please review your options\n");
      return Outcome(1);
    }
    return fail(std::move(data.error()));
  }
  // The bytes are checked before they reach `value`, so on a failure the caller's string is left
  // as it was.
  if (auto error = argv::first_utf8_error(data->bytes)) {
    return fail(fmt::format("The supplied input file was not UTF-8: {}", argv::describe(*error)));
  }
  value = std::move(data->bytes);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> default_stdin_target(services::resource_catalog::Kind kind) {
  switch (kind) {
    case catalog::Kind::Plot: return "data";
    case catalog::Kind::Grid: return "layout";
    case catalog::Kind::Mail:
    case catalog::Kind::Doc: return "content";
    default: return std::nullopt;
  }
}

StepTask write_mail_fields(services::resource_catalog::Kind kind, const argv::RawCliArgs& args, const services::client::ApiClient& client,
                           const std::string& resource_path) {
  // The table points into `args` instead of copying it, so `args` has to outlive the coroutine.
  // Its order is the order of the writes: when "recipients/cc" fails, "recipients/to" is already
  // stored.
  const std::pair<const std::optional<std::string>*, std::string_view> fields[] = {
      {&args.to, "recipients/to"}, {&args.cc, "recipients/cc"}, {&args.bcc, "recipients/bcc"},
      {&args.subject, "config/subject"}};
  for (const auto& [field, target] : fields) {
    // Only an absent option is skipped. One given as an empty text is still written, which empties
    // the field.
    if (!*field) continue;
    std::string value = **field;
    // A comma-separated list is stored one entry per line.
    if (target.starts_with("recipients/")) std::replace(value.begin(), value.end(), ',', '\n');
    std::string sub_path(target);
    auto ended = co_await write_one(kind, args, client, resource_path, std::move(sub_path), std::move(value));
    if (ended) co_return ended;
  }
  co_return std::nullopt;
}

StepTask edit_path(services::resource_catalog::Kind kind, const argv::RawCliArgs& args, const services::client::ApiClient& client,
                   const std::string& resource_path, const std::string& path) {
  // A path that is refused ends the run here, before anything is fetched or the editor opens.
  auto inside = resource::sub_path(path);
  if (!inside) co_return fail(std::move(inside.error()));
  std::string target = resource::join_path(resource_path, *inside);
  std::string context = "Could not read edit target";
  auto current = co_await resource::get_text(client, std::move(target), std::move(context));
  if (!current) co_return fail(std::move(current.error()));
  // Despite its name, this call takes the current text and gives back the edited one, or an error
  // that ends the run.
  auto edited = editor::find_editor(*current);
  if (!edited) co_return fail(std::move(edited.error()));
  // Leaving the editor without a change sends no request, and the run goes on as if nothing had
  // been asked.
  if (*edited == *current) co_return std::nullopt;
  std::string sub_path = path;
  co_return co_await write_one(kind, args, client, resource_path, std::move(sub_path), std::move(*edited));
}

StepTask write_settings(services::resource_catalog::Kind kind, const argv::RawCliArgs& args, const services::client::ApiClient& client,
                        const std::string& resource_path) {
  // An empty type counts as not given, unlike the mail fields, where an empty text is written.
  if (args.content_type && !args.content_type->empty()) {
    std::string sub_path = "config/type";
    std::string value = *args.content_type;
    auto ended = co_await write_one(kind, args, client, resource_path, std::move(sub_path), std::move(value));
    if (ended) co_return ended;
  }
  const bool runs_from_image = kind == catalog::Kind::Space || kind == catalog::Kind::Repo || kind == catalog::Kind::Computer ||
                               kind == catalog::Kind::Image;
  if (!runs_from_image) co_return std::nullopt;
  if (auto reference = args.image_ref.text()) {
    std::string sub_path = "config/image";
    std::string value(*reference);
    co_return co_await write_one(kind, args, client, resource_path, std::move(sub_path), std::move(value));
  }
  // A bare --image shows the setting only when neither run_job nor attach is set; with either of
  // them the run goes on to later steps. The outcome 0 ends the run although nothing failed.
  if (args.image_ref.is_bare() && !args.run_job && !args.attach) {
    std::string sub_path = "config/image";
    std::string path = resource_path;
    auto shown = co_await resource::read_resource(client, std::move(path), std::move(sub_path), std::nullopt);
    if (!shown) co_return fail(std::move(shown.error()));
    co_return Outcome(0);
  }
  co_return std::nullopt;
}

StepTask apply_writes(services::resource_catalog::Kind kind, const argv::RawCliArgs& args, const services::client::ApiClient& client,
                      const std::string& resource_path) {
  // Worked out before the loop because one write without a value is reason enough to read standard
  // input, even for a kind or a command that would otherwise leave it alone.
  const bool bare_write = std::any_of(args.writes.begin(), args.writes.end(),
                                      [](const argv::WriteArg& write) { return !write.value.has_value(); });
  std::optional<std::string> piped;
  if (bare_write || (reads_stdin_by_kind(kind) && !ends_in_showing(kind, args))) {
    stdin::InputSlot slot;
    auto input = stdin::value_or_stdin(slot);
    if (auto* error = std::get_if<stdin::ReadError>(&input)) co_return fail(error->message);
    // The text is a view and `slot` ends with this block, so it is copied out. Empty input counts
    // as none: `piped` stays unset, and a bare write then reports missing data.
    if (auto* text = std::get_if<std::string_view>(&input); text && !text->empty()) piped = std::string(*text);
  }
  bool taken = false;
  for (const auto& write : args.writes) {
    std::string value;
    if (!write.value) {
      // With "-w a -w b" and piped data, "a" is written first and only then does the second bare
      // write end the run with 1.
      if (taken) {
        execute::print_out("stdin can only be sent to a single destination per invocation\n");
        co_return Outcome(1);
      }
      if (!piped) {
        std::string_view shown = write.path;
        while (!shown.empty() && shown.front() == '/') shown.remove_prefix(1);
        execute::print_out(fmt::format("No data found on stdin, \"-w /{}\" requires data to be supplied on stdin\n", shown));
        co_return Outcome(1);
      }
      taken = true;
      value = *piped;
    } else if (write.value->empty()) {
      // This case has to come before the test for "@", since front() on an empty string is
      // undefined.
      co_return fail("IndexError: string index out of range");
    } else if (write.value->front() == '@') {
      if (auto ended = file_value(*write.value, value)) co_return std::move(*ended);
    } else {
      value = *write.value;
    }
    std::string sub_path = write.path;
    auto ended = co_await write_one(kind, args, client, resource_path, std::move(sub_path), std::move(value));
    if (ended) co_return ended;
  }
  // Writes that brought their own values do not use up the piped text. It goes out last, so with
  // "-w data VALUE" on a plot the piped text is what "data" holds in the end. For a kind without a
  // default target it is not used.
  if (!taken && piped) {
    if (auto target = default_stdin_target(kind)) {
      std::string sub_path = std::move(*target);
      std::string value = std::move(*piped);
      co_return co_await write_one(kind, args, client, resource_path, std::move(sub_path), std::move(value));
    }
  }
  co_return std::nullopt;
}

StepTask write_mail_status(services::resource_catalog::Kind kind, const argv::RawCliArgs& args, const services::client::ApiClient& client,
                           const std::string& resource_path) {
  // Other kinds, and mails with neither flag, pass through untouched. When both flags are set,
  // `test` wins and "testing" is written.
  if (kind != catalog::Kind::Mail || (!args.test && !args.send)) co_return std::nullopt;
  std::string sub_path = "status";
  std::string value = args.test ? "testing" : "sending";
  co_return co_await write_one(kind, args, client, resource_path, std::move(sub_path), std::move(value));
}

}  // namespace kavro::cli::sync
