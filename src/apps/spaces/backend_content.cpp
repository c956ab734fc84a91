// Naming a space and its paths as URLs, listing one folder, deleting paths in the
// background, and the content type a file name implies.
#include <fmt/format.h>

#include "services/service.hpp"
#include "apps/spaces/backend.hpp"
#include "apps/spaces/backend_http.hpp"
#include "services/client/transport.hpp"
#include "services/client/url.hpp"
#include "platform/json.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::apps::spaces::backend {

namespace json = platform::json;
using platform::http::Request;

// ---- Shared request helpers ------------------------------------------------------------

namespace detail {

// An empty accept leaves the header out instead of sending it blank.
Request request(std::string method, std::string url, std::string_view accept) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  if (!accept.empty()) r.headers.set("Accept", std::string(accept));
  return r;
}

// Returns the response whatever its status, so callers test ok_status themselves.
platform::runtime::Task<Sent> send(const HttpClient& client, Request request) {
  co_return co_await services::client::execute(client, std::move(request));
}

// For requests whose answer body is not needed. send_prefix opens the message when no response
// came back; subject is handed to check_response when one came with a failing status.
Fetch<void> send_checked(const HttpClient& client, Request request, std::string_view send_prefix,
                         std::string_view subject) {
  auto response = co_await services::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(fmt::format("{}: {}", send_prefix, response.error().text));
  if (!ok_status(response->status)) co_return std::unexpected(services::check_response(subject, *response));
  co_return std::expected<void, std::string>{};
}

}  // namespace detail

void send_event(const EventSender& events, const Wake& wake, SpacesEvent event) {
  // A view that has gone loses the event; nobody is woken for it.
  if (events.send(std::move(event))) wake.notify();
}

// ---- URLs ------------------------------------------------------------------------------

namespace {

// Picks the bytes to percent-encode: controls and space, everything from 0x7F up, and characters
// with a meaning in URLs. "/" and "%" are included so that a name holding them stays one segment:
// "a/b" becomes "a%2Fb" and "50%" becomes "50%25".
bool escaped(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}' || c == '/' || c == '%' || c == '\\';
}

// The API root's URL with its query and fragment dropped and one trailing "/" removed.
std::expected<services::client::Url, std::string> root_url(std::string_view api_root) {
  // The path must end without "/" because append writes one before each segment: a root path of
  // "/api/" becomes "/api", and "users" then gives "/api/users" rather than "/api//users".
  auto url = services::client::parse_url(api_root);
  if (!url) return std::unexpected(fmt::format("Invalid API root '{}': {}", api_root, url.error()));
  url->query.reset();
  url->fragment.reset();
  // A URL such as "mailto:x" has no path hierarchy to add segments to.
  if (url->cannot_be_a_base) return std::unexpected(std::string("API root cannot contain space paths"));
  if (!url->path.empty() && url->path.back() == '/') url->path.pop_back();
  return url;
}

// The path is touched only after encoding succeeds, so a refused segment leaves it as it was.
std::expected<void, std::string> append(std::string& path, std::string_view segment) {
  auto encoded = encode_segment(segment);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  path += '/';
  path += *encoded;
  return {};
}

// Base for the URLs inside one space. Owner "team" and space "my app" add
// "/users/team/code/spaces/my%20app" to the root's path. Both names pass through append, so a "/"
// in them cannot add a level and a dot segment is refused.
std::expected<services::client::Url, std::string> space_base(std::string_view api_root, std::string_view owner,
                                                        std::string_view space) {
  auto url = root_url(api_root);
  if (!url) return url;
  for (std::string_view segment : {std::string_view("users"), owner, std::string_view("code"),
                                    std::string_view("spaces"), space}) {
    if (auto done = append(url->path, segment); !done) return std::unexpected(std::move(done.error()));
  }
  return url;
}

