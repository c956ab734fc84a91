/*
 * Runs a job with one POST and routes its answer while it arrives. run_job first refuses
 * unsupported arguments and stages the inputs, then prepares the request body and the output
 * target, and only then sends. The on_body callback shares `arrival`, `saved` and `cleanup` with
 * the coroutine: it writes a successful body to the output and collects a refusal as text. After
 * the transfer, a save error is examined first, then a transport error, then the HTTP status, and
 * a good output is committed last.
 */
#include "cli/jobs/run.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/client/error_text.hpp"
#include "services/client/graphql_answer.hpp"
#include "services/client/send.hpp"
#include "services/client/transport.hpp"
#include "cli/jobs/inputs.hpp"
#include "domain/jobs/output_files.hpp"
#include "domain/jobs/job_url.hpp"
#include "domain/jobs/multipart.hpp"
#include "domain/jobs/output_name.hpp"
#include "domain/jobs/saved_output.hpp"
#include "platform/text.hpp"
#include "platform/text/terminal_safe.hpp"
#include "cli/argv/os_text.hpp"

namespace kavro::cli::jobs {
namespace {

using domain::jobs::content_disposition_filename;
using domain::jobs::MultipartBody;
using domain::jobs::output_target;
using domain::jobs::OutputCleanup;
using domain::jobs::remove_stale_outputs;
using domain::jobs::random_boundary;
using domain::jobs::SavedOutput;
using execute::fail;
using execute::Outcome;

// What the answer's body became while it arrived.
struct Arrival {
  // Tells a transfer that broke off midway from one that got no body at all, which decides the
  // wording of a transport error.
  bool answered = false;               // a status and body bytes came
  int status = 0;
  std::string refusal;                 // the body of a status of 400 or more
  std::uint64_t bytes = 0;             // body bytes of a successful answer
  std::optional<std::string> failure;  // a chunk that could not be saved
};

// Returns nothing when the run may go on. Empty argument lists count as absent, and an "@" value
// anywhere in the list gets the specific hint about -i before the general refusal is considered.
std::optional<Outcome> refuse_arguments(const argv::RawCliArgs& args, std::string_view resource_path) {
  const bool has_values = args.run_job && !args.run_job->empty();
  const bool has_command = args.remote_command && !args.remote_command->empty();
  if (!has_values && !has_command) return std::nullopt;
  if (has_values) {
    for (const auto& value : *args.run_job) {
      if (!value.empty() && value.front() == '@') {
        // Takes the part after the last slash. Without a slash rfind gives npos, and npos + 1
        // wraps to 0, so the whole path is used.
        const std::string_view name = resource_path.substr(resource_path.rfind('/') + 1);
        execute::print_err(fmt::format(
            "-R no longer takes @file uploads \u2014 they moved to -i:\n  kavro -j {} -R -i {}\n", name, value));
        return Outcome(1);
      }
    }
  }
  execute::print_err(
      "-R does not take run arguments yet; the job runs its configured invocation.\n"
      "Run arguments are coming in a future release.\n");
  return Outcome(1);
}

// The header value when it is printable ASCII (tab allowed).
std::optional<std::string_view> usable_header(const platform::http::Headers& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    if ((c < 0x20 && c != '\t') || c > 0x7E) return std::nullopt;
  }
  return std::string_view(*value);
}

std::string refusal_text(std::uint16_t status, const std::string& body) {
  // A blank body would leave nothing after the colon, so the status stands alone.
  if (platform::text::trim(body).empty()) return fmt::format("Could not run job (HTTP {})", status);
  const std::string message = services::client::api_error_text(status, body).message;
  return fmt::format("Could not run job (HTTP {}): {}", status,
                     platform::text::terminal_safe(message, platform::text::LineFeeds::Keep));
}

}  // namespace

