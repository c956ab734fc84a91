// Running a job with input files, its output saved to a file, put into a space or
// dropped; and a job's run history with its counts per day.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/jobs/backend.hpp"
#include "domain/jobs/file_handle.hpp"
#include "domain/jobs/job_url.hpp"
#include "domain/jobs/multipart.hpp"
#include "domain/jobs/output_files.hpp"
#include "domain/jobs/output_name.hpp"
#include "domain/jobs/saved_output.hpp"
#include "services/service.hpp"
#include "view_contract/graphql.hpp"
#include "services/client/transport.hpp"
#include "platform/mime_types.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/timefmt.hpp"

namespace kavro::apps::jobs::backend {
namespace runtime = platform::runtime;
namespace fs = std::filesystem;
using domain::jobs::FileHandle;
using platform::http::Request;
using platform::http::Response;

namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// application/x-www-form-urlencoded: a blank becomes "+", all but the unreserved
// characters are percent-encoded.
std::string form_encode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string media_type(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    if (auto type = platform::mime_types::type_for_extension(file_name.substr(dot + 1))) return std::string(*type);
  }
  return "application/octet-stream";
}

bool visible(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c > 0x7E) return false;
  }
  return true;
}

// The inputs, opened before anything is sent.
struct OpenedInputs {
  std::vector<FileHandle> handles;
  std::vector<domain::jobs::MultipartFile> parts;
};

std::expected<OpenedInputs, std::string> open_inputs(const std::vector<std::string>& inputs) {
  OpenedInputs opened;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const fs::path path(inputs[i]);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("Could not open input file {}: {}", inputs[i], errno_text(errno)));
    opened.handles.emplace_back(fd);
    domain::jobs::MultipartFile part;
    part.field_name = fmt::format("file_{}", i);
    part.file_name = platform::text::utf8_lossy(path.filename().native());
    part.content_type = media_type(part.file_name);
    part.fd = fd;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) part.size = static_cast<std::uint64_t>(info.st_size);
    part.path = path;
    opened.parts.push_back(std::move(part));
  }
  return opened;
}

// Where a local output lands, once its file name is known.
fs::path local_target(const std::string& destination, const std::string& file_name) {
  if (destination.ends_with('\\') || destination.ends_with('/')) return fs::path(destination) / file_name;
  std::error_code ec;
  if (fs::is_directory(destination, ec)) return fs::path(destination) / file_name;
  return fs::path(destination);
}

// The folder a local output is written in before it gets its name: its name may come
// with the answer.
fs::path local_folder(const std::string& destination) {
  if (destination.ends_with('\\') || destination.ends_with('/')) return fs::path(destination);
  std::error_code ec;
  if (fs::is_directory(destination, ec)) return fs::path(destination);
  return fs::path(destination).parent_path();
}

// An anonymous file that holds a space upload's bytes until the run has answered.
std::expected<FileHandle, std::string> staging_file() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = (dir / "kavro-run-XXXXXX").native();
    fd = ::mkstemp(name.data());
    if (fd < 0) return std::unexpected(errno_text(errno));
    ::unlink(name.c_str());
  }
  return FileHandle(fd);
}

