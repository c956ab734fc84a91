/*
 * Offers fixed API paths for completion, cut down to the directory level being typed. The
 * context's slot picks the table: the top level, or the common properties joined with those of the
 * resource's kind. The typed text is split at its last slash, entries outside that directory are
 * dropped, and a longer entry is cut after its next slash and offered as a directory. The
 * unfinished last piece is not matched here, so candidates may not fit it yet.
 */
#include "cli/completion/api_paths.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "services/resource_catalog.hpp"

namespace kavro::cli::completion {
namespace {

namespace rc = services::resource_catalog;

// Holds views only, so the text behind an entry must outlive it: the tables use literals, and
// top_level keeps its composed paths in a static array.
struct Entry {
  std::string_view path;
  std::string_view description;
};

// The top level: the account's paths, each kind's ("vis/plots/", in the catalogue's
// order), then the directories.
constexpr Entry kAccountPaths[] = {
    {"admin/profile/overview", "current profile overview"},
    {"admin/keys/", "SSH keys"},
    {"users/", "user resources"},
};
constexpr Entry kDirectoryPaths[] = {
    {"o/", "groups and shares"},
    {"tags/", "tag directory"},
    {"whoami", "authenticated username"},
};

std::vector<Entry> top_level() {
  // Built once, on the first call, and kept for the whole run because the returned entries point
  // into these strings. Slots are chosen with index_of both here and below, so the lookup does not
  // depend on the order of the rows.
  static const std::array<std::string, rc::kKindCount> kind_paths = [] {
    std::array<std::string, rc::kKindCount> paths;
    for (const rc::ResourceKind& row : rc::kResourceKinds) {
      paths[rc::index_of(row.kind)] = fmt::format("{}/{}/", rc::area(row), row.plural);
    }
    return paths;
  }();
  std::vector<Entry> entries(std::begin(kAccountPaths), std::end(kAccountPaths));
  for (const rc::ResourceKind& row : rc::kResourceKinds) {
    entries.push_back({kind_paths[rc::index_of(row.kind)], row.long_plural});
  }
  entries.insert(entries.end(), std::begin(kDirectoryPaths), std::end(kDirectoryPaths));
  return entries;
}

constexpr Entry kCommon[] = {
    {"name", "display name"},      {"summary", "short summary"}, {"description", "description"},
    {"url", "public URL"},         {"config/type", "resource type"}, {"files/", "resource files"},
    {"shared", "sharing entries"}, {"tags", "tag entries"},      {"status", "resource status"},
    {"logs", "resource logs"},
};

// Used when the kind is not known: a mix of properties that belong to different kinds.
constexpr Entry kNoKind[] = {
    {"config/image", "machine/job image"}, {"config/network", "network policy"},
    {"config/spaces", "mounted spaces"},   {"config/schedule", "job schedule"},
    {"config/enabled", "job enabled state"}, {"config/chains", "job chains grammar"},
    {"data", "resource data"},             {"content", "resource content"},
    {"files/plot.ansi", "terminal plot"},
};
constexpr Entry kPlot[] = {
    {"data", "plot data"},           {"config/caption", "plot caption"},
    {"config/title", "plot title"},  {"config/colors/colors", "plot color sequence"},
    {"config/colors/type", "plot color mode"}, {"files/plot.ansi", "terminal plot"},
};
constexpr Entry kGrid[] = {
    {"layout", "grid layout"}, {"mapping", "grid resource mapping"}, {"config/theme", "grid theme"},
    {"files/grid.ansi", "terminal grid"},
};
constexpr Entry kMail[] = {
    {"content", "mail content"},      {"recipients/to", "To recipients"}, {"recipients/cc", "Cc recipients"},
    {"recipients/bcc", "Bcc recipients"}, {"config/subject", "mail subject"}, {"config/theme", "mail theme"},
    {"files/mail.ansi", "terminal mail"},
};
constexpr Entry kDoc[] = {
    {"content", "document content"}, {"config/title", "document title"}, {"config/theme", "document theme"},
    {"config/toc", "table of contents mode"}, {"files/doc.ansi", "terminal document"},
};
constexpr Entry kJob[] = {
    {"data", "run the job"},           {"config/image", "job image"},
    {"config/schedule", "job schedule"}, {"config/enabled", "job enabled state"},
    {"config/chains", "job chains grammar"}, {"config/extract", "job extraction config"},
    {"config/render", "job rendering config"},
};
constexpr Entry kSpace[] = {{"content/", "space content"}};
constexpr Entry kRepo[] = {
    {"config/image", "base image"}, {"branches/", "Git branches"}, {"commits/", "Git commits"}};
constexpr Entry kComputer[] = {
    {"config/image", "computer image"}, {"config/cpu", "virtual CPU count"},
    {"config/memory", "memory capacity"}, {"config/disk", "disk capacity"},
    {"config/network", "network policy"}, {"config/spaces", "mounted spaces"},
    {"config/idle", "idle shutdown duration"}, {"config/ttl", "ephemeral time to live"},
    {"info", "runtime information"},
};
constexpr Entry kImage[] = {{"config/repo", "source repository"}, {"labels", "image labels"}};

std::span<const Entry> own_entries(std::optional<services::resource_catalog::Kind> kind) {
  if (!kind) return kNoKind;
  switch (*kind) {
    case rc::Kind::Plot: return kPlot;
    case rc::Kind::Grid: return kGrid;
    case rc::Kind::Mail: return kMail;
    case rc::Kind::Doc: return kDoc;
    case rc::Kind::Job: return kJob;
    case rc::Kind::Space: return kSpace;
    case rc::Kind::Repo: return kRepo;
    case rc::Kind::Computer: return kComputer;
    case rc::Kind::Image: return kImage;
  }
  // Every kind is named above, so that a new one fails the build until its paths are given.
  return kNoKind;
}

}  // namespace

std::vector<Candidate> api_path_catalogue(const CompletionContext& context) {
  std::vector<Entry> entries;
  if (context.slot == Slot::ApiPath) {
    entries = top_level();
  } else if (context.slot == Slot::ResourcePath) {
    entries.assign(std::begin(kCommon), std::end(kCommon));
    const auto own = own_entries(context.kind);
    entries.insert(entries.end(), own.begin(), own.end());
    // Sorting brings equal paths side by side, which std::unique needs to drop them. The sort is
    // stable, so if both tables name a path the common entry stays in front and its description is
    // the one kept.
    std::ranges::stable_sort(entries, {}, &Entry::path);
    entries.erase(std::unique(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path == b.path; }),
                  entries.end());
  } else {
    return {};
  }
  std::string_view typed = context.typed;
  // Remembered before the slashes are removed, because the tables hold paths without a leading
  // one; a single slash is put back on each value at the end, even if several were typed.
  const bool rooted = typed.starts_with('/');
  while (typed.starts_with('/')) typed.remove_prefix(1);
  const auto last = typed.rfind('/');
  // Keeps the trailing slash: "config/co" gives "config/", and text without a slash gives an empty
  // directory, which each entry starts with.
  const std::string_view dir = last == std::string_view::npos ? std::string_view() : typed.substr(0, last + 1);
  auto description_of = [&](std::string_view path) -> std::string_view {
    for (const auto& e : entries) {
      if (e.path == path) return e.description;
    }
    // A directory without an entry of its own, such as "config/", gets this general word, while
    // "files/" finds its own description.
    return "directory";
  };
  std::vector<Candidate> out;
  for (const auto& e : entries) {
    if (!e.path.starts_with(dir)) continue;
    const std::string_view rest = e.path.substr(dir.size());
    Candidate c;
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
      // For the directory "config/" the entry "config/colors/colors" leaves "colors/colors" and is
      // offered as "config/colors/"; with nothing typed it is offered as "config/".
      c.value = std::string(dir) + std::string(rest.substr(0, slash + 1));
      // An entry that is itself the directory brings its own description; a cut one must look for
      // the entry of the shortened path.
      c.description = std::string(c.value == e.path ? e.description : description_of(c.value));
      c.kind = "dir";
    } else {
      c.value = std::string(e.path);
      c.description = std::string(e.description);
      c.kind = "file";
    }
    if (rooted) c.value.insert(0, "/");
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace kavro::cli::completion