platform::runtime::Task<Outcome> run_job(services::resource_catalog::Kind, argv::RawCliArgs args, services::client::ApiClient client,
                                         std::string resource_path) {
  if (auto refused = refuse_arguments(args, resource_path)) co_return *refused;
  if (args.output_dirs.size() > 1) {
    execute::print_err("-o can only be given once: a run returns a single output\n");
    co_return 1;
  }
  auto collected = collect_inputs(args.input_dirs);
  // Joins both steps into one result, so a collecting error and a staging error leave through the
  // same exit below.
  std::expected<std::vector<StagedInput>, std::string> staged;
  if (collected) {
    staged = stage_inputs(std::move(*collected));
  } else {
    staged = std::unexpected(std::move(collected.error()));
  }
  if (!staged) {
    execute::print_out(staged.error() + "\n");
    co_return 1;
  }

  const std::string path = fmt::format("{}/data", resource_path);
  if (args.debug) services::client::print_stdout(fmt::format("POST: {}{}\n", client.base_url, path));
  services::client::ApiRequest request = client.request("POST", path);
  std::shared_ptr<MultipartBody> multipart;
  if (!staged->empty()) {
    // The body reads through descriptors owned by `staged`, which stays alive in this coroutine
    // until the request is over. The callbacks below share ownership of the body itself, so it
    // lasts as long as the request holds them.
    multipart = std::make_shared<MultipartBody>(multipart_files(*staged), random_boundary());
    request.http.content_type = multipart->content_type();
    request.http.body = platform::http::StreamedBody{
        [multipart](std::span<char> buffer) { return multipart->read(buffer); }, multipart->length(),
        [multipart] { return multipart->rewind(); }};
    if (args.debug) {
      nlohmann::ordered_json names = nlohmann::ordered_json::array();
      for (const auto& input : *staged) names.push_back(input.upload_name);
      services::client::print_stdout(fmt::format("  files in:  {} ({})\n", staged->size(), services::client::python_repr(names)));
    }
  } else {
    // Without input files the job still gets a valid JSON body, an empty object, instead of an
    // empty multipart form.
    request.body("{}", "application/json; charset=utf-8");
    if (args.debug) services::client::print_stdout("  files in:  0\n");
  }

  // The output goes to a file or nowhere, never into memory: it may be of any size.
  request.http.max_body_bytes = std::numeric_limits<std::size_t>::max();
  std::optional<SavedOutput> saved;
  std::optional<OutputCleanup> cleanup;
  if (!args.output_dirs.empty()) {
    // Only the first value is looked at; more than one was refused above.
    const auto target = output_target(args.output_dirs.front());
    remove_stale_outputs(target.folder);
    saved.emplace(target);
    // Refused before the job runs: its output would have nowhere to go.
    if (auto refused = saved->refusal()) co_return fail(std::move(*refused));
    cleanup.emplace();
    // Armed with the temporary file's name before the file is made: a signal that comes
    // as it is created still finds it.
    saved->on_creating([&cleanup](const std::filesystem::path* name) { cleanup->expect(name); });
  }
  Arrival arrival;
  // The body is handled chunk by chunk as it arrives: an output is written, never held.
  request.http.on_body = [&arrival, &saved, &cleanup](int status, std::string_view chunk) {
    arrival.answered = true;
    arrival.status = status;
    if (status >= 400) {
      // The refusal is shown as text: its size stays that of any answer kept whole.
      const std::size_t room = services::client::kMaxBodyBytes - std::min(services::client::kMaxBodyBytes, arrival.refusal.size());
      arrival.refusal.append(chunk.substr(0, std::min(room, chunk.size())));
      return true;
    }
    // Counted even when there is no output target, so the user can be told how much was dropped.
    arrival.bytes += chunk.size();
    if (!saved) return true;
    auto written = saved->write(chunk);
    // Done before the write result is checked, so a temporary file left by a failed write is
    // watched as well.
    if (const auto& temporary = saved->temporary_path()) cleanup->watch(*temporary);
    if (!written) {
      arrival.failure = std::move(written.error());
      return false;
    }
    return true;
  };
  if (request.url_error) co_return fail(fmt::format("Could not run job: {}", *request.url_error));
  const std::string asked = request.http.url;
  auto response = co_await services::client::execute(client.http, std::move(request.http));
  // Examined before the response, because refusing a chunk may also show up as a transport error,
  // and the reason it could not be saved says more.
  if (arrival.failure) co_return fail(std::move(*arrival.failure));
  if (!response) {
    const std::string context = arrival.answered ? "Could not read job output" : "Could not run job";
    co_return fail(services::client::transport_error_text(client, context, response.error()).message);
  }
  const std::uint16_t status = static_cast<std::uint16_t>(response->status);
  if (status >= 400) {
    const std::string body = argv::lossy_text(arrival.refusal);
    // The specific explanations are tried before the general refusal text: first an answer judged
    // against the URL that was asked, then the hint for the status.
    if (auto refused = services::client::foreign_origin_refusal(asked, *response)) co_return fail(services::client::to_string(*refused));
    if (auto hint = services::client::unauthorized_hint(status, body)) co_return fail(services::client::to_string(*hint));
    // The service's words and the status, cleaned for the terminal like every other text it
    // sends: a refusal is a failure, never output.
    co_return fail(refusal_text(status, body));
  }

  const auto disposition = usable_header(response->headers, "Content-Disposition");
  const auto suggested = content_disposition_filename(disposition);
  if (!saved) {
    // Dropping an output is not a failure: the note goes out and the run still ends with 0.
    if (arrival.bytes > 0) {
      execute::print_err(fmt::format("The job's output ({} bytes) was not saved: use -o DIR or -o @FILE to keep it\n",
                                     arrival.bytes));
    }
    if (args.debug) {
      if (arrival.bytes > 0) {
        services::client::print_stdout(
            fmt::format("  files out: 1 ({}, not saved \u2014 use -o)\n", suggested ? *suggested : std::string("unnamed")));
      } else {
        services::client::print_stdout("  files out: 0\n");
      }
    }
    co_return 0;
  }
  // Runs even if no body bytes arrived, so a job without output still goes through commit. The
  // suggested name is passed only when the header gave one.
  auto written = saved->commit(suggested ? std::optional<std::string_view>(*suggested) : std::nullopt);
  // Released only after commit has returned, and on both outcomes, since the error check comes
  // afterwards.
  cleanup->release();
  if (!written) co_return fail(std::move(written.error()));
  if (args.debug) {
    // An "@" value names the file itself, so the path is enough; for a folder the file name is
    // shown as well.
    if (args.output_dirs.front().starts_with('@')) {
      services::client::print_stdout(fmt::format("  files out: 1 -> {}\n", written->native()));
    } else {
      services::client::print_stdout(fmt::format("  files out: 1 ({}) -> {}\n", written->filename().native(), written->native()));
    }
  }
  co_return 0;
}

}  // namespace kavro::cli::jobs