bool write_all(int fd, std::string_view chunk) {
  while (!chunk.empty()) {
    const ssize_t put = ::write(fd, chunk.data(), chunk.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    chunk.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// What happened to the run's answer while it arrived, on the transfer's thread.
struct Arrival {
  bool answered = false;
  int status = 0;
  std::string refusal;  // the first 64 KiB of a refused answer's body
  std::optional<std::string> failure;  // a chunk that could not be saved
  bool ignored = false;  // the body of an ignored output was left unread
};

// Whether a SPACE destination names the output's file itself; otherwise it names a
// folder, and the file takes the answer's name.
bool names_file(const RunSpec& spec, const domain::jobs::records::SpaceDestination& destination) {
  return !destination.path.empty() && !platform::text::trim(spec.destination).ends_with('/');
}

std::string shown_space_path(const domain::jobs::records::SpaceDestination& destination, std::string_view path) {
  return fmt::format("@{}/{}/{}", destination.owner, destination.space, path);
}

// The file a SPACE output named by its destination would replace, asked of the folder
// listing before anything runs, so that the user can be asked first: none when the
// destination names a folder, or nothing of that name is there.
runtime::Task<std::expected<std::optional<std::string>, std::string>> replaced_space_file(const HttpClient& client,
                                                                                          const std::string& api_root,
                                                                                          const RunSpec& spec) {
  using Answer = std::expected<std::optional<std::string>, std::string>;
  auto destination = require_space_destination(parse_space_destination(spec.destination));
  if (!destination) co_return Answer(std::unexpected(std::move(destination.error())));
  if (!names_file(spec, *destination)) co_return Answer(std::nullopt);
  const std::string shown = shown_space_path(*destination, destination->path);
  const std::size_t cut = destination->path.rfind('/');
  const std::string folder = cut == std::string::npos ? std::string() : destination->path.substr(0, cut);
  const std::string name = cut == std::string::npos ? destination->path : destination->path.substr(cut + 1);
  auto url = domain::jobs::space_content_url(api_root, destination->owner, destination->space, folder);
  if (!url) co_return Answer(std::unexpected(std::move(url.error())));
  Request request;
  request.url = std::move(*url);
  request.headers.set("Accept", "application/json");
  auto response = co_await services::client::execute(client, std::move(request));
  const std::string context = fmt::format("Could not check whether {} exists", shown);
  if (!response) co_return Answer(std::unexpected(fmt::format("{}: {}", context, response.error().text)));
  // No folder yet: the upload makes it, and replaces nothing.
  if (response->status == 404) co_return Answer(std::nullopt);
  if (!services::ok_status(response->status)) co_return Answer(std::unexpected(services::check_response(context, *response)));
  nlohmann::json listing;
  try {
    listing = nlohmann::json::parse(response->body);
  } catch (const nlohmann::json::exception& e) {
    co_return Answer(std::unexpected(fmt::format("{}: invalid folder listing: {}", context, e.what())));
  }
  if (!listing.is_array()) co_return Answer(std::unexpected(fmt::format("{}: invalid folder listing", context)));
  for (const nlohmann::json& entry : listing) {
    if (!entry.is_object()) continue;
    const auto named = entry.find("name");
    const auto type = entry.find("type");
    if (named == entry.end() || !named->is_string() || named->get<std::string>() != name) continue;
    // A folder of that name refuses the upload by itself.
    if (type != entry.end() && type->is_string() && type->get<std::string>() == "dir") continue;
    co_return Answer(shown);
  }
  co_return Answer(std::nullopt);
}

runtime::Task<RunOutcome> upload_to_space(const HttpClient& client, const std::string& api_root,
                                          const RunSpec& spec, const std::string& label, const Response& head,
                                          FileHandle staged, std::uint64_t size, const std::string& file_name) {
  auto destination = require_space_destination(parse_space_destination(spec.destination));
  if (!destination) co_return RunOutcome{false, std::move(destination.error())};
  std::string path;
  if (destination->path.empty()) {
    path = file_name;
  } else if (!names_file(spec, *destination)) {
    std::string_view inner = destination->path;
    while (inner.ends_with('/')) inner.remove_suffix(1);
    path = fmt::format("{}/{}", inner, file_name);
  } else {
    path = destination->path;
  }
  const std::string shown = shown_space_path(*destination, path);
  // Only the file the user confirmed is replaced: any other that is there (one that came
  // after the check, or one of the answer's name in a folder) refuses the upload.
  const bool confirmed = spec.replace == shown;
  auto url = domain::jobs::space_content_url(api_root, destination->owner, destination->space, path);
  if (!url) co_return RunOutcome{false, std::move(url.error())};
  std::string content_type = "application/octet-stream";
  if (auto type = head.headers.get("Content-Type"); type && visible(*type)) content_type = std::string(*type);
  if (::lseek(staged.get(), 0, SEEK_SET) != 0) co_return RunOutcome{false, fmt::format("Could not upload {}: {}", shown, errno_text(errno))};
  auto stream = std::make_shared<domain::jobs::InputFileStream>();
  stream->fd = staged.get();
  stream->expected = size;
  stream->path = "output";
  Request request;
  request.method = "PUT";
  request.url = std::move(*url);
  request.headers.set("Accept", "application/json");
  if (!confirmed) request.headers.set("If-None-Match", "*");
  request.content_type = content_type;
  request.body = platform::http::StreamedBody{[stream](std::span<char> buffer) { return stream->next(buffer); }, size,
                                              [stream] { return stream->rewind(); }};
  // The upload may take as long as the run did: it is bounded like the run, not by the
  // client's default.
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRunTimeout);
  request.read_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRunTimeout);
  auto response = co_await send_whole(client, std::move(request));
  if (!response) co_return RunOutcome{false, fmt::format("Could not upload {}: {}", shown, response.error().text)};
  // A conflict means the output was not stored: it is a failure like any other refusal,
  // and the run itself went well, so the text says who refused.
  if (response->status == 412 && !confirmed) {
    co_return RunOutcome{false, fmt::format("The output was not stored: {} already exists", shown)};
  }
  if (response->status == 409) {
    co_return RunOutcome{false, services::check_response(fmt::format("The space refused the output {}", shown), *response)};
  }
  if (!services::ok_status(response->status)) {
    co_return RunOutcome{false, services::check_response(fmt::format("Could not upload {}", shown), *response)};
  }
  co_return RunOutcome{true, fmt::format("Ran {} \u00b7 uploaded {}", label, shown)};
}

// A DISK output whose file changed after the user agreed to replace it: the output waits
// again, and the user is asked about the file as it is now.
RunOutcome asked_again(const fs::path& target, std::shared_ptr<domain::jobs::SavedOutput> held,
                       domain::jobs::FileSeen seen) {
  return RunOutcome{false,
                    fmt::format("The output replaces the existing file {}, changed since it was named \u00b7 Enter "
                                "again to replace it \u00b7 Esc keeps both",
                                target.native()),
                    target.native(), std::move(held), seen};
}

}  // namespace

