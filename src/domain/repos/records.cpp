/*
 * Turns the repository service's JSON answers into plain records, then maps these to what the view
 * keeps. The read_* functions taking text parse a whole answer and report failure as a string; the
 * read_json overloads below them read one record each and nest, an envelope holding data, which
 * holds repositories and images. The mapping functions then trim, fill in defaults and drop
 * unusable rows by returning none. Catalogue rows, images and access letters arrive separately and
 * meet through the key made by repo_key.
 */
#include "domain/repos/records.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::domain::repos {
namespace {

using json::RecordForm;
using json::RecordReader;

using platform::text::trimmed;

// Shared by the readers that need nothing from the parsed document afterwards; the reader's error
// becomes text here. read_blob does the same in separate steps because it still needs the
// document.
template <class T>
std::expected<T, std::string> read_whole(std::string_view text) {
  auto got = json::read_text<T>(text);
  if (!got) return std::unexpected(json::to_string(got.error()));
  return std::move(*got);
}

// The blob's fields; `content` is only marked present: read_blob takes the text itself.
std::expected<RawBlob, json::Error> read_blob_fields(const json::Value& value) {
  // In the array form a field is found by its place in this list, so the order is part of the
  // format. "content" is at index 4, which read_blob relies on; moving it means changing both.
  auto r = RecordReader::open(value, "RawBlob", {"path", "size", "mode", "binary", "content"},
                              RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  RawBlob blob;
  blob.path = r->defaulted<std::string>("path");
  blob.size = r->defaulted<std::uint64_t>("size");
  blob.mode = r->defaulted<json::Value>("mode");
  blob.binary = r->defaulted<bool>("binary", false);
  // An array one element short leaves the content absent, as a missing member does. The
  // text itself is taken by read_blob from the document it was read from.
  const bool has_content = r->if_present_with("content", [](const json::Value& v) -> std::expected<bool, json::Error> {
                                 // Null counts as no content, while an empty string counts as
                                 // content: an empty file stays distinct from a missing text.
                                 if (v.is_null()) return false;
                                 if (v.is_string()) return true;
                                 return std::unexpected(json::invalid_type(v, "a string"));
                               }).value_or(false);
  // An empty string stands in as the mark; the caller replaces it with the real text.
  if (has_content) blob.content.emplace();
  return r->finish(std::move(blob));
}

}  // namespace

std::expected<GqlSocial, json::Error> read_json(const json::Value& value, json::Tag<GqlSocial>) {
  auto r = RecordReader::open(value, "GqlSocial", {"views", "likes", "favs"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlSocial social;
  social.views = r->defaulted<std::uint64_t>("views");
  social.likes = r->defaulted<std::uint64_t>("likes");
  social.favs = r->defaulted<std::uint64_t>("favs");
  return r->finish(social);
}

// A missing author fails the record, and with it the whole answer. An author without a username is
// still readable: it comes out empty and repo_row then drops just that row.
std::expected<GqlRepo, json::Error> read_json(const json::Value& value, json::Tag<GqlRepo>) {
  auto r = RecordReader::open(value, "GqlRepo",
                              {"id", "shortname", "name", "description", "summary", "type", "url", "created",
                               "updated", "public", "author", "shared", "tags", "social", "topics"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlRepo repo;
  repo.id = r->defaulted<std::string>("id");
  repo.shortname = r->optional<std::string>("shortname");
  repo.name = r->optional<std::string>("name");
  repo.description = r->optional<std::string>("description");
  repo.summary = r->optional<std::string>("summary");
  repo.type = r->optional<std::string>("type");
  repo.url = r->optional<std::string>("url");
  repo.created = r->defaulted<std::string>("created");
  repo.updated = r->defaulted<std::string>("updated");
  repo.is_public = r->defaulted<bool>("public", false);
  repo.author = r->required<GqlAuthor>("author");
  // Kept optional, unlike the tags and topics, which become empty lists when absent; repo_row
  // treats no list and an empty one alike.
  repo.shared = r->optional<std::vector<GqlShare>>("shared");
  repo.tags = r->defaulted<std::vector<GqlTag>>("tags");
  repo.social = r->optional<GqlSocial>("social");
  repo.topics = r->defaulted<std::vector<GqlTopic>>("topics");
  return r->finish(std::move(repo));
}

std::expected<GqlImage, json::Error> read_json(const json::Value& value, json::Tag<GqlImage>) {
  auto r = RecordReader::open(value, "GqlImage", {"id", "shortname", "repo", "status", "labels", "updated", "author"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlImage image;
  image.id = r->defaulted<std::string>("id");
  image.shortname = r->optional<std::string>("shortname");
  image.repo = r->optional<std::string>("repo");
  // Status stays free text here; it is not checked against the known build states.
  image.status = r->optional<std::string>("status");
  image.labels = r->optional<std::vector<std::string>>("labels");
  image.updated = r->defaulted<std::string>("updated");
  image.author = r->required<GqlAuthor>("author");
  return r->finish(std::move(image));
}

std::expected<GqlData, json::Error> read_json(const json::Value& value, json::Tag<GqlData>) {
  auto r = RecordReader::open(value, "GqlData", {"repos", "images"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlData data;
  data.repos = r->defaulted<std::vector<GqlRepo>>("repos");
  data.images = r->defaulted<std::vector<GqlImage>>("images");
  return r->finish(std::move(data));
}

std::expected<GqlError, json::Error> read_json(const json::Value& value, json::Tag<GqlError>) {
  auto r = RecordReader::open(value, "GqlError", {"message"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlError error;
  // The only required member of an error, so an entry without a message makes the whole envelope
  // unreadable.
  error.message = r->required<std::string>("message");
  return r->finish(std::move(error));
}

std::expected<GqlEnvelope, json::Error> read_json(const json::Value& value, json::Tag<GqlEnvelope>) {
  auto r = RecordReader::open(value, "GqlEnvelope", {"data", "errors"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlEnvelope envelope;
  // Optional, so that an answer carrying errors and no data can still be read.
  envelope.data = r->optional<GqlData>("data");
  envelope.errors = r->defaulted<std::vector<GqlError>>("errors");
  return r->finish(std::move(envelope));
}

std::expected<RawGitEntry, json::Error> read_json(const json::Value& value, json::Tag<RawGitEntry>) {
  // Like the blob, this record may come as an array, so the order of these names fixes which
  // element is which field.
  auto r = RecordReader::open(value, "RawGitEntry", {"name", "type", "target", "size", "mode", "last_modified"},
                              RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  RawGitEntry entry;
  entry.name = r->defaulted<std::string>("name");
  entry.type = r->defaulted<std::string>("type");
  entry.target = r->defaulted<std::string>("target");
  entry.size = r->defaulted<std::uint64_t>("size");
  entry.mode = r->defaulted<json::Value>("mode");
  entry.last_modified = r->defaulted<std::string>("last_modified");
  return r->finish(std::move(entry));
}

// Succeeds even when the envelope lists errors; a failure here means the text could not be read,
// and the caller has to look at `errors` itself.
std::expected<GqlEnvelope, std::string> read_envelope(std::string_view text) { return read_whole<GqlEnvelope>(text); }
std::expected<std::vector<DirectoryEntry>, std::string> read_directory_entries(std::string_view text) {
  return read_whole<std::vector<DirectoryEntry>>(text);
}
std::expected<std::vector<RawGitEntry>, std::string> read_git_entries(std::string_view text) {
  return read_whole<std::vector<RawGitEntry>>(text);
}
std::expected<RawBlob, std::string> read_blob(std::string_view text) {
  // A blob carries a whole file: its content is moved out of the parsed document rather
  // than copied, so that a large file is held twice at most (the body and the document).
  auto document = json::parse_document(text);
  if (!document) return std::unexpected(json::to_string(document.error()));
  json::detail::DuplicateScope scope(*document);
  // Checks every field before anything is moved out, so the document is still intact when an error
  // is reported.
  auto blob = read_blob_fields(document->root);
  if (!blob) return std::unexpected(json::to_string(blob.error()));
  if (blob->content) {
    json::Value& root = document->root;
    json::Value* content = nullptr;
    if (root.is_object()) {
      // Indexing a mutable object would add a missing member, but the content mark shows that this
      // one is present.
      content = &root["content"];
    } else if (root.is_array() && root.size() > 4) {
      content = &root[4];
    }
    // Takes the string's buffer and leaves the document's copy hollow, which is fine because the
    // document ends with this function. The type test comes first since get_ref needs a string.
    if (content != nullptr && content->is_string()) blob->content = std::move(content->get_ref<std::string&>());
  }
  return std::move(*blob);
}

// Joins the parts as given, without trimming: " ann" and "ann" give different keys, so both sides
// of a lookup must pass the same form.
std::string repo_key(std::string_view owner, std::string_view id) { return fmt::format("{}/{}", owner, id); }

// Fills what the catalogue knows. `access`, `images` and `mine` keep their defaults, as they come
// from other answers or from the view.
std::optional<RepoRow> repo_row(const GqlRepo& repo) {
  RepoRow row;
  row.id = trimmed(repo.id);
  row.owner = trimmed(repo.author.username);
  // Both halves of the key are needed; without them no image or access letters could be matched to
  // the row.
  if (row.id.empty() || row.owner.empty()) return std::nullopt;
  std::string name = repo.name ? trimmed(*repo.name) : std::string();
  // A blank name falls back to the id, so a row has something to show: id "web" with name "  " is
  // called "web".
  row.name = name.empty() ? row.id : std::move(name);
  row.shortname = repo.shortname.value_or("");
  row.description = repo.description.value_or("");
  row.summary = repo.summary.value_or("");
  row.url = repo.url.value_or("");
  // The default applies when the type is absent; an empty type stays empty.
  row.type = repo.type.value_or("pod");
  row.created = repo.created;
  row.updated = repo.updated;
  row.tags = records::tag_labels(repo.tags);
  // A named empty list lets `shares` be a reference in both cases, so the record's list is not
  // copied. It has to outlive the uses below.
  const std::vector<GqlShare> no_shares;
  const std::vector<GqlShare>& shares = repo.shared ? *repo.shared : no_shares;
  row.shared = records::share_labels(shares);
  // Worked out from the shares themselves, not from the labels, which have lost the share types
  // and repeats.
  row.scope = records::share_scope(repo.is_public, shares);
  const records::TopicTotals topics = records::topic_totals(repo.topics);
  // Likes given to topics are kept apart from the repository's own likes, which come from `social`
  // below and stay 0 without it.
  row.comments = topics.comments;
  row.topic_likes = topics.likes;
  row.topic_dislikes = topics.dislikes;
  if (repo.social) {
    row.views = repo.social->views;
    row.likes = repo.social->likes;
    row.favs = repo.social->favs;
  }
  row.is_public = repo.is_public;
  return row;
}

// Finds the row an image belongs to. By author "ann", "@bob/web" gives "bob/web" and "web" gives
// "ann/web"; a blank reference or a bare "@" gives none.
std::optional<std::pair<std::string, RepoImage>> repo_image(const GqlImage& image) {
  std::string_view reference = image.repo ? platform::text::trim(*image.repo) : std::string_view();
  while (!reference.empty() && reference.front() == '@') reference.remove_prefix(1);
  if (reference.empty()) return std::nullopt;
  // A reference without an owner names a repository of the image's author.
  std::string key = reference.find('/') != std::string_view::npos
                        ? std::string(reference)
                        : repo_key(platform::text::trim(image.author.username), reference);
  RepoImage out;
  out.id = trimmed(image.id);
  out.shortname = image.shortname.value_or("");
  out.status = image.status.value_or("unbuilt");
  out.labels = image.labels.value_or(std::vector<std::string>{});
  out.updated = image.updated;
  return std::make_pair(std::move(key), std::move(out));
}

// Merges the permission texts into one string without repeats: {"delete", "wr"} gives "rwd". Texts
// of neither kind add nothing.
std::string access_letters(const std::vector<std::string>& permissions) {
  // A text is either letters of "rwdx" ("r", "rw") or a word naming one of them. Letters
  // are not picked out of other words: "read" must not grant the d of delete, nor
  // "owner" a w.
  static constexpr std::pair<std::string_view, char> kWords[] = {
      {"read", 'r'}, {"write", 'w'}, {"delete", 'd'}, {"execute", 'x'}};
  bool held[4] = {false, false, false, false};
  // Sets both the slots of `held` and the order of the result. Each letter in kWords must occur
  // here, or find would return an index outside `held`.
  constexpr std::string_view kLetters = "rwdx";
  for (const std::string& text : permissions) {
    // One foreign character is enough to make the text a word instead, so "rwz" grants nothing at
    // all.
    if (!text.empty() && text.find_first_not_of(kLetters) == std::string::npos) {
      for (char c : text) held[kLetters.find(c)] = true;
      continue;
    }
    for (const auto& [word, letter] : kWords) {
      if (platform::text::equals_ascii_lowered(text, word)) held[kLetters.find(letter)] = true;
    }
  }
  std::string letters;
  for (std::size_t i = 0; i < kLetters.size(); ++i) {
    if (held[i]) letters += kLetters[i];
  }
  return letters;
}

// The entry's name serves as the repository id, so the key matches that of a catalogue row.
RepoAccess repo_access(std::string_view owner, const DirectoryEntry& entry) {
  return RepoAccess{repo_key(owner, entry.name), access_letters(entry.permissions)};
}

// Lets a mode be sent as text or as a number: "0644" stays as written, 420 becomes "420". Negative
// numbers, fractions, booleans and null give an empty text.
std::string json_value_text(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  return {};
}

// Takes the commit from the last piece of the target, ignoring trailing slashes: "commits/abc/"
// gives "abc", as does plain "abc". A target of slashes alone leaves nothing and the row is
// dropped.
std::optional<BranchItem> branch_item(const RawGitEntry& row) {
  std::string_view target = row.target;
  while (!target.empty() && target.back() == '/') target.remove_suffix(1);
  const auto slash = target.rfind('/');
  std::string_view commit = slash == std::string_view::npos ? target : target.substr(slash + 1);
  if (commit.empty() || row.name.empty()) return std::nullopt;
  return BranchItem{row.name, std::string(commit), row.last_modified};
}

// In a commit listing the row's name is the commit id.
std::optional<CommitItem> commit_item(const RawGitEntry& row) {
  if (row.name.empty()) return std::nullopt;
  return CommitItem{row.name, row.last_modified};
}

std::optional<TreeEntry> tree_entry(const RawGitEntry& row) {
  if (row.name.empty()) return std::nullopt;
  TreeEntry entry;
  entry.name = row.name;
  entry.mode = json_value_text(row.mode);
  entry.last_modified = row.last_modified;
  entry.size = row.size;
  // Folders are recognised by exact spelling; any other type, a missing one included, makes the
  // entry a file.
  entry.is_file = row.type != "tree" && row.type != "dir";
  return entry;
}

}  // namespace kavro::domain::repos
