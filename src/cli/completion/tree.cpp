/*
 * Answers a Tab on a service path with the entries of the directory typed so far.
 * load_api_tree_candidates splits the word and uses a fresh cache record for that directory if
 * there is one; otherwise list_api_directory fetches a listing, and entry_candidate reduces each
 * JSON entry to one path segment. A failed fetch falls back first to an older record that is still
 * usable, then to the built-in paths, so the caller gets candidates and not an error. Segments
 * stay bare until the return, when the typed prefix is put in front.
 */
#include "cli/completion/tree.hpp"

#include <fmt/format.h>

#include "cli/completion/api_paths.hpp"
#include "cli/completion/cache.hpp"
#include "cli/completion/networked.hpp"
#include "common/path_segment.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::completion::tree {
namespace {

using Json = nlohmann::ordered_json;
using platform::runtime::Task;

// The result is a view into the caller's text, which must outlive it. A text of slashes alone
// becomes empty.
std::string_view trim_slashes(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// Works on bytes, so a two-byte control character needs both bytes checked: C2 85 is refused,
// while C2 A0 and the letter C3 A9 pass.
bool is_control(std::string_view segment) {
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const auto c = static_cast<unsigned char>(segment[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < segment.size() && static_cast<unsigned char>(segment[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(segment[i + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

// The path of a URL, without scheme, authority, query or fragment.
std::string_view url_path(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const auto slash = url.find('/');
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  }
  if (auto end = url.find_first_of("?#"); end != std::string_view::npos) url = url.substr(0, end);
  return url;
}

// When no listing can be had the well-known paths stand in for it.
std::vector<Candidate> static_path_candidates(const CompletionContext& context) { return api_path_catalogue(context); }

std::vector<Candidate> with_prefix(std::vector<Candidate> list, std::string_view prefix) {
  for (auto& c : list) c.value = std::string(prefix) + c.value;
  return list;
}

}  // namespace

std::optional<TreeRequest> split_tree_word(const CompletionContext& context) {
  const std::string_view word = context.typed;
  const auto last = word.rfind('/');
  const std::string_view raw_dir = last == std::string_view::npos ? std::string_view() : word.substr(0, last);
  // Only the directory to fetch loses its outer slashes; the prefix is built from raw_dir, so the
  // word keeps what was typed. "/a/b/sc" gives directory "a/b" and prefix "/a/b/"; "/sc" gives an
  // empty directory and prefix "/".
  const std::string_view dir = trim_slashes(raw_dir);
  TreeRequest out;
  if (context.slot == Slot::ApiPath) {
    out.directory = std::string(dir);
  } else if (context.slot == Slot::ResourcePath && context.kind && context.resource_name) {
    // The names typed so far are one segment each, as the command itself will send them:
    // a listing must not be fetched from another place than the command would use.
    const auto& kind = services::resource_catalog::kind_row(*context.kind);
    auto name = common::path_segment(*context.resource_name);
    auto inside = common::path_segments(dir);
    if (!name || !inside) return std::nullopt;
    out.directory = fmt::format("{}/{}/{}", kind.is_visual ? "vis" : "code", kind.plural, *name);
    if (context.scope.user && !context.scope.user->empty()) {
      auto user = common::path_segment(*context.scope.user);
      if (!user) return std::nullopt;
      out.directory = fmt::format("users/{}/{}", *user, out.directory);
    }
    // Comes after the user part so that the typed folders end up innermost: user "bob", plural
    // "p", name "n" and the word "src/ma" give "users/bob/code/p/n/src" for a kind that is not
    // visual.
    if (!inside->empty()) out.directory = fmt::format("{}/{}", out.directory, *inside);
  } else {
    return std::nullopt;
  }
  if (last != std::string_view::npos) out.prefix = fmt::format("{}/", raw_dir);
  return out;
}

std::optional<Candidate> entry_candidate(const Json& entry, std::string_view base) {
  if (!entry.is_object()) return std::nullopt;
  auto type_it = entry.find("type");
  if (type_it == entry.end() || !type_it->is_string()) return std::nullopt;
  const std::string type = type_it->get<std::string>();
  if (type != "dir" && type != "system_dir" && type != "file" && type != "link" && type != "system_file") {
    return std::nullopt;
  }
  std::string name;
  if (auto n = entry.find("name"); n != entry.end() && n->is_string()) name = n->get<std::string>();
  std::string segment;
  if (auto uri = entry.find("uri"); uri != entry.end() && uri->is_string()) {
    // Takes a reference to the string inside the entry, since trimmed is a view and would dangle
    // if it were made from a temporary copy.
    const std::string_view trimmed = trim_slashes(uri->get_ref<const std::string&>());
    if (base.empty()) {
      segment = std::string(trimmed);
    } else {
      // The size test comes first because it keeps the index in range and leaves at least one
      // character for the segment. With base "a/b", the uri "/a/b/c" yields "c", while "a/b"
      // itself and "a/bc/d" are refused.
      if (trimmed.size() <= base.size() + 1 || !trimmed.starts_with(base) || trimmed[base.size()] != '/') {
        return std::nullopt;
      }
      segment = std::string(trimmed.substr(base.size() + 1));
    }
  } else {
    std::string_view n = name;
    while (n.ends_with('/')) n.remove_suffix(1);
    segment = std::string(n);
  }
  // A candidate must be exactly one step below the base, so a deeper uri, which still holds a "/",
  // is dropped here. "?" and "#" would end the path when the finished word is read as a URL.
  if (segment.empty() || segment == "." || segment == ".." || segment.find_first_of("/#?") != std::string::npos ||
      is_control(segment)) {
    return std::nullopt;
  }
  const bool dir = type == "dir" || type == "system_dir";
  // The slash after a folder lets the next Tab go one level down: "con/" behind the prefix "/a/"
  // makes "/a/con/", which split_tree_word reads as directory "a/con". An entry without a name
  // shows its type instead.
  return Candidate::make(dir ? segment + "/" : segment, name.empty() ? type : name, type);
}

services::client::ApiTask<std::vector<Candidate>> list_api_directory(const services::client::ApiClient& client, std::string directory) {
  // The task holds client by reference, so the caller must keep the client alive until the task
  // has finished; directory is the task's own copy.
  auto request = client.request("GET", directory);
  request.http.max_body_bytes = kMaxListingBytes;
  auto answer = co_await services::client::fetch_bytes(client, std::move(request), "Could not list the API directory");
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto fail = [](std::string text) { return std::unexpected(services::client::ApiFailure{std::move(text)}); };
  if (answer->status < 200 || answer->status > 299) co_return fail("status");
  auto type = answer->headers.get("x-kvr-type");
  // The second header is asked only when the first is absent. A first header that is present but
  // empty fails below.
  if (!type) type = answer->headers.get("x-kx-type");
  if (!type || type->empty()) co_return fail("type");
  for (char c : *type) {
    if (c != '\t' && (c < ' ' || c > '~')) co_return fail("type");
  }
  // A file has nothing inside, so this is a successful empty list, which the loader stores like
  // any other listing, not a failure.
  if (*type == "file" || *type == "link" || *type == "system_file") co_return std::vector<Candidate>{};
  if (*type != "dir" && *type != "system_dir") co_return fail("type");
  if (answer->body.size() > kMaxListingBytes) co_return fail("size");
  Json listing = Json::parse(answer->body, nullptr, false);
  if (listing.is_discarded() || !listing.is_array()) co_return fail("listing");
  const std::string final_dir(trim_slashes(url_path(answer->effective_url)));
  std::vector<Candidate> out;
  for (const auto& entry : listing) {
    auto candidate = entry_candidate(entry, final_dir);
    // Entry paths may be relative to the final URL's path or to the directory asked for. If the
    // final path is "api/x" and "x" was asked for, the uri "/x/y" fails the first try and gives
    // "y" on this one.
    if (!candidate) candidate = entry_candidate(entry, directory);
    if (!candidate) continue;
    out.push_back(std::move(*candidate));
    if (out.size() == kMaxEntries) break;
  }
  // Entries that all lie outside the folder asked for say nothing about what is in it;
  // an empty answer from them would be cached as the truth, so it counts as a failure.
  if (out.empty() && !listing.empty()) co_return fail("entries");
  co_return out;
}

Task<std::vector<Candidate>> load_api_tree_candidates(CompletionContext context) {
  auto request = split_tree_word(context);
  if (!request) co_return static_path_candidates(context);
  const std::string key = "api-tree:" + request->directory;
  auto profile = load_profile(context.scope);
  if (!profile) co_return static_path_candidates(context);
  const std::string directory = request->directory;
  // The lambda only starts the coroutine and hands it a copy of directory; the client it refers to
  // is a local of the awaiting function and so outlives the fetch.
  auto list = [directory](const services::client::ApiClient& c) { return list_api_directory(c, directory); };
  auto make_client = [&] { return services::client::ApiClient::create(*profile, false, kConnectSeconds, kFetchLimit); };
  auto path = cache::path_for_key(key, {}, *profile);
  if (!path) {
    auto client = make_client();
    if (!client) co_return static_path_candidates(context);
    auto got = co_await platform::runtime::timeout(kFetchLimit, list(*client));
    if (!got || !*got) co_return static_path_candidates(context);
    co_return with_prefix(std::move(**got), request->prefix);
  }
  const std::uint64_t now = cache::unix_now();
  std::optional<std::vector<Candidate>> stale;
  if (auto record = cache::read_record(*path, now)) {
    const std::uint64_t age = cache::record_age(*record, now);
    // A fresh record answers before any client is made. An older one is only kept aside, for use
    // if the client or the fetch fails.
    if (age <= cache::kFreshSeconds) co_return with_prefix(std::move(record->candidates), request->prefix);
    if (age <= cache::kUsableSeconds) stale = std::move(record->candidates);
  }
  // Read before the request goes out, so that store_candidates and record_failure both receive the
  // generation as it stood before the fetch, not one changed meanwhile.
  const std::uint64_t generation = cache::read_generation(*path);
  auto client = make_client();
  if (!client) {
    if (stale) co_return with_prefix(std::move(*stale), request->prefix);
    co_return static_path_candidates(context);
  }
  auto got = co_await platform::runtime::timeout(kFetchLimit, list(*client));
  if (got && *got) {
    // Must come before the return below, which moves the list away and puts this word's prefix on
    // it.
    cache::store_candidates(*path, **got, generation);
    co_return with_prefix(std::move(**got), request->prefix);
  }
  cache::record_failure(*path, generation);
  if (stale) co_return with_prefix(std::move(*stale), request->prefix);
  co_return static_path_candidates(context);
}

}  // namespace kavro::cli::completion::tree