// Appends each non-empty piece of a "/"-separated path.
std::expected<void, std::string> append_pieces(std::string& path, std::string_view pieces) {
  // "a//b/" yields the pieces "a", "", "b" and "", and adds "/a/b". Leading, doubled and trailing
  // slashes all vanish, which is why content_url puts a trailing one back itself.
  std::size_t start = 0;
  while (start <= pieces.size()) {
    std::size_t slash = pieces.find('/', start);
    // The last piece has no slash after it, so it runs to the end; start then becomes size + 1 and
    // the loop stops.
    if (slash == std::string_view::npos) slash = pieces.size();
    std::string_view piece = pieces.substr(start, slash - start);
    if (!piece.empty()) {
      // Pieces added before a refused one remain in path. The callers return the error and discard
      // the URL.
      if (auto done = append(path, piece); !done) return done;
    }
    start = slash + 1;
  }
  return {};
}

}  // namespace

// Encodes byte by byte, so a character of several UTF-8 bytes becomes several escapes: "é" gives
// "%C3%A9". Dots inside a longer name pass unchanged.
std::expected<std::string, std::string> encode_segment(std::string_view segment) {
  // A dot segment, even escaped, would address the level above: a DELETE of a file
  // named ".." must never reach the folder that holds it.
  if (segment == "." || segment == "..") return std::unexpected(fmt::format("Invalid path segment `{}`", segment));
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    // Where char is signed, bytes from 0x80 up would be negative, which would break both the range
    // tests in escaped and the two-digit hex output.
    const auto c = static_cast<unsigned char>(ch);
    if (escaped(c)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::expected<std::string, std::string> space_url(std::string_view api_root, std::string_view owner,
                                                  std::string_view space) {
  auto url = space_base(api_root, owner, space);
  if (!url) return std::unexpected(std::move(url.error()));
  return services::client::to_string(*url);
}

// Puts the path straight after the space name, without the "/content" level that content_url adds.
// A trailing slash is not kept.
std::expected<std::string, std::string> space_path_url(std::string_view api_root, std::string_view owner,
                                                       std::string_view space, std::string_view path) {
  auto url = space_base(api_root, owner, space);
  if (!url) return std::unexpected(std::move(url.error()));
  if (auto done = append_pieces(url->path, path); !done) return std::unexpected(std::move(done.error()));
  return services::client::to_string(*url);
}

// Addresses a file or folder in the space's content, and the trailing slash tells them apart:
// "docs/a b/" ends in "/content/docs/a%20b/", "docs/a b" in "/content/docs/a%20b". An empty path
// gives "/content" with no slash after it.
std::expected<std::string, std::string> content_url(std::string_view api_root, std::string_view owner,
                                                    std::string_view space, std::string_view path) {
  auto url = space_base(api_root, owner, space);
  if (!url) return std::unexpected(std::move(url.error()));
  url->path += "/content";
  // Read from the original path, because append_pieces loses the slash.
  const bool folder = !path.empty() && path.back() == '/';
  if (auto done = append_pieces(url->path, path); !done) return std::unexpected(std::move(done.error()));
  if (folder) url->path += '/';
  return services::client::to_string(*url);
}

// Same levels as space_base but stopping before the space name, which gives the listing
// owner_access reads.
std::expected<std::string, std::string> owner_spaces_url(std::string_view api_root, std::string_view owner) {
  auto url = root_url(api_root);
  if (!url) return std::unexpected(std::move(url.error()));
  for (std::string_view segment : {std::string_view("users"), owner, std::string_view("code"),
                                    std::string_view("spaces")}) {
    if (auto done = append(url->path, segment); !done) return std::unexpected(std::move(done.error()));
  }
  return services::client::to_string(*url);
}

// ---- Names and letters -------------------------------------------------------------------

std::string content_type_for(std::string_view name) {
  // Only the text after the last dot counts, in any letter case: "data.min.JSON" is JSON, and
  // "archive.tar.gz" is looked up as "gz" and falls through to the generic type. A name ending in
  // a dot has an empty extension and falls through as well.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = platform::text::to_ascii_lower(name.substr(dot + 1));
  if (ext == "js" || ext == "mjs" || ext == "cjs") return "application/javascript";
  if (ext == "json") return "application/json";
  if (ext == "xml") return "application/xml";
  if (ext == "yml" || ext == "yaml") return "application/x-yaml";
  if (ext == "htm" || ext == "html") return "text/html";
  if (ext == "css") return "text/css";
  if (ext == "csv") return "text/csv";
  static constexpr std::string_view kPlain[] = {"c",   "h",   "md",  "rs",  "py",   "ts",   "sh",   "go",   "kt",
                                                "rb",  "txt", "tsx", "jsx", "sql",  "zsh",  "cpp",  "hpp",  "php",
                                                "ini", "log", "toml", "bash", "java", "conf", "swift"};
  for (std::string_view plain : kPlain) {
    if (ext == plain) return "text/plain; charset=utf-8";
  }
  return "application/octet-stream";
}

// Walks the wanted letters, not the input, so the result is in r, w, d order without repeats:
// "dxww" becomes "wd". Matching is case-sensitive, and text with none of the three gives an empty
// string.
std::string normalize_permissions(std::string_view text) {
  std::string letters;
  for (char letter : {'r', 'w', 'd'}) {
    if (text.find(letter) != std::string_view::npos) letters += letter;
  }
  return letters;
}

// Joins the items first, so {"w", "r"} and {"rw"} both give "rw".
std::string normalize_permissions(const std::vector<std::string>& permissions) {
  std::string all;
  for (const std::string& p : permissions) all += p;
  return normalize_permissions(std::string_view(all));
}

// ---- Folder listing ------------------------------------------------------------------------

namespace {

// An entry as the service sends it; read_listing turns it into a SpaceEntry, reducing the
// permissions and replacing type with a file flag.
struct RawContentEntry {
  std::string name;
  std::string type;
  std::vector<std::string> permissions;
  std::string etag;
  std::string created_on;
  std::string last_modified;
  std::uint64_t size = 0;
  std::optional<std::string> content_type;
};

std::expected<RawContentEntry, json::Error> read_raw_entry(const json::Value& value) {
  auto reader = json::RecordReader::open(
      value, "RawContentEntry",
      {"name", "type", "permissions", "ETag", "created_on", "last_modified", "size", "content_type"},
      json::RecordForm::object_or_array);
  if (!reader) return std::unexpected(std::move(reader.error()));
  RawContentEntry entry;
  entry.name = reader->defaulted<std::string>("name");
  entry.type = reader->defaulted<std::string>("type");
  entry.permissions = reader->defaulted<std::vector<std::string>>("permissions");
  // Read with if_present so that a missing key can be told from an empty tag. When "ETag" is there
  // it wins and "etag" is not looked at.
  std::optional<std::string> etag = reader->if_present<std::string>("ETag");
  entry.created_on = reader->defaulted<std::string>("created_on");
  entry.last_modified = reader->defaulted<std::string>("last_modified");
  entry.size = reader->defaulted<std::uint64_t>("size");
  entry.content_type = reader->optional<std::string>("content_type");
  // Errors in the fields read so far are returned here, before the second spelling of the tag is
  // tried.
  auto done = reader->finish();
  if (!done) return std::unexpected(std::move(done.error()));
  if (etag) {
    entry.etag = std::move(*etag);
  } else if (value.is_object()) {
    // The service spells the key either way.
    if (auto it = value.find("etag"); it != value.end()) {
      auto lower = json::read<std::string>(*it);
      if (!lower) return std::unexpected(std::move(lower.error()));
      entry.etag = std::move(*lower);
    }
  }
  return entry;
}

// One unreadable entry fails the whole listing, so a folder is never shown with some of its
// entries silently missing.
std::expected<std::vector<RawContentEntry>, json::Error> read_raw_entries(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<RawContentEntry> out;
  for (const json::Value& item : value) {
    auto entry = read_raw_entry(item);
    if (!entry) return std::unexpected(std::move(entry.error()));
    out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace

// A missing header means not writable. So does one holding any byte other than tab or printable
// ASCII, even if it also contains a "w". Otherwise "rw" gives true and "r" gives false.
bool listing_writable(std::optional<std::string_view> header) {
  if (!header) return false;
  for (char ch : *header) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  }
  return normalize_permissions(*header).find('w') != std::string::npos;
}

// The label appears only in the error text. The result keeps the service's order, less the entries
// without a name.
std::expected<std::vector<SpaceEntry>, std::string> read_listing(std::string_view body, std::string_view label) {
  auto raw = json::read_text(body, &read_raw_entries);
  if (!raw) return std::unexpected(fmt::format("Invalid directory response for @{}: {}", label, json::to_string(raw.error())));
  std::vector<SpaceEntry> entries;
  entries.reserve(raw->size());
  for (RawContentEntry& e : *raw) {
    // Without a name an entry could not be addressed, as append_pieces skips empty pieces.
    if (e.name.empty()) continue;
    SpaceEntry entry;
    entry.name = std::move(e.name);
    entry.etag = std::move(e.etag);
    entry.created_on = std::move(e.created_on);
    entry.last_modified = std::move(e.last_modified);
    entry.permissions = normalize_permissions(e.permissions);
    entry.content_type = std::move(e.content_type);
    entry.size = e.size;
    // Anything not typed "dir" counts as a file, including an entry whose type is empty.
    entry.is_file = e.type != "dir";
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Fails on a bad URL, a failed send, a bad status or an unreadable body, in that order. Path goes
// to content_url as given, so its trailing slash decides whether the folder form is requested.
Fetch<DirectoryListing> list_directory(const HttpClient& client, std::string api_root, std::string owner,
                                       std::string space, std::string path) {
  const std::string label = space_key(owner, space);
  auto url = content_url(api_root, owner, space, path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto response = co_await detail::send(client, detail::request("GET", std::move(*url), "application/json"));
  if (!response) co_return std::unexpected(fmt::format("Could not browse @{}: {}", label, response.error().text));
  if (!detail::ok_status(response->status)) {
    co_return std::unexpected(services::check_response(fmt::format("Could not browse @{}", label), *response));
  }
  DirectoryListing listing;
  // Whether the folder can be written to comes from the response header, not from the permissions
  // of the entries in it.
  listing.writable = listing_writable(response->headers.get("x-kvr-permissions"));
  auto entries = read_listing(response->body, label);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  listing.entries = std::move(*entries);
  co_return listing;
}

// ---- Remote deletes ------------------------------------------------------------------------

namespace {

// Returns a view into the caller's text, which must outlive it. A path of slashes alone becomes
// empty.
std::string_view strip_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The references point into the frame of delete_remote_paths, which awaits this task before going
// on, so they stay valid throughout.
Fetch<void> delete_one(const HttpClient& client, const std::string& api_root, const std::string& owner,
                       const std::string& space, const std::string& path) {
  auto url = content_url(api_root, owner, space, path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  // A trailing slash marks a folder, which is deleted with its contents. The query can simply be
  // added at the end because root_url dropped any earlier one and a "?" in a name is encoded as
  // "%3F". "docs/" ends in "/content/docs/?recursive=true".
  if (!path.empty() && path.back() == '/') *url += "?recursive=true";
  // For the messages only: "docs/" is reported as "Could not delete /docs". The URL was built from
  // the unstripped path.
  const std::string shown(strip_trailing_slashes(path));
  Request request = detail::request("DELETE", std::move(*url), "application/json");
  co_return co_await detail::send_checked(client, std::move(request), fmt::format("Could not delete /{}", shown),
                                          fmt::format("Could not delete /{}", shown));
}

}  // namespace

// Deletes one path at a time, in the order given, and a failure does not stop the rest. Everything
// is taken by value so the background task does not depend on its caller's variables.
platform::runtime::Task<void> delete_remote_paths(HttpClient client, std::string api_root, std::string owner,
                                                  std::string space, std::vector<DeleteTarget> items,
                                                  EventSender events, Wake wake) {
  for (DeleteTarget& item : items) {
    auto done = co_await delete_one(client, api_root, owner, space, item.path);
    Outcome outcome;
    // On success the outcome keeps its default value; on failure it carries the message from
    // delete_one.
    if (!done) outcome = std::move(done.error());
    // The key is moved out because the item is not used again after its event.
    send_event(events, wake, SpacesEvent{SpacesEvent::OperationItemDone{std::move(item.item_key), std::move(outcome)}});
  }
  // Sent once after the last item, even if some or all deletes failed or the list was empty.
  send_event(events, wake, SpacesEvent{SpacesEvent::ContentChanged{owner, space}});
}

}  // namespace kavro::apps::spaces::backend
