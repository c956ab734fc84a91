#pragma once
// Reading one path of a resource as text and writing one text value to a path, with the
// wording of their failures. Failures are the texts the command ends with.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"
#include "services/resource_catalog/kind.hpp"

namespace kavro::cli::resource {

using TextTask = platform::runtime::Task<std::expected<std::string, std::string>>;
using DoneTask = platform::runtime::Task<std::expected<void, std::string>>;

// GET base URL + path. 404 fails with "Resource not found: {url}"; any other refused
// status (400 and above) fails with write_error_text of `context`; a body that is not
// UTF-8 fails with "UnicodeDecodeError: …".
TextTask get_text(const services::client::ApiClient& client, std::string path, std::string context);

// How a read is printed: as it came, or with every terminal command but colour taken out
// (keep_colour_only), for a rendering meant for a terminal.
enum class Shown : std::uint8_t { Exact, ColourOnly };

// Reads the resource path joined with `sub_path` (and "?query") and prints the text on
// standard output as `shown` says, then flushes.
DoneTask read_resource(const services::client::ApiClient& client, std::string resource_path, std::string sub_path,
                       std::optional<std::string> query, int fd = 1, Shown shown = Shown::Exact);

// POSTs `value` as text/plain to the resource path joined with `sub_path`. With a user
// scope it prints the refusal and sends nothing. Below 400 and 409 succeed.
DoneTask write_resource(const services::client::ApiClient& client, std::optional<std::string> user_scope, services::resource_catalog::Kind kind,
                        std::string resource_path, std::string sub_path, std::string value);

// "{action} (HTTP {status}): " and the service's "message" (else the trimmed body, an HTML
// page by its title or first line) with the " [line: reason; …]" entries of a "rejected"
// list; "{action} (HTTP {status})" when nothing is left to show; "Resource not found:
// {message}" for 404.
std::string write_error_text(std::string_view action, std::uint16_t status, std::string_view body);

}  // namespace kavro::cli::resource
