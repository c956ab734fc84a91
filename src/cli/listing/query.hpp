#pragma once
// The request side of a listing: the GraphQL texts for one kind and scope, their
// variables, and the paging of everybody's resources (200 a page, below offset 20,000,
// entries repeated across pages dropped), with one retry without the "timezone" field.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/client/api_failure.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::listing {

class FieldIndex;

using Json = nlohmann::ordered_json;

enum class Scope : std::uint8_t { Own, Author, All };

inline constexpr std::uint64_t kPageSize = 200;
inline constexpr std::uint64_t kOffsetLimit = 20'000;
inline constexpr std::string_view kTimezoneLine = "    timezone\n";

struct ListingPlan {
  const services::resource_catalog::ResourceKind* kind = nullptr;
  Scope scope = Scope::Own;
  std::string author;  // Author scope
  bool identifier_mode = false;
  bool debug = false;
  bool include_images = false;
};

std::string listing_query(const ListingPlan& plan);
// None for the own listing, {"author"} for an author, {"limit","offset"} for all.
std::optional<Json> listing_variables(const ListingPlan& plan, std::uint64_t offset);
// The query without its "timezone" lines.
std::string without_timezone(std::string_view query);

// Whether a failed request of this plan is worth one more try without "timezone".
bool may_retry_without_timezone(const ListingPlan& plan, const services::client::ApiFailure& failure);

// The paging of an all listing. Drive it with next_request / on_data / on_failure until
// next_request gives nothing, then take the assembled data.
class AllListingPager {
 public:
  explicit AllListingPager(ListingPlan plan);

  struct Request {
    std::string_view query;  // valid until the next call on the pager
    Json variables;
  };
  // The next page to ask for, or nothing when paging has ended.
  std::optional<Request> next_request();

  // A page arrived.
  void on_data(Json data);
  // The page failed: true when it is to be asked again (without "timezone"); otherwise
  // the listing has failed.
  bool on_failure(const services::client::ApiFailure& failure);

  // Paging stopped at the offset limit while pages were still full and bringing new
  // entries: there may be more than was collected.
  bool cut_short() const { return cut_short_; }
  // A page whose list member was there but no list: the failure text ("GraphQL response
  // was invalid: …"); paging has ended.
  const std::optional<std::string>& invalid() const { return invalid_; }
  std::uint64_t offset() const { return offset_; }
  std::size_t pages() const { return pages_; }

  // {"me", plural: items, "images": images} of everything collected.
  Json take_data();

  // Hands each new entry of the kind's list to `sink` as its page arrives, instead of
  // keeping it for take_data (whose list then stays empty): a large listing then holds one
  // page's tree at a time. The entry may be taken apart.
  using ItemSink = std::function<void(Json& entry)>;
  void hand_items_to(ItemSink sink) { item_sink_ = std::move(sink); }

  // An entry of the coming page that was read while its answer was parsed, before the page
  // reached on_data (its list then holds a placeholder in the entry's place): whether it
  // is new, by its entry_key. A new one keeps the paging going as a collected one does.
  bool admit(std::string key);

 private:
  // The keys met so far, each text kept once, found through a table of their hashes
  // (thousands of short keys: a node per key would cost more than the key).
  class KeySet {
   public:
    // True when the key is new.
    bool insert(std::string key);

   private:
    void grow();

    std::vector<std::string> keys_;
    std::vector<std::uint64_t> slots_;  // 0 empty, else the hash's high half and the key's number + 1
  };
  struct Collected {
    std::vector<Json> entries;
    KeySet keys;
  };
  // Appends the new entries of a page; the page's size (all entries).
  static std::uint64_t collect(Json* page, Collected& into, bool& added, const ItemSink& sink = {});

  ListingPlan plan_;
  std::string query_;
  std::uint64_t offset_ = 0;
  std::optional<Json> me_;
  Collected items_;
  Collected images_;
  ItemSink item_sink_;
  bool admitted_ = false;  // since the last page
  bool retry_allowed_ = false;
  bool done_ = false;
  bool cut_short_ = false;
  std::optional<std::string> invalid_;
  std::size_t pages_ = 0;
};

// "author/id" lower-cased, both trimmed; empty when either is empty.
std::string entry_key(const Json& entry);

// The failure text ("GraphQL response was invalid: …") of a listing's list member `name`
// that is there but no list, or of an entry in it whose identifying member ("id", "name",
// "author"."username") is there, not null, and no text. Such an entry can't be told from
// any other: a blank ID cell, or an entry left out as if it had none, would hide that the
// answer is broken. Everything else keeps the listing's lenient reading (entries that are
// no objects and members of other types read as empty).
// `first` is the number of the list's first entry in the whole listing.
std::optional<std::string> invalid_listing_member(const Json* list, std::string_view name, std::uint64_t first = 1);
std::optional<std::string> invalid_listing_entry(const Json& entry, std::string_view name, std::uint64_t number);
// The same of an entry already indexed (FieldIndex of the entry), for the pass that makes
// its row: a pass of its own would read every entry of a long listing once more.
std::optional<std::string> invalid_listing_entry(const FieldIndex& entry, std::string_view name, std::uint64_t number);
// invalid_listing_member's judgement of the list alone, its entries left to the pass
// that makes their rows.
std::optional<std::string> invalid_listing_shape(const Json* list, std::string_view name);

// The same judgement for the entries of the other listings (users, organisations, groups,
// members), which have nothing to show without their key: an entry that is no object, or
// whose `key` member (a user's "username", a group's "id") is missing or no text, or whose
// `label` member (a display name, when given) is there, not null and no text. `name` is the
// list as the failure names it; `number` counts from 1.
std::optional<std::string> invalid_keyed_entry(const Json& entry, std::string_view name, std::uint64_t number,
                                               std::string_view key, std::string_view label = {});

}  // namespace kavro::cli::listing
