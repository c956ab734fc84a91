#include "apps/plots/backend.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "apps/service.hpp"
#include "cli/client/transport.hpp"
#include "cli/client/url.hpp"
#include "cli/resource_catalog.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::plots::backend {
namespace {

namespace catalog = cli::resource_catalog;
using platform::http::Request;
using platform::http::Response;

const catalog::ResourceKind& kind_of(std::uint8_t kind) { return catalog::kind_row(kind < 4 ? kind : 0); }

std::string_view extra_fields(std::uint8_t kind) {
  if (kind == 0) return "title caption";
  if (kind == 2) return "subject";
  return "";
}

bool in_path_set(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}' || c == '/' || c == '%' || c == '\\';
}

bool ok_status(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::string escape_path_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    auto c = static_cast<unsigned char>(ch);
    if (in_path_set(c)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::expected<std::string, std::string> resource_url(std::string_view api_root, std::uint8_t kind,
                                                     std::string_view owner, std::string_view id,
                                                     const std::vector<std::string_view>& tail) {
  auto url = cli::client::parse_url(api_root);
  if (!url) return std::unexpected(fmt::format("Invalid API root `{}`: {}", api_root, url.error()));
  if (url->cannot_be_a_base) return std::unexpected(std::string("API root cannot contain visual-resource paths"));
  std::string path = url->path;
  if (!path.empty() && path.back() == '/') path.pop_back();
  for (std::string_view segment : {std::string_view("users"), owner, std::string_view("vis"), kind_of(kind).plural, id}) {
    path += '/';
    path += escape_path_segment(segment);
  }
  for (std::string_view segment : tail) {
    path += '/';
    path += escape_path_segment(segment);
  }
  url->path = std::move(path);
  url->query.reset();
  url->fragment.reset();
  return cli::client::to_string(*url);
}

std::string catalog_query(std::uint8_t kind) {
  const auto& row = kind_of(kind);
  return fmt::format(
      "\nquery AccessibleVisualResources($limit: Int, $offset: Int) {{\n  resources: {}(limit: $limit, offset: $offset) "
      "{{\n    {}\n    {}\n  }}\n}}\n",
      row.plural, row.gql_fields, extra_fields(kind));
}

Fetch<std::vector<VisualRow>> fetch_catalog(std::uint8_t kind, cli::client::HttpClient client, std::string api_root) {
  const auto& row_kind = kind_of(kind);
  auto endpoint = apps::service::graphql_endpoint(api_root);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  const std::string query = catalog_query(kind);
  std::vector<VisualRow> rows;
  std::unordered_set<std::string> seen;
  for (std::size_t offset = 0; offset < kCatalogCap;) {
    Json body = Json::object();
    body["query"] = query;
    body["variables"] = Json{{"limit", kCatalogPage}, {"offset", offset}};
    Request request;
    request.method = "POST";
    request.url = *endpoint;
    request.content_type = "application/json";
    request.body = body.dump();
    auto response = co_await cli::client::execute(client, std::move(request));
    if (!response) {
      co_return std::unexpected(fmt::format("{} catalog request failed: {}", row_kind.capital, response.error().text));
    }
    if (!ok_status(response->status)) {
      co_return std::unexpected(
          apps::service::check_response(fmt::format("{} catalog failed", row_kind.capital), *response));
    }
    Json envelope = Json::parse(response->body, nullptr, /*allow_exceptions=*/false);
    if (envelope.is_discarded() || !envelope.is_object()) {
      co_return std::unexpected(fmt::format("{} catalog response was invalid: {}", row_kind.capital,
                                            envelope.is_discarded() ? "not JSON" : "not an object"));
    }
    if (auto errors = envelope.find("errors"); errors != envelope.end() && !errors->is_null()) {
      if (!errors->is_array()) {
        co_return std::unexpected(fmt::format("{} catalog response was invalid: errors is not a list", row_kind.capital));
      }
      if (!errors->empty()) {
        std::string joined;
        for (const Json& e : *errors) {
          auto message = e.is_object() ? e.find("message") : e.end();
          if (!e.is_object() || message == e.end() || !message->is_string()) {
            co_return std::unexpected(
                fmt::format("{} catalog response was invalid: an error has no message", row_kind.capital));
          }
          if (!joined.empty()) joined += ", ";
          joined += message->get<std::string>();
        }
        co_return std::unexpected(std::move(joined));
      }
    }
    auto data = envelope.find("data");
    if (data == envelope.end() || data->is_null()) {
      co_return std::unexpected(fmt::format("{} catalog response contained no data", row_kind.capital));
    }
    Json resources = Json::array();
    if (data->is_object()) {
      if (auto it = data->find("resources"); it != data->end() && it->is_array()) resources = std::move(*it);
    }
    std::size_t added = 0;
    for (Json& entry : resources) {
      VisualRow row = VisualResource::from_json(std::move(entry), kind);
      row.owner = std::string(platform::text::trim(row.owner));
      row.id = std::string(platform::text::trim(row.id));
      if (row.owner.empty() || row.id.empty()) continue;
      std::string key = platform::text::to_ascii_lower(row.owner + "/" + row.id);
      if (!seen.insert(std::move(key)).second) continue;
      rows.push_back(std::move(row));
      ++added;
    }
    if (resources.size() < kCatalogPage || added == 0) break;
    offset += resources.size();
  }
  co_return rows;
}

Fetch<std::string> fetch_ansi(std::uint8_t kind, cli::client::HttpClient client, std::string api_root,
                              std::string owner, std::string id, std::uint16_t cols, std::uint16_t rows, bool preview) {
  const auto& row_kind = kind_of(kind);
  std::string context = fmt::format("Could not load ANSI {} @{}/{}", row_kind.singular, owner, id);
  std::string file = fmt::format("{}.ansi", row_kind.singular);
  auto url = resource_url(api_root, kind, owner, id, {"files", file});
  if (!url) co_return std::unexpected(url.error());
  std::string query = fmt::format("?cols={}&rows={}", std::max<std::uint16_t>(cols, 1), std::max<std::uint16_t>(rows, 1));
  if (preview) query += "&h=f";
  Request request;
  request.url = *url + query;
  auto response = co_await cli::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(fmt::format("{}: {}", context, response.error().text));
  if (!ok_status(response->status)) co_return std::unexpected(apps::service::check_response(context, *response));
  co_return std::move(response->body);
}

Fetch<std::string> load_log(std::uint8_t kind, cli::client::HttpClient client, std::string api_root,
                            std::string owner, std::string id) {
  const auto& row_kind = kind_of(kind);
  std::string label = fmt::format("@{}/{}", owner, id);
  std::string context = fmt::format("Could not load {} log for {}", row_kind.singular, label);
  auto url = resource_url(api_root, kind, owner, id, {"log"});
  if (!url) co_return std::unexpected(url.error());
  Request request;
  request.url = *url;
  request.headers.set("Accept", "text/plain");
  auto response = co_await cli::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(fmt::format("{}: {}", context, response.error().text));
  if (!ok_status(response->status)) co_return std::unexpected(apps::service::check_response(context, *response));
  co_return std::move(response->body);
}

}  // namespace kavro::apps::plots::backend