std::optional<std::string> content_disposition_filename(const platform::http::Headers& headers) {
  auto value = headers.get("Content-Disposition");
  if (!value) return std::nullopt;
  auto name = domain::jobs::disposition_filename(*value);
  if (!name) return std::nullopt;
  return domain::jobs::final_component(*name);
}

runtime::Task<RunOutcome> run_job(RunSpec spec, std::string api_root, HttpClient client) {
  const std::string label = fmt::format("@{}/{}", spec.owner, spec.name);
  if (spec.output == OutputMode::Local && spec.held && spec.replace) {
    // The output of the run that asked goes where the user agreed; the job is not run twice.
    const fs::path target(*spec.replace);
    if (spec.replace_seen) {
      auto looking = [target] { return domain::jobs::file_seen(target); };
      auto seen = co_await runtime::run_blocking(std::move(looking));
      if (seen && seen != spec.replace_seen) co_return asked_again(target, std::move(spec.held), *seen);
    }
    auto placing = [held = spec.held, target] { return held->commit_to(target); };
    auto done = co_await runtime::run_blocking(std::move(placing));
    if (!done) co_return RunOutcome{false, std::move(done.error())};
    co_return RunOutcome{true, fmt::format("Ran {} \u00b7 wrote {}", label, done->native())};
  }
  if (spec.output == OutputMode::Space) {
    auto replaced = co_await replaced_space_file(client, api_root, spec);
    if (!replaced) co_return RunOutcome{false, std::move(replaced.error())};
    if (*replaced && spec.replace != **replaced) {
      co_return RunOutcome{false, fmt::format("RUN replaces the existing file {} · Enter again to replace it", **replaced),
                           **replaced};
    }
  }
  auto opening = [&spec] { return open_inputs(spec.inputs); };
  auto inputs = co_await runtime::run_blocking(std::move(opening));
  if (!inputs) co_return RunOutcome{false, std::move(inputs.error())};
  auto url = job_file_url(api_root, spec.owner, spec.name, "data");
  if (!url) co_return RunOutcome{false, std::move(url.error())};
  const std::string args(platform::text::trim(spec.args));
  if (!args.empty()) *url += fmt::format("{}args={}", url->find('?') == std::string::npos ? '?' : '&', form_encode(args));

  auto body = std::make_shared<domain::jobs::MultipartBody>(inputs->parts, domain::jobs::random_boundary(), kInputReadBytes);
  Request request;
  request.method = "POST";
  request.url = std::move(*url);
  request.content_type = body->content_type();
  request.body = platform::http::StreamedBody{[body](std::span<char> buffer) { return body->read(buffer); },
                                              body->length(), [body] { return body->rewind(); }};
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRunTimeout);
  request.read_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRunTimeout);
  request.max_body_bytes = std::numeric_limits<std::size_t>::max();

  // Where a successful answer's body goes as it arrives; neither output is ever held in
  // memory. A local output is written under a temporary name beside its target and
  // renamed only when complete, so a failed run never leaves a partial file in place
  // of an earlier one.
  std::shared_ptr<domain::jobs::SavedOutput> saved;
  std::optional<FileHandle> staged;
  std::uint64_t staged_bytes = 0;
  if (spec.output == OutputMode::Local) {
    const fs::path folder = local_folder(spec.destination);
    // What an earlier kavro left in the folder when it was ended hard goes first, as on
    // the command line.
    auto sweep = [folder] {
      domain::jobs::remove_stale_outputs(folder);
      return true;
    };
    (void)co_await runtime::run_blocking(std::move(sweep));
    saved = std::make_shared<domain::jobs::SavedOutput>(domain::jobs::OutputTarget{folder, std::nullopt});
    // It may wait for the user's answer for minutes: an ending signal must not leave it.
    saved->guard_on_ending_signals();
  } else if (spec.output == OutputMode::Space) {
    auto file = staging_file();
    if (!file) co_return RunOutcome{false, fmt::format("Could not read output from {}: {}", label, file.error())};
    staged = std::move(*file);
  }
  Arrival arrival;
  const OutputMode mode = spec.output;
  request.on_body = [&arrival, &saved, &staged, &staged_bytes, &label, mode](int status, std::string_view chunk) {
    arrival.answered = true;
    arrival.status = status;
    if (!services::ok_status(status)) {
      const std::size_t room = services::kErrorBodyLimit - std::min(services::kErrorBodyLimit, arrival.refusal.size());
      arrival.refusal.append(chunk.substr(0, std::min(room, chunk.size())));
      return room > chunk.size();
    }
    if (mode == OutputMode::Ignore) {
      arrival.ignored = true;
      return false;
    }
    if (saved) {
      if (auto written = saved->write(chunk); !written) {
        arrival.failure = std::move(written.error());
        return false;
      }
      return true;
    }
    if (!write_all(staged->get(), chunk)) {
      arrival.failure = fmt::format("Could not read output from {}: {}", label, errno_text(errno));
      return false;
    }
    staged_bytes += chunk.size();
    return true;
  };
  auto response = co_await services::client::execute(client, std::move(request));
  if (arrival.failure) co_return RunOutcome{false, std::move(*arrival.failure)};
  if (!response) {
    if (arrival.answered && !services::ok_status(arrival.status)) {
      co_return RunOutcome{false, services::check_response(fmt::format("Could not run {}", label),
                                                          static_cast<std::uint16_t>(arrival.status), arrival.refusal)};
    }
    if (arrival.ignored) co_return RunOutcome{true, fmt::format("Ran {} \u00b7 output ignored", label)};
    if (arrival.answered) {
      co_return RunOutcome{false, fmt::format("Could not read output from {}: {}", label, response.error().text)};
    }
    co_return RunOutcome{false, fmt::format("Could not run {}: {}", label, response.error().text)};
  }
  if (!services::ok_status(response->status)) {
    co_return RunOutcome{false, services::check_response(fmt::format("Could not run {}", label),
                                                        static_cast<std::uint16_t>(response->status), arrival.refusal)};
  }
  if (mode == OutputMode::Ignore) co_return RunOutcome{true, fmt::format("Ran {} \u00b7 output ignored", label)};
  const std::string file_name = content_disposition_filename(response->headers).value_or(spec.name + ".output");
  if (mode == OutputMode::Local) {
    const fs::path target = local_target(spec.destination, file_name);
    // A file already there is replaced only when the user said so, as for a destination
    // naming it: the output waits, under its temporary name, for the answer.
    struct Occupant {
      bool there = false;
      std::optional<domain::jobs::FileSeen> seen;
    };
    auto occupied = [target] {
      std::error_code ec;
      return Occupant{fs::exists(fs::symlink_status(target, ec)), domain::jobs::file_seen(target)};
    };
    const Occupant occupant = co_await runtime::run_blocking(std::move(occupied));
    if (occupant.there && spec.replace != target.native()) {
      co_return RunOutcome{
          false,
          fmt::format("The output replaces the existing file {} \u00b7 Enter again to replace it \u00b7 Esc keeps both",
                      target.native()),
          target.native(), std::move(saved), occupant.seen};
    }
    // The file named before the run is replaced only as it was when named.
    if (occupant.seen && spec.replace_seen && occupant.seen != spec.replace_seen) {
      co_return asked_again(target, std::move(saved), *occupant.seen);
    }
    auto committing = [&saved, &target] { return saved->commit_to(target); };
    auto done = co_await runtime::run_blocking(std::move(committing));
    if (!done) co_return RunOutcome{false, std::move(done.error())};
    co_return RunOutcome{true, fmt::format("Ran {} \u00b7 wrote {}", label, done->native())};
  }
  co_return co_await upload_to_space(client, api_root, spec, label, *response, std::move(*staged), staged_bytes,
                                     file_name);
}

