/*
 * Builds the GraphQL query and variables of a listing, checks the answers and gathers the pages of
 * a listing of all resources. AllListingPager is driven in a loop: next_request gives the request
 * for the current offset, and the answer goes to on_data or the error to on_failure, until no
 * request is left. take_data then moves the gathered entries out in the shape of a single answer.
 * Entries are told apart by owner and id, so one that slips onto a later page during paging is
 * taken once. A list or identifying member of the wrong type ends the paging with a message in
 * invalid_.
 */
#include "cli/listing/query.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "cli/listing/field_index.hpp"
#include "cli/listing/order.hpp"
#include "cli/listing/text.hpp"
#include "platform/json/error.hpp"

#include <fmt/format.h>

namespace kavro::cli::listing {

namespace {

// These blocks begin with a line break and end without one, because listing_query puts them right
// after an opening brace and starts a new line for the closing one.
constexpr std::string_view kIdentifierBlock = "\n    id name type updated\n    tags { id }";
constexpr std::string_view kIdentifierAuthorLine = "\n    author { username }";
constexpr std::string_view kImageBlock = "\n    id shortname repo status labels updated\n    author { username }";

// Decides both whether the query carries the timezone line and whether a retry without it makes
// sense, so the two cannot disagree.
bool asks_timezone(const ListingPlan& plan) {
  return plan.kind->kind == services::resource_catalog::Kind::Job && !plan.identifier_mode;
}

std::string field_block(const ListingPlan& plan) {
  if (!plan.identifier_mode) return std::string(plan.kind->gql_fields);
  std::string block(kIdentifierBlock);
  // Across all resources the authors differ, so each entry has to name its own; in the other
  // scopes the author is known from the plan or from me.
  if (plan.scope == Scope::All) block += kIdentifierAuthorLine;
  return block;
}

std::string me_part(const ListingPlan& plan) {
  std::string out = "  me {\n    username\n";
  if (asks_timezone(plan)) out += kTimezoneLine;
  out += "  }\n";
  return out;
}

}  // namespace

std::string listing_query(const ListingPlan& plan) {
  const std::string_view plural = plan.kind->plural;
  const std::string block = field_block(plan);
  std::string q;
  switch (plan.scope) {
    case Scope::All:
      q = "query ListAllResources($limit: Int, $offset: Int) {\n";
      q += me_part(plan);
      q += "  ";
      q += plural;
      q += "(limit: $limit, offset: $offset) {";
      q += block;
      q += "\n  }\n";
      if (plan.include_images) {
        q += "  images(limit: $limit, offset: $offset) {";
        q += kImageBlock;
        q += "\n  }\n";
      }
      q += "}";
      break;
    case Scope::Author:
      // listing_variables fills in only the author for this scope. $limit and $offset are
      // nullable, so GraphQL accepts them unset.
      q = "query List($author: String, $limit: Int, $offset: Int) {\n";
      q += me_part(plan);
      q += "  ";
      q += plural;
      q += "(author: $author, limit: $limit, offset: $offset) {";
      q += block;
      q += "\n  }\n";
      if (plan.include_images) {
        q += "  images(author: $author, limit: $limit, offset: $offset) {";
        q += kImageBlock;
        q += "\n  }\n";
      }
      q += "}";
      break;
    case Scope::Own:
      // The lists lie inside me here, so me is written out in place: me_part would close its brace
      // before them. The query declares no variables, which matches the empty result of
      // listing_variables.
      q = "query Me {\n  me {\n    username\n";
      if (asks_timezone(plan)) q += kTimezoneLine;
      q += "    ";
      q += plural;
      q += " {";
      q += block;
      q += "\n    }\n";
      if (plan.include_images) {
        q += "    images {";
        q += kImageBlock;
        q += "\n    }\n";
      }
      q += "  }\n}";
      break;
  }
  return q;
}

std::optional<Json> listing_variables(const ListingPlan& plan, std::uint64_t offset) {
  switch (plan.scope) {
    case Scope::Own: return std::nullopt;
    case Scope::Author: {
      Json variables = Json::object();
      variables["author"] = plan.author;
      return variables;
    }
    case Scope::All: {
      Json variables = Json::object();
      variables["limit"] = kPageSize;
      variables["offset"] = offset;
      return variables;
    }
  }
  // Each case above returns, so only a scope value that none of them names gets here.
  return std::nullopt;
}

// Cuts out each occurrence of the very line the query was built with and joins what lies around
// it; a query without the line comes back unchanged.
std::string without_timezone(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t at = query.find(kTimezoneLine, start);
    if (at == std::string_view::npos) break;
    out.append(query.substr(start, at - start));
    start = at + kTimezoneLine.size();
  }
  out.append(query.substr(start));
  return out;
}

