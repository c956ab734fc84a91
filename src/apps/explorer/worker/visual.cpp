// Visual resources (plots, grids, mails, documents) and code resources (jobs,
// repositories) recognised from the selection, and the views of visual ones.
#include <fmt/format.h>

#include "apps/explorer/worker/backend.hpp"
#include "apps/explorer/worker/inspect.hpp"
#include "platform/browser.hpp"
#include "platform/text.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::apps::explorer::worker::backend {

namespace {

// Empty pieces are kept, so a leading slash makes piece 0 empty and puts the first real segment at
// index 1: "/v1/a" gives "", "v1" and "a". The pieces are views into `path`, whose characters must
// outlive the returned vector.
std::vector<std::string_view> pieces(std::string_view path) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

namespace catalog = services::resource_catalog;

// The first path naming a resource of `area` of a kind `wanted` accepts, the kind named by
// its catalogue row's plural: either /v1/AREA/KIND/NAME or /v1/users/USER/AREA/KIND/NAME, at
// any depth below it.
template <class Wanted>
std::optional<std::pair<catalog::Kind, std::string>> find_resource(const std::vector<std::string>& paths, std::string_view area,
                                                         Wanted&& wanted) {
  // Order matters: the first path that matches wins, even if a later one names another resource.
  for (const std::string& path : paths) {
    const auto p = pieces(path);
    auto kind_of = [&](std::string_view segment) -> std::optional<catalog::Kind> {
      for (const auto& row : catalog::kResourceKinds) {
        if (row.plural == segment && wanted(row)) return row.kind;
      }
      return std::nullopt;
    };
    // Counting the empty piece 0, /v1/AREA/KIND/NAME makes five pieces, the least this form
    // accepts. Anything deeper is cut off, so /v1/AREA/KIND/NAME/files/x yields
    // /v1/AREA/KIND/NAME.
    if (p.size() > 4 && p[1] == "v1" && p[2] == area) {
      if (auto kind = kind_of(p[3])) return std::pair{*kind, fmt::format("/v1/{}/{}/{}", area, p[3], p[4])};
    } else if (p.size() > 6 && p[1] == "v1" && p[2] == "users" && p[4] == area) {
      // The users/USER pair shifts area, kind and name by two places, hence the seven pieces. The
      // user stays in the returned path.
      if (auto kind = kind_of(p[5])) {
        return std::pair{*kind, fmt::format("/v1/users/{}/{}/{}/{}", p[3], area, p[5], p[6])};
      }
    }
  }
  return std::nullopt;
}

std::string_view stem(std::optional<catalog::Kind> kind) { return kind ? catalog::kind_row(*kind).singular : ""; }

// Formats the list for an error message, as in ["/v1/a", "/v1/a/b"]. Quotes and backslashes are
// escaped so that the end of each path stays clear.
std::string debug_paths(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : paths[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

// Looks in the snapshot's tree first and asks the service only when no loaded content is there.
// `id_path` is the place in the tree and `resource_path` is what gets requested; they can differ,
// since open_view adds a size query to the request alone. Fetched text is returned without being
// merged into the tree.
platform::runtime::Task<std::expected<std::string, std::string>> fetch_text_resource(
    api::ExplorerApiClient& client, const ExplorerSnapshot& snapshot, std::vector<std::string> id_path,
    std::string resource_path) {
  if (auto found = tree::find_node(*snapshot.tree, id_path)) {
    if (const auto* file = std::get_if<tree::File>(found->node); file != nullptr && file->content) {
      co_return *file->content;
    }
  }
  auto entry = co_await api::inspect(client, resource_path);
  if (entry) {
    if (const auto* file = std::get_if<tree::File>(&entry->node); file != nullptr && file->content) {
      co_return *file->content;
    }
  }
  // Reached both when the request fails and when it answers with something other than a file with
  // content; the message names just the path.
  co_return std::unexpected(fmt::format("Error: Unable to load URL from {}", resource_path));
}

}  // namespace

// No match gives a ref without a kind, which callers must test before they use its path.
VisualRef find_visual_resource(const std::vector<std::string>& paths) {
  auto found = find_resource(paths, "vis", [](const catalog::ResourceKind& row) { return row.is_visual; });
  if (!found) return {};
  return VisualRef{found->first, std::move(found->second)};
}

CodeRef find_code_resource(const std::vector<std::string>& paths) {
  // Of the code kinds, the explorer opens jobs and repositories in their views.
  auto found = find_resource(paths, "code", [](const catalog::ResourceKind& row) {
    return row.kind == catalog::Kind::Job || row.kind == catalog::Kind::Repo;
  });
  if (!found) return {};
  return CodeRef{found->first, std::move(found->second)};
}

std::string rendered_file_path(const VisualRef& ref, std::string_view extension) {
  return fmt::format("{}/files/{}.{}", ref.path, stem(ref.kind), extension);
}

// Takes four cells off each side: an area of 80 by 24 asks for cols=76 and rows=20. The cast comes
// before the subtraction so that a width of 3 becomes -1 and is then raised to 0.
std::string with_size_query(std::string_view path, const platform::tui::Rect& area) {
  const int cols = std::max(0, static_cast<int>(area.width) - 4);
  const int rows = std::max(0, static_cast<int>(area.height) - 4);
  return fmt::format("{}?cols={}&rows={}", path, cols, rows);
}

platform::runtime::Task<std::expected<ViewOutcome, std::string>> open_view(api::ExplorerApiClient& client,
                                                                           ExplorerSnapshot& snapshot,
                                                                           ViewKind kind) {
  // Works on a copy, so following links leaves the user's own selection where it was.
  std::vector<std::string> selection = snapshot.selection;
  // The ansi view follows links, a bounded number of hops so that a cycle ends.
  for (int hops = 0; kind == ViewKind::Ansi; ++hops) {
    auto found = tree::find_node(*snapshot.tree, selection);
    const auto* link = found ? std::get_if<tree::Link>(found->node) : nullptr;
    if (link == nullptr || !link->target) break;
    // Checked before the hop is taken: kMaxLinkHops links are followed, and one more is an error.
    if (hops == kMaxLinkHops) co_return std::unexpected(fmt::format("Too many links to follow from {}", *link->target));
    // find_node is given a list of growing prefixes, so the link's single target path is expanded
    // into that form.
    selection = ancestor_paths(*link->target);
  }

  const VisualRef ref = find_visual_resource(selection);
  // The message lists the selection after link following, which may differ from what the user
  // selected.
  if (!ref.kind) co_return std::unexpected(fmt::format("Unknown vis type at {}", debug_paths(selection)));

  std::vector<std::string> id_path = selection;
  if (kind == ViewKind::Browser) {
    std::string url_path = ref.path + "/url";
    id_path.push_back(url_path);
    auto text = co_await fetch_text_resource(client, snapshot, std::move(id_path), url_path);
    if (!text) co_return std::unexpected(std::move(text.error()));
    // Trimmed before the prefix test, so whitespace around the address does not make it fail.
    const std::string_view url = platform::text::trim(*text);
    // The address comes from the service: only web addresses reach the desktop opener.
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
      co_return std::unexpected(fmt::format("Error: not a web address: {}", url));
    }
    auto opened = platform::browser::open_url(url);
    if (!opened) co_return std::unexpected(fmt::format("Error: {}", opened.error()));
    // An empty outcome is success here: the page opens outside this program and there is no text
    // to show.
    co_return ViewOutcome{};
  }
  const std::string rendering = rendered_file_path(ref, kind == ViewKind::Ansi ? "ansi" : "txt");
  // Both levels are pushed because the identity path lists each ancestor, the files folder
  // included, before the rendering itself.
  id_path.push_back(ref.path + "/files");
  id_path.push_back(rendering);
  // The size comes from the main pane and goes into the request alone; the identity path stays
  // free of it.
  auto text = co_await fetch_text_resource(client, snapshot, std::move(id_path),
                                           with_size_query(rendering, snapshot.layout.main));
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return ViewOutcome{std::move(*text)};
}

}  // namespace kavro::apps::explorer::worker::backend