runtime::Task<void> report_run(RunOutcome outcome, std::string key, EventSender events, WakeHandle wake) {
  // An output waiting for its question, whose window has gone: nobody is left to say yes,
  // so it is kept beside the file it would replace rather than dropped.
  std::shared_ptr<domain::jobs::SavedOutput> held = outcome.replaces ? outcome.held : nullptr;
  std::string beside = outcome.replaces.value_or(std::string());
  if (events.send(event::RunFinished{std::move(outcome), key})) {
    wake.notify();
  } else if (held) {
    request::KeepOutput keep{std::move(held), std::move(key), std::move(beside)};
    co_await keep_output(std::move(keep), events, wake);
  }
}

void spawn_run(HttpClient client, std::string api_root, RunSpec spec, EventSender events, WakeHandle wake) {
  auto task = [](HttpClient client, std::string api_root, RunSpec spec, EventSender events,
                 WakeHandle wake) -> runtime::Task<void> {
    std::string key = spec.owner + "/" + spec.name;
    RunOutcome outcome = co_await run_job(std::move(spec), std::move(api_root), std::move(client));
    co_await report_run(std::move(outcome), std::move(key), std::move(events), std::move(wake));
  };
  runtime::spawn(task(std::move(client), std::move(api_root), std::move(spec), std::move(events), std::move(wake)));
}