bool may_retry_without_timezone(const ListingPlan& plan, const services::client::ApiFailure& failure) {
  // With debug set the failure stands as it came and is not retried.
  if (plan.debug || !asks_timezone(plan)) return false;
  return is_unknown_timezone_error(failure.body ? std::optional<std::string_view>(*failure.body) : std::nullopt);
}

// Joins owner and id in lower case, so owner "Dev" with id " Tool-1 " gives "dev/tool-1". Entries
// that differ only in letter case or outer white space count as the same.
std::string entry_key(const Json& entry) {
  const std::string_view id = trim_white(member_text(entry, "id"));
  const std::string_view author = trim_white(owner_text(entry));
  // Without both parts an entry cannot be told from others; the empty key makes collect and admit
  // pass it over.
  if (id.empty() || author.empty()) return {};
  std::string key;
  key.reserve(author.size() + 1 + id.size());
  key += author;
  key += '/';
  key += id;
  for (char& c : key) c = platform::text::ascii_lower(c);
  return key;
}

// The later initialisers read plan_, as the parameter has been moved from. This relies on plan_
// being declared before query_ and retry_allowed_ in the class, since members are initialised in
// that order.
AllListingPager::AllListingPager(ListingPlan plan)
    : plan_(std::move(plan)), query_(listing_query(plan_)), retry_allowed_(asks_timezone(plan_)) {}

std::optional<AllListingPager::Request> AllListingPager::next_request() {
  if (done_) return std::nullopt;
  if (offset_ >= kOffsetLimit) {
    done_ = true;
    // Tells a listing stopped at the limit from one that reached its end.
    cut_short_ = true;
    return std::nullopt;
  }
  // The dereference needs a scope with variables, so a plan with Scope::Own must not be paged.
  // Only Scope::All puts the offset into them.
  return Request{query_, *listing_variables(plan_, offset_)};
}

bool AllListingPager::on_failure(const services::client::ApiFailure& failure) {
  // Only the first page is retried: once the offset has moved, the service has already accepted
  // the query. Clearing retry_allowed_ limits this to one retry, so a second refusal ends the
  // paging.
  if (offset_ == 0 && retry_allowed_ && may_retry_without_timezone(plan_, failure)) {
    query_ = without_timezone(query_);
    retry_allowed_ = false;
    // The offset is untouched, so the next request asks for the same page with the shorter query.
    return true;
  }
  done_ = true;
  return false;
}

std::uint64_t AllListingPager::collect(Json* page, Collected& into, bool& added, const ItemSink& sink) {
  if (!page || !page->is_array()) return 0;
  // The full page size is returned, with duplicates and entries without a key, because the offset
  // must advance by what the service sent and not by what was kept.
  const std::uint64_t size = page->size();
  for (auto& entry : *page) {
    std::string key = entry_key(entry);
    if (key.empty()) continue;
    // Room for every entry paging can reach: growing the set would move them all again and again.
    if (!into.keys.insert(std::move(key))) continue;
    // With a sink the entry is handed on at once and into.entries stays empty; only its key is
    // remembered.
    if (sink) sink(entry);
    else into.entries.push_back(std::move(entry));
    // Set but never cleared here, so the calls for items and images can share one flag.
    added = true;
  }
  return size;
}

