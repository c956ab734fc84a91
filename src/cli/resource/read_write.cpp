/*
 * Reads a path of a resource to a file descriptor and writes a text value to one, both over the
 * authenticated client. A read checks the sub-path, joins it, fetches the body through get_text,
 * which turns refused statuses and malformed UTF-8 into failure texts, and then prints it. A write
 * first refuses another user's resource, then posts the value. Both share write_error_text for the
 * service's own words.
 */
#include "cli/resource/read_write.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/client/error_text.hpp"
#include "cli/argv/os_text.hpp"
#include "services/client/send.hpp"
#include "cli/execute/answer.hpp"
#include "cli/resource/paths.hpp"
#include "cli/resource/terminal_colours.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"

namespace kavro::cli::resource {
namespace {

// How the HTTP layer words a body past the client's limit.
constexpr std::string_view kTooLargeCause = "response body is larger than";

// The type is tested first because get<std::string>() throws on a value that is not a string.
std::string string_or_empty(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// A broken pipe counts as success, so a command piped into a reader that stops early does not end
// with an error. Descriptor 1 goes through write_stdout_after_stdio and has its own error wording;
// other descriptors are written directly.
std::expected<void, std::string> print_exact(std::string_view text, int fd) {
  if (text.empty()) return {};
  std::expected<void, platform::os::WriteError> written =
      fd == 1 ? platform::os::write_stdout_after_stdio(text) : platform::os::write_all(fd, text);
  // A reader that went away (`| head`) has all it wanted.
  if (!written && !written.error().broken_pipe) {
    if (fd == 1) return std::unexpected(execute::standard_output_error_text(written.error()));
    return std::unexpected(platform::os::to_string(written.error()));
  }
  return {};
}

}  // namespace

// Parsing without exceptions makes a body that is not JSON a discarded value, which is no object,
// so both object checks fail and the body is summarised instead. Status 404 with no message left
// still gives the "(HTTP 404)" form, because the empty case is tested first.
std::string write_error_text(std::string_view action, std::uint16_t status, std::string_view body) {
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  std::string message;
  if (parsed.is_object() && parsed.contains("message") && parsed["message"].is_string() &&
      !parsed["message"].get<std::string>().empty()) {
    message = parsed["message"].get<std::string>();
  } else {
    message = services::client::summarise_body(body);
  }
  if (parsed.is_object() && parsed.contains("rejected") && parsed["rejected"].is_array()) {
    std::vector<std::string> lines;
    for (const auto& entry : parsed["rejected"]) {
      // Entries without both keys are skipped, so a malformed list cannot fail the error report
      // itself.
      if (!entry.is_object() || !entry.contains("line") || !entry.contains("reason")) continue;
      lines.push_back(fmt::format("{}: {}", string_or_empty(entry["line"]), string_or_empty(entry["reason"])));
    }
    if (!lines.empty()) message += fmt::format(" [{}]", fmt::join(lines, "; "));
  }
  if (message.empty()) return fmt::format("{} (HTTP {})", action, status);
  message = services::client::cut_error_text(std::move(message));
  if (status == 404) return fmt::format("Resource not found: {}", message);
  return fmt::format("{} (HTTP {}): {}", action, status, message);
}

// The task keeps a reference to the client, which must outlive it, while path and context are held
// by value. Status 404 is answered before write_error_text, so its message shows the full URL.
TextTask get_text(const services::client::ApiClient& client, std::string path, std::string context) {
  client.log_request("GET", path);
  services::client::ApiRequest request = client.request("GET", path);
  // Checked as it arrives: only what the transfer could not vouch for is read again below.
  request.http.check_utf8 = true;
  auto answer = co_await services::client::fetch_bytes(client, std::move(request), context);
  if (!answer) {
    std::string text = execute::response_error_text(answer.error());
    // The read holds the body it shows, so it has a limit; the raw request has none.
    if (text.find(kTooLargeCause) != std::string::npos) {
      text += fmt::format(" (--get {} streams a body of any size to standard output)", path);
    }
    co_return std::unexpected(std::move(text));
  }
  if (answer->status == 404) co_return std::unexpected(fmt::format("Resource not found: {}{}", client.base_url, path));
  // A refused read is a failure with the service's words, never text to print.
  if (answer->status >= 400) co_return std::unexpected(write_error_text(context, answer->status, answer->body));
  // The count is capped at the body size because substr throws on a start past the end. Only the
  // tail is scanned again, so the offset found is relative to it: with 100 bytes already checked
  // and an error 5 bytes into the tail, the reported position is 105.
  const std::size_t checked = std::min(answer->utf8_valid, answer->body.size());
  if (auto error = argv::first_utf8_error(std::string_view(answer->body).substr(checked))) {
    error->valid_up_to += checked;
    co_return std::unexpected(fmt::format("UnicodeDecodeError: {}", argv::describe(*error)));
  }
  co_return std::move(answer->body);
}

// The sub-path is encoded before the query is attached, so a "?" typed in the sub-path does not
// start the query. Printing begins after the whole body has arrived and passed its checks, so a
// failed read prints no partial text.
DoneTask read_resource(const services::client::ApiClient& client, std::string resource_path, std::string sub_path,
                       std::optional<std::string> query, int fd, Shown shown) {
  auto inside = resource::sub_path(sub_path);
  if (!inside) co_return std::unexpected(std::move(inside.error()));
  std::string path = join_path(resource_path, *inside);
  if (query && !query->empty()) path += "?" + *query;
  auto text = co_await get_text(client, std::move(path), "Could not read resource");
  if (!text) co_return std::unexpected(std::move(text.error()));
  if (shown == Shown::ColourOnly) co_return print_exact(keep_colour_only(*text), fd);
  co_return print_exact(*text, fd);
}

DoneTask write_resource(const services::client::ApiClient& client, std::optional<std::string> user_scope, services::resource_catalog::Kind kind,
                        std::string resource_path, std::string sub_path, std::string value) {
  if (refuse_foreign_write(user_scope, kind)) co_return std::expected<void, std::string>{};
  auto inside = resource::sub_path(sub_path);
  if (!inside) co_return std::unexpected(std::move(inside.error()));
  const std::string path = join_path(resource_path, *inside);
  client.log_request("POST", path);
  services::client::ApiRequest request = client.request("POST", path);
  request.body(std::move(value), "text/plain");
  auto answer = co_await services::client::send_authenticated(client, std::move(request), "Could not write resource");
  if (!answer) co_return std::unexpected(execute::response_error_text(answer.error()));
  // A conflict (409) ends the command as a success, like any status below 400, so the caller
  // cannot tell the two apart.
  if (answer->status < 400 || answer->status == 409) co_return std::expected<void, std::string>{};
  if (answer->status == 404) co_return std::unexpected(fmt::format("Resource not found: {}{}", client.base_url, path));
  co_return std::unexpected(write_error_text("Could not write resource", answer->status, answer->body));
}

}  // namespace kavro::cli::resource