runtime::Task<void> keep_output(request::KeepOutput keep, EventSender events, WakeHandle wake) {
  const std::string label = fmt::format("@{}", keep.key);
  std::string message;
  if (!keep.held) {
    message = fmt::format("Output of {} not kept: it was already gone", label);
  } else {
    const std::string name = fs::path(keep.beside).filename().native();
    auto placing = [held = keep.held, name] { return held->commit(name); };
    std::expected<fs::path, std::string> kept = std::unexpected(std::string("background task failed"));
    try {
      kept = co_await runtime::run_blocking(std::move(placing));
    } catch (const std::exception&) {
    }
    message = kept ? fmt::format("Output of {} kept as {} \u00b7 {} left as it was", label, kept->native(), keep.beside)
                   : fmt::format("Output of {} not kept: {}", label, kept.error());
  }
  // A window that has gone cannot say where the output went: the program says it as it ends.
  std::string unseen = message;
  if (events.send(event::OutputKept{std::move(keep.key), std::move(message)})) {
    wake.notify();
  } else {
    runtime::note_at_exit(std::move(unseen));
  }
  keep.hold.release();
}

// ---- Run history -------------------------------------------------------------------------------

const std::string_view kJobRunsQuery =
    "\nquery JobRuns($shortname: String!, $limit: Int!, $offset: Int!) {\n"
    "  jobs(shortname: $shortname) {\n"
    "    id\n"
    "    author { username }\n"
    "    runs(limit: $limit, offset: $offset) {\n"
    "      items {\n"
    "        name\n        shortname\n        status\n        started_on\n        completed_on\n"
    "        duration\n        trigger\n        source\n        has_output\n        created_by\n"
    "      }\n"
    "      hasMore\n"
    "    }\n"
    "  }\n"
    "}\n";