namespace {

std::optional<std::string> wrong_identifying_member(const Json* member, std::string_view shown, std::string_view name,
                                                    std::uint64_t number) {
  // A missing or null member passes; only a value of another type is an error.
  if (member == nullptr || member->is_string() || member->is_null()) return std::nullopt;
  namespace pj = platform::json;
  return fmt::format("GraphQL response was invalid: `{}` of entry {} of `{}`: {}", shown, number, name,
                     pj::to_string(pj::invalid_type(*member, "a string")));
}

std::optional<std::string> invalid_identifying_members(const Json* id, const Json* entry_name, const Json* author,
                                                       std::string_view name, std::uint64_t number) {
  // Every listing asks for the id: an entry without one is no row to show.
  if (id == nullptr || id->is_null()) {
    namespace pj = platform::json;
    const pj::Error wrong = id == nullptr ? pj::missing_field("id") : pj::invalid_type(*id, "a string");
    return fmt::format("GraphQL response was invalid: `id` of entry {} of `{}`: {}", number, name, pj::to_string(wrong));
  }
  if (auto invalid = wrong_identifying_member(id, "id", name, number)) return invalid;
  if (auto invalid = wrong_identifying_member(entry_name, "name", name, number)) return invalid;
  // An author that is missing or no object is not judged here; only the user name inside an author
  // object is.
  if (author == nullptr || !author->is_object()) return std::nullopt;
  auto username = author->find("username");
  return wrong_identifying_member(username == author->end() ? nullptr : &*username, "author.username", name, number);
}

const Json* found_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> invalid_listing_entry(const Json& entry, std::string_view name, std::uint64_t number) {
  if (!entry.is_object()) return std::nullopt;
  return invalid_identifying_members(found_member(entry, "id"), found_member(entry, "name"),
                                     found_member(entry, "author"), name, number);
}

// Runs the same checks on fields already found, without searching by name again. An index made
// from something that is no object has no fields and is reported as lacking its id, while the
// overload above lets such an entry pass.
std::optional<std::string> invalid_listing_entry(const FieldIndex& entry, std::string_view name, std::uint64_t number) {
  return invalid_identifying_members(entry.get(Field::id), entry.get(Field::name), entry.get(Field::author), name,
                                     number);
}

std::optional<std::string> invalid_listing_shape(const Json* list, std::string_view name) {
  // A missing or null list is accepted and later counts as empty.
  if (list == nullptr || list->is_null() || list->is_array()) return std::nullopt;
  return fmt::format("GraphQL response was invalid: `{}`: {}", name,
                     platform::json::to_string(platform::json::invalid_type(*list, "a sequence")));
}

std::optional<std::string> invalid_keyed_entry(const Json& entry, std::string_view name, std::uint64_t number,
                                               std::string_view key, std::string_view label) {
  namespace pj = platform::json;
  // Stricter than the listing check: the entry must be an object and its key a string, with null
  // refused as well. The label may be missing or null, and an empty label name means there is none
  // to check.
  if (!entry.is_object()) {
    return fmt::format("GraphQL response was invalid: entry {} of `{}`: {}", number, name,
                       pj::to_string(pj::invalid_type(entry, "a map")));
  }
  const Json* identifying = found_member(entry, key);
  if (identifying == nullptr) {
    return fmt::format("GraphQL response was invalid: entry {} of `{}`: {}", number, name,
                       pj::to_string(pj::missing_field(key)));
  }
  if (!identifying->is_string()) {
    return fmt::format("GraphQL response was invalid: `{}` of entry {} of `{}`: {}", key, number, name,
                       pj::to_string(pj::invalid_type(*identifying, "a string")));
  }
  if (label.empty()) return std::nullopt;
  return wrong_identifying_member(found_member(entry, label), label, name, number);
}

std::optional<std::string> invalid_listing_member(const Json* list, std::string_view name, std::uint64_t first) {
  if (auto invalid = invalid_listing_shape(list, name)) return invalid;
  // The shape check lets null through, so it has to be caught before the loop, which expects an
  // array.
  if (list == nullptr || list->is_null()) return std::nullopt;
  // Numbers run over the whole listing: with an offset of 200 the first is 201, and the third
  // entry of that page is reported as 203.
  std::uint64_t number = first;
  for (const Json& entry : *list) {
    if (auto invalid = invalid_listing_entry(entry, name, number++)) return invalid;
  }
  return std::nullopt;
}

// Adds a key unless it is known, by open addressing with linear probing. A slot holds the upper 32
// bits of the hash and, in the lower 32, the key's place in keys_ plus 1, so that 0 can mean a
// free slot.
bool AllListingPager::KeySet::insert(std::string key) {
  // At most half the slots are filled, so a probe always meets a free one and the loop ends. With
  // 4096 slots the 2049th key makes the table grow, as 2 * 2049 exceeds 4096.
  if (2 * (keys_.size() + 1) > slots_.size()) grow();
  const std::uint64_t hash = std::hash<std::string>{}(key);
  const std::uint64_t tag = hash & ~std::uint64_t{0xFFFFFFFF};
  // Works as a remainder because the size is a power of two: grow starts at 4096 and doubles.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0) {
      keys_.push_back(std::move(key));
      // Read after the push_back, so the first key is stored as 1.
      slots_[at] = tag | keys_.size();
      return true;
    }
    // The tag rules out most other keys without touching their text; equal tags are settled by
    // comparing the keys themselves.
    if ((slot & ~std::uint64_t{0xFFFFFFFF}) == tag && keys_[(slot & 0xFFFFFFFF) - 1] == key) return false;
  }
}

