// What the create and edit dialogs load: the images and spaces a computer may use,
// the tag catalogue, and one computer's configuration files and tags.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "apps/computers/backend.hpp"
#include "apps/computers/backend/bounded.hpp"
#include "services/service.hpp"
#include "services/client/transport.hpp"
#include "platform/runtime/async.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "common/ui/tags_order.hpp"

namespace kavro::apps::computers::backend {

namespace rt = platform::runtime;
using platform::http::Request;
using platform::text::trim;

// Gathers what the dialogs need, each loader giving either a complete value or one message, never
// a partial result. The create options come page by page from one query that asks for two lists,
// and the tag catalogue from a single folder listing. The configuration of a computer comes from
// ten reads running together, whose texts are kept by index and turned into fields only once all
// have arrived.
std::string create_options_query() {
  return "\nquery ComputerCreateOptions($limit: Int, $offset: Int) {\n"
         "  images(limit: $limit, offset: $offset) {\n"
         "    id\n    repo\n    status\n    labels\n    author { username }\n  }\n"
         "  spaces(limit: $limit, offset: $offset) {\n"
         "    id\n    name\n    summary\n    author { username }\n  }\n}\n";
}

Fetch<CreateOptions> load_create_options(const Client& client, std::string api_root) {
  auto endpoint = services::graphql_endpoint(api_root);
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  CreateOptionsBuilder builder;
  std::size_t offset = 0;
  while (offset < kOffsetLimit) {
    auto data = co_await graphql_page(client, *endpoint, create_options_query(), offset, "Create options");
    if (!data) co_return std::unexpected(std::move(data.error().text));
    for (const GqlImage& image : data->images) builder.add_image(image);
    for (const GqlSpace& space : data->spaces) builder.add_space(space);
    // Both lists share one offset, so paging goes on until both pages are short. With 450 images
    // and 30 spaces the requests use offsets 0, 200 and 400; the later pages bring no spaces, and
    // the third, with 50 images, ends the loop.
    if (data->images.size() < kPage && data->spaces.size() < kPage) break;
    offset += std::max(data->images.size(), data->spaces.size());
  }
  co_return std::move(builder).finish();
}

Fetch<std::vector<std::string>> load_tag_catalog(const Client& client, std::string api_root) {
  auto url = services::tags_url(api_root);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request;
  request.url = std::move(*url);
  request.headers.set("Accept", "application/json");
  auto response = co_await services::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(fmt::format("Could not load tags: {}", response.error().text));
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(services::check_response("Could not load tags", *response));
  }
  auto entries = read_directory_entries(std::move(*response));
  if (!entries) co_return std::unexpected(fmt::format("Invalid tag catalog response: {}", to_string(entries.error())));
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (DirectoryEntry& entry : *entries) names.push_back(std::move(entry.name));
  co_return common::ui::tags_order::merge_with_system_tags(std::move(names));
}

namespace {

// Gives the tags sorted and without repeats. Blank names are left out, but the names kept are not
// trimmed.
Fetch<std::vector<std::string>> load_computer_tags(const Client& client, std::string api_root, std::string owner,
                                                   std::string name) {
  const std::string label = fmt::format("{}/{}", owner, name);
  auto url = computer_file_url(api_root, owner, name, "tags");
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request;
  request.url = std::move(*url);
  request.headers.set("Accept", "application/json");
  auto response = co_await services::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(fmt::format("Could not load tags for @{}: {}", label, response.error().text));
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(services::check_response(fmt::format("Could not load tags for @{}", label), *response));
  }
  auto entries = read_directory_entries(std::move(*response));
  if (!entries) {
    co_return std::unexpected(fmt::format("Invalid tag response for @{}: {}", label, to_string(entries.error())));
  }
  std::vector<std::string> tags;
  for (DirectoryEntry& entry : *entries) {
    if (!trim(entry.name).empty()) tags.push_back(std::move(entry.name));
  }
  // Sorting has to come first, since unique removes only neighbouring repeats.
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  co_return tags;
}

// The order is a contract with load_config, which picks each text by its position here, such as 2
// for the cpu and 8 for the spaces. Moving an entry means changing those indexes too.
constexpr std::array<std::string_view, 9> kConfigFiles = {
    "config/type",    "config/image", "config/cpu", "config/memory", "config/disk",
    "config/network", "config/idle",  "config/ttl", "config/spaces",
};

// Each of the ten reads gives a text list: the file's text, or the tag names.
using ConfigFileText = std::expected<std::vector<std::string>, std::string>;

// Indexes 0 to 8 read the file at that position, and 9, one past the last file, reads the tags. A
// file's text is wrapped in a list of exactly one element, so the caller can take the front even
// when the text is empty.
rt::Task<ConfigFileText> config_piece(Client client, std::string api_root, std::string owner, std::string name,
                                   std::size_t index) {
  if (index == kConfigFiles.size()) {
    co_return co_await load_computer_tags(client, std::move(api_root), std::move(owner), std::move(name));
  }
  auto text = co_await fetch_text(client, std::move(api_root), std::move(owner), std::move(name),
                                  std::string(kConfigFiles[index]));
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return std::vector<std::string>{std::move(*text)};
}

}  // namespace

// Reads everything first and interprets it afterwards. An unsupported computer type or an
// unreadable mount list fails the whole load, just as a failed read does.
Fetch<MachineConfig> load_config(const Client& client, std::string api_root, std::string owner, std::string name) {
  std::array<std::string, kConfigFiles.size()> texts;
  std::vector<std::string> tags;
  std::optional<std::string> failure;
  auto make = [&client, &api_root, &owner, &name](std::size_t i) { return config_piece(client, api_root, owner, name, i); };
  auto done = [&](std::size_t i, ConfigFileText piece) {
    if (!piece) {
      failure = std::move(piece.error());
      // Returning false makes run_bounded abort the reads still running, so the first failure to
      // finish is the one reported.
      return false;
    }
    if (i == kConfigFiles.size()) {
      tags = std::move(*piece);
    } else {
      texts[i] = std::move(piece->front());
    }
    return true;
  };
  // The limit equals the count, 9 files plus the tags, so all ten reads start at once.
  auto all = run_bounded<ConfigFileText>(kConfigFiles.size() + 1, kConfigFiles.size() + 1, std::move(make), std::move(done));
  co_await std::move(all);
  // This check must come before any parsing, because after an early stop some texts were never
  // filled in.
  if (failure) co_return std::unexpected(std::move(*failure));

  MachineConfig config;
  config.owner = owner;
  config.name = name;
  config.kind = ComputerType::parse(texts[0]);
  if (config.kind == ComputerType::Unknown) {
    co_return std::unexpected(
        fmt::format("Could not edit @{}/{}: Dravik returned unsupported computer type `{}`", owner, name, texts[0]));
  }
  config.image = std::string(trim(texts[1]));
  config.cpu = std::string(trim(texts[2]));
  config.memory = std::string(trim(texts[3]));
  config.disk = std::string(trim(texts[4]));
  config.network = platform::text::to_ascii_lower(trim(texts[5]));
  config.idle = std::string(trim(texts[6]));
  // An empty text and "off" both leave the field unset; another value is kept trimmed, so " 2h "
  // becomes "2h".
  if (auto ttl = trim(texts[7]); !ttl.empty() && ttl != "off") config.ttl = std::string(ttl);
  auto mounts = parse_space_mounts(texts[8]);
  if (!mounts) co_return std::unexpected(std::move(mounts.error()));
  config.mounts = std::move(*mounts);
  config.tags = std::move(tags);
  co_return config;
}

}  // namespace kavro::apps::computers::backend
