/*
 * Runs the two kinds of request that a user writes by hand, a raw HTTP call and a GraphQL
 * document, and gives nothing back when its option is not in play. Each one checks its arguments
 * and reads its data first, then sets up the client, sends, and turns the result into an exit code
 * or an error text. A raw answer's body is written to standard output chunk by chunk through a
 * shared BodySink, which also remembers what the final checks need. A GraphQL answer is held whole
 * and printed as indented JSON. Requests that may change data advance the completion cache's
 * generation before and after the exchange.
 */
#include "cli/raw_request.hpp"

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "services/client/error_text.hpp"
#include "cli/argv/os_text.hpp"
#include "services/client/graphql.hpp"
#include "services/client/transport.hpp"
#include "cli/completion/cache.hpp"
#include "cli/execute/answer.hpp"
#include "cli/execute/connection.hpp"
#include "cli/execute/options.hpp"
#include "cli/execute/request.hpp"
#include "cli/stdin.hpp"
#include "platform/os.hpp"

namespace kavro::cli::raw_request {
namespace {

using execute::fail;
using execute::Outcome;
using Task = platform::runtime::Task<std::optional<Outcome>>;

std::string joined_flags(const std::vector<execute::RawRequestFlag>& flags) {
  std::string out;
  for (const auto& flag : flags) {
    if (!out.empty()) out += ", ";
    out += flag.flag;
  }
  return out;
}

// The DATA of the request: the second value, else piped standard input for --post and
// --put; nothing when there is none.
std::expected<std::optional<execute::RequestData>, std::string> request_data(const execute::RawRequestFlag& flag,
                                                                             stdin::InputSlot& slot) {
  // A second value is taken with whatever method was given, so GET and DELETE can carry a body
  // too; only the fall back to standard input depends on the method.
  if (flag.values.size() == 2) {
    auto data = execute::data_file_path(flag.values[1]);
    if (!data) return std::unexpected(std::move(data.error()));
    return std::optional(std::move(*data));
  }
  if (flag.method != "POST" && flag.method != "PUT") return std::nullopt;
  auto input = stdin::value_or_stdin(slot);
  if (auto* error = std::get_if<stdin::ReadError>(&input)) return std::unexpected(error->message);
  if (auto* text = std::get_if<std::string_view>(&input)) {
    // The view is copied so that the request owns its bytes. Piped text has no path, so the
    // content type is chosen without one.
    return std::optional(execute::RequestData{std::string(*text), std::nullopt});
  }
  return std::nullopt;
}

// Where the body of a raw request goes while it arrives: straight to standard output, so
// that a large download needs no memory of its own and shows up as it comes.
struct BodySink {
  int status = 0;
  bool wrote = false;
  // Starts as a line feed and then follows the last byte written, which tells the caller whether
  // the output still needs a line end.
  char last = '\n';
  // Kept apart from write_error: a reader that closed the pipe is not reported, and the exit code
  // then follows the status alone.
  bool reader_gone = false;
  std::optional<std::string> write_error;
  // The start of a 401's body, held until the answer ends: when a redirect took the request
  // to another origin, the credentials stayed behind, and that body is the other origin's
  // refusal of a request without them, not the service's answer.
  std::string held;