void AllListingPager::KeySet::grow() {
  const std::size_t size = slots_.empty() ? std::size_t{4096} : 2 * slots_.size();
  std::vector<std::uint64_t> slots(size, 0);
  const std::size_t mask = size - 1;
  for (const std::uint64_t slot : slots_) {
    if (slot == 0) continue;
    // The slot keeps only the upper half of the hash, while the place depends on the lower bits,
    // so the hash is computed anew.
    const std::uint64_t hash = std::hash<std::string>{}(keys_[(slot & 0xFFFFFFFF) - 1]);
    std::size_t at = static_cast<std::size_t>(hash) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    // The slot moves unchanged, since keys_ keeps its order. No comparison is needed, as the keys
    // already differ.
    slots[at] = slot;
  }
  slots_ = std::move(slots);
}

bool AllListingPager::admit(std::string key) {
  if (key.empty()) return false;
  if (!items_.keys.insert(std::move(key))) return false;
  // Tells the next on_data that this page brought something new. Otherwise a page whose entries
  // were all admitted beforehand would seem to add nothing and end the paging.
  admitted_ = true;
  return true;
}

void AllListingPager::on_data(Json data) {
  ++pages_;
  // Takes the flag over and resets it, so that it counts for this page alone.
  bool added = std::exchange(admitted_, false);
  if (!data.is_object()) {
    done_ = true;
    return;
  }
  if (!me_) {
    if (auto me = data.find("me"); me != data.end()) me_ = std::move(*me);
  }
  auto member_of = [&](std::string_view key) -> Json* {
    auto it = data.find(key);
    return it == data.end() ? nullptr : &*it;
  };
  // Both lists are checked before either is collected, so an invalid page adds no entries.
  for (std::string_view key : {std::string_view(plan_.kind->plural), std::string_view("images")}) {
    if (key == "images" && !plan_.include_images) continue;
    invalid_ = invalid_listing_member(member_of(key), key, offset_ + 1);
    if (!invalid_) continue;
    done_ = true;
    return;
  }
  const std::uint64_t item_size = collect(member_of(plan_.kind->plural), items_, added, item_sink_);
  const std::uint64_t image_size = plan_.include_images ? collect(member_of("images"), images_, added) : 0;
  const bool full = item_size >= kPageSize || (plan_.include_images && image_size >= kPageSize);
  // A page short of the limit is the last one. A full page must also bring a new entry, or a
  // service that repeats the same page would keep the loop going up to the offset limit.
  if (full && added) {
    // Both lists share one offset, which advances by the longer of them.
    offset_ += std::max(item_size, image_size);
  } else {
    done_ = true;
  }
}

// Moves the gathered parts out, so it is meant to be called once, after the paging has ended.
Json AllListingPager::take_data() {
  Json data = Json::object();
  auto& object = data.get_ref<Json::object_t&>();
  if (me_) object.emplace_back("me", std::move(*me_));
  Json items(Json::value_t::array);
  // Entries given to a sink are not here; the list is then present but empty.
  items.get_ref<Json::array_t&>() = std::move(items_.entries);
  object.emplace_back(std::string(plan_.kind->plural), std::move(items));
  if (plan_.include_images) {
    Json images(Json::value_t::array);
    images.get_ref<Json::array_t&>() = std::move(images_.entries);
    object.emplace_back("images", std::move(images));
  }
  return data;
}

}  // namespace kavro::cli::listing