std::optional<std::chrono::sys_seconds> run_start(std::string_view started_on) {
  if (auto t = platform::timefmt::parse_rfc3339(started_on)) return t->seconds;
  if (auto t = platform::timefmt::parse_rfc2822(started_on)) return t->seconds;
  if (started_on.ends_with(" UTC")) {
    const std::string numeric = std::string(started_on.substr(0, started_on.size() - 4)) + " +0000";
    if (auto t = platform::timefmt::parse_rfc2822(numeric)) return t->seconds;
  }
  return std::nullopt;
}

namespace {

// The run pages as the strict reading of an answer takes them.
struct RunsAnswer {
  std::optional<std::vector<domain::jobs::records::RunPage>> data;
  std::vector<domain::jobs::records::GqlError> errors;
};

std::expected<RunsAnswer, platform::json::Error> read_runs_answer(std::string_view body) {
  auto envelope = domain::jobs::records::read_runs_envelope(body);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  return RunsAnswer{std::move(envelope->jobs), std::move(envelope->errors)};
}

view_contract::GraphqlTexts run_history_texts() {
  view_contract::GraphqlTexts texts = view_contract::labelled_texts("Job run history");
  // A body that broke off after the answer began is an unreadable answer.
  texts.cut_body_invalid = true;
  // The window shows the decoding failure as such, not the reader's detail.
  texts.invalid_cause = "error decoding response body";
  // No job under the name, or none left.
  texts.no_data = "Job is no longer available";
  return texts;
}

void count_run(domain::jobs::records::RunDays& days, std::chrono::sys_seconds started, std::string_view status) {
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(started)};
  auto& counts = days[fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()))];
  ++counts.total;
  const std::string lower = platform::text::to_ascii_lower(status);
  auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  if (has("fail") || has("error")) {
    ++counts.failed;
  } else if (has("cancel")) {
    ++counts.canceled;
  } else if (has("run") || has("queue") || has("start")) {
    ++counts.running;
  }
}

runtime::Task<std::expected<event::RunsLoaded, std::string>> read_history(const std::string& api_root,
                                                                          const std::string& shortname,
                                                                          const HttpClient& client) {
  auto endpoint = services::graphql_endpoint(api_root);
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  const auto window_start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - kRunHistoryWindow;
  event::RunsLoaded loaded;
  const view_contract::GraphqlTexts texts = run_history_texts();
  std::size_t offset = 0;
  for (;;) {
    platform::json::Value variables = platform::json::Value::object();
    variables["shortname"] = shortname;
    variables["limit"] = kRunsPageSize;
    variables["offset"] = offset;
    auto pages = co_await view_contract::graphql_request_strict(client, *endpoint, kJobRunsQuery,
                                                                std::move(variables), texts, &read_runs_answer);
    if (!pages) co_return std::unexpected(std::move(pages.error().text));
    if (pages->empty()) co_return std::unexpected(texts.no_data);
    domain::jobs::records::RunPage& page = pages->front();
    bool walked_all = true;
    for (auto& run : page.items) {
      const auto started = run_start(run.started_on);
      if (started && *started < window_start) {
        walked_all = false;
        break;
      }
      if (started) count_run(loaded.days, *started, run.status);
      loaded.runs.push_back(std::move(run));
      if (loaded.runs.size() >= kRunsMaxRows) {
        walked_all = false;
        break;
      }
    }
    if (!walked_all || page.items.size() < kRunsPageSize || !page.has_more) break;
    offset += page.items.size();
  }
  loaded.fingerprint = domain::jobs::records::fingerprint(loaded.runs);
  co_return loaded;
}

}  // namespace

runtime::Task<void> load_run_history(std::string api_root, std::string shortname, std::string key, HttpClient client,
                                     EventSender events, WakeHandle wake) {
  auto loaded = co_await read_history(api_root, shortname, client);
  if (!loaded) {
    send_event(events, wake, event::RunsFailed{std::move(key), std::move(loaded.error())});
    co_return;
  }
  loaded->key = std::move(key);
  send_event(events, wake, std::move(*loaded));
}

}  // namespace kavro::apps::jobs::backend