  bool write(std::string_view chunk) {
    if (chunk.empty()) return true;
    auto written = platform::os::write_all(STDOUT_FILENO, chunk);
    if (!written) {
      if (written.error().broken_pipe) {
        reader_gone = true;
      } else {
        write_error = execute::standard_output_error_text(written.error());
      }
      return false;
    }
    wrote = true;
    last = chunk.back();
    return true;
  }
  // The exchange empties held before the write, so the same bytes cannot go out twice. With
  // nothing held, write returns true and leaves wrote as it was.
  bool release_held() { return write(std::exchange(held, std::string())); }
};

// A refusal's text is short; a longer 401 body streams as any other.
constexpr std::size_t kHeldRefusalBytes = 64 * 1024;

// The answer's status with its body already on standard output; every status counts.
platform::runtime::Task<std::expected<int, services::client::ApiFailure>> stream_exchange(const services::client::ApiClient& client,
                                                                               services::client::ApiRequest request,
                                                                               std::string_view context,
                                                                               std::shared_ptr<BodySink> sink) {
  if (request.url_error) {
    co_return std::unexpected(services::client::transport_error_text(client, context, {*request.url_error, std::nullopt}));
  }
  // The body goes straight to the descriptor, past stdio's buffer, so text already waiting in that
  // buffer has to leave first to keep its place.
  std::fflush(stdout);
  // The body is not collected here, so its size needs no limit.
  request.http.max_body_bytes = std::numeric_limits<std::size_t>::max();
  // The callback holds its own reference to the sink, which therefore lives as long as the
  // callback does.
  request.http.on_body = [sink](int status, std::string_view chunk) {
    // Noted before any write: if the write fails there may be no response to take the status from,
    // and the code below returns this one.
    sink->status = status;
    // With 60,000 bytes held, a chunk of 10,000 would make 70,000, above the limit of 65,536. The
    // held bytes are then written first and the chunk after them, so the order of the body is
    // kept.
    if (status == 401 && sink->held.size() + chunk.size() <= kHeldRefusalBytes) {
      sink->held.append(chunk);
      return true;
    }
    return sink->release_held() && sink->write(chunk);
  };
  // Copied before the request is moved away, since the origin check compares the answer with the
  // address first asked for.
  const std::string asked = request.http.url;
  auto response = co_await services::client::execute(client.http, std::move(request.http));
  if (response) {
    if (auto refused = services::client::foreign_origin_refusal(asked, *response)) co_return std::unexpected(std::move(*refused));
    // The return value can be ignored: a failed write leaves its mark in the sink, and
    // run_raw_request looks there.
    sink->release_held();
    co_return response->status;
  }
  // The exchange broke off because the output could not be written, which is no transport error.
  // The caller reads the sink to tell a departed reader from a real write error.
  if (sink->reader_gone || sink->write_error) co_return sink->status;
  co_return std::unexpected(services::client::transport_error_text(client, context, response.error()));
}

std::optional<std::string> utf8_problem(std::string_view bytes) {
  if (auto error = argv::first_utf8_error(bytes)) return argv::describe(*error);
  return std::nullopt;
}

}  // namespace

// Only leading slashes go: "//a/b/" becomes "a/b/" and "/" becomes empty. The result points into
// the argument's characters, so those must outlive it.
std::string_view request_path(std::string_view value) {
  while (value.starts_with('/')) value.remove_prefix(1);
  return value;
}

Task run_raw_request(const argv::RawCliArgs& args, auth::HeldProfile& held) {
  const auto flags = execute::raw_http_flags(args);
  if (flags.empty()) co_return std::nullopt;
  // The checks from here to the value count come before standard input is read and before a client
  // is set up, so a wrong command line consumes no input and sends nothing.
  if (flags.size() > 1) {
    co_return fail(fmt::format("Error: {} cannot be combined; use only one at a time", joined_flags(flags)));
  }
  const execute::RawRequestFlag& flag = flags.front();
  if (execute::has_other_command(args)) {
    co_return fail(fmt::format(
        "Error: {} must be used in isolation (no other -p/-g/-m/-j/-d/-u/-O/-G/--gql/etc.)", flag.flag));
  }
  if (flag.values.empty()) co_return fail(fmt::format("Error: {} requires PATH", flag.flag));
  if (flag.values.size() > 2) co_return fail(fmt::format("Error: {} accepts 1 or 2 arguments (PATH [DATA])", flag.flag));

  stdin::InputSlot slot;
  auto data = request_data(flag, slot);
  if (!data) co_return fail(std::move(data.error()));
  // Only POST insists on data. A PUT with neither a second value nor piped input goes out without
  // a body.
  if (flag.method == "POST" && !*data) {
    co_return fail("Error: --post requires DATA (inline string, @filename, or piped via stdin)");
  }

  auto connection = execute::set_up_client(args, held, execute::kCommandTimeouts);
  if (!connection) co_return fail(std::move(connection.error()));
  if (auto refused = auth::require_token(connection->profile)) co_return fail(std::move(*refused));

  services::client::ApiRequest request = connection->client.request(flag.method, request_path(flag.values.front()));
  if (*data) {
    std::string content_type = execute::content_type_for(args.content_type, (*data)->path);
    request.body(std::move((*data)->bytes), std::move(content_type));
  }

  // POST, PUT and DELETE all count as changes, whatever path they name.
  const bool changes_data = flag.method != "GET";
  if (changes_data) completion::cache::advance_generation(connection->profile);
  auto sink = std::make_shared<BodySink>();
  auto status = co_await stream_exchange(connection->client, std::move(request), "Raw HTTP request failed", sink);
  // Runs before the result is looked at: a request whose answer was lost may still have changed
  // something on the service.
  if (changes_data) completion::cache::advance_generation(connection->profile);
  if (!status) co_return fail(execute::response_error_text(status.error()));
  if (sink->write_error) co_return fail(std::move(*sink->write_error));
  // A refusal with nothing in its body still says what happened.
  if (*status >= 400 && !sink->wrote && !sink->reader_gone) co_return fail(services::client::empty_body_text(static_cast<std::uint16_t>(*status)));
  // Ends the output with a line feed when the body did not: "{}" gets one, "{}\n" and an empty
  // body do not.
  if (!sink->reader_gone && sink->wrote && sink->last != '\n') {
    if (auto problem = execute::print_body("\n", execute::EmptyBody::Nothing)) co_return fail(std::move(*problem));
  }
  // A status of 404 gives 1 and one of 302 gives 0; the body has been printed by now in both
  // cases.
  co_return *status >= 400 ? 1 : 0;
}

Task run_graphql_document(const argv::RawCliArgs& args, auth::HeldProfile& held) {
  if (args.gql.is_absent() || (args.gql.has_value() && args.gql.value.empty())) co_return std::nullopt;
  if (args.gql.is_bare() && argv::has_resource_selector(args)) co_return std::nullopt;

  std::string document;
  stdin::InputSlot slot;
  if (args.gql.has_value()) {
    auto data = execute::data_file_path(args.gql.value);
    if (!data) co_return fail(std::move(data.error()));
    // Only data that came with a path is checked, as the message speaks of a file.
    if (data->path) {
      if (auto problem = utf8_problem(data->bytes)) {
        co_return fail(fmt::format("GraphQL query file was not UTF-8: {}", *problem));
      }
    }
    document = std::move(data->bytes);
  } else {
    auto input = stdin::value_or_stdin(slot);
    if (auto* error = std::get_if<stdin::ReadError>(&input)) co_return fail(std::move(error->message));
    if (auto* text = std::get_if<std::string_view>(&input)) document = std::string(*text);
  }

  auto connection = execute::set_up_client(args, held, execute::kCommandTimeouts);
  if (!connection) co_return fail(std::move(connection.error()));

  // A document without a mutation leaves the completion cache alone.
  const bool mutation = execute::graphql_has_mutation(document);
  if (mutation) completion::cache::advance_generation(connection->profile);
  auto answer = co_await services::client::post_graphql(connection->client, document, std::nullopt);
  if (mutation) completion::cache::advance_generation(connection->profile);
  if (!answer) co_return fail(execute::response_error_text(answer.error()));

  std::string text;
  // dump can throw; the failure becomes an error text here instead of leaving the coroutine as an
  // exception.
  try {
    text = answer->dump(2);
  } catch (const std::exception& e) {
    co_return fail(fmt::format("Could not format GraphQL response: {}", e.what()));
  }
  text += '\n';
  if (auto problem = execute::print_body(text, execute::EmptyBody::Nothing)) co_return fail(std::move(*problem));
  // An answer that was printed counts as success; what it contains is not looked at here.
  co_return 0;
}

}  // namespace kavro::cli::raw_request
