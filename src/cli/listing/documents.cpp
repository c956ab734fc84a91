/*
 * Reduces the JSON of listing entries and images to small values: bit masks for share and
 * favourite markers, clamped counters and one word for a build state. Images are grouped first,
 * under a lower-cased "owner/id" key with copies of their statuses and labels, so the groups do
 * not depend on the JSON afterwards. A repository then looks its group up under a key joined and
 * lower-cased the same way, and the statuses found there decide its state. Both ways of making the
 * key must stay in step, or repositories lose their images.
 */
#include "cli/listing/documents.hpp"

#include <limits>
#include <string_view>
#include <utility>

#include "domain/repos/build_status.hpp"
#include "cli/listing/field_index.hpp"
#include "cli/listing/text.hpp"

namespace kavro::cli::listing {

namespace {

using domain::repos::BuildStatus;

// Compares with the room left, since total + amount could wrap before it was tested. With 3 left,
// adding 5 gives the maximum.
void add_saturating(std::uint64_t& total, std::uint64_t amount) {
  total = amount > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + amount;
}

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A string "repo" wins over the image's own names, even when blank: the key is then empty and
// image_groups drops the image. " @Ann/Tool" becomes "ann/tool".
std::string group_key_of_image(const Json& image) {
  if (const Json* repo = member(image, "repo"); repo && repo->is_string()) {
    std::string_view text = trim_white(repo->get_ref<const std::string&>());
    while (!text.empty() && text.front() == '@') text.remove_prefix(1);
    return platform::text::to_ascii_lower(text);
  }
  std::string key(owner_text(image));
  key += '/';
  key += member_text(image, "id");
  return platform::text::to_ascii_lower(key);
}

}  // namespace

// Bits are or-ed, so two organisation targets count once. A public entry with targets "Org" and
// "@" gives 1 + 8 + 4 = 13; an unknown type adds nothing.
std::uint8_t share_marker_bits(const FieldIndex& entry) {
  std::uint8_t bits = 0;
  if (const Json* p = entry.get(Field::public_); p && p->is_boolean() && p->get<bool>()) bits |= kSharePublic;
  if (const Json* shared = entry.get(Field::shared); shared && shared->is_array()) {
    for (const auto& target : *shared) {
      if (!target.is_object()) continue;
      const std::string type = platform::text::to_ascii_lower(member_text(target, "type"));
      if (type == "+" || type == "org" || type == "org_group" || type == "org-group") bits |= kShareOrg;
      else if (type == "@" || type == "user_group" || type == "user-group") bits |= kShareGroup;
      else if (type == "connected" || type == "code") bits |= kShareCode;
    }
  }
  return bits;
}

// The views point at string literals, so they outlive the call. 13 gives "public", "@", "+".
std::vector<std::string_view> share_marker_texts(std::uint8_t bits) {
  std::vector<std::string_view> out;
  if (bits & kSharePublic) out.emplace_back("public");
  if (bits & kShareCode) out.emplace_back("code");
  if (bits & kShareGroup) out.emplace_back("@");
  if (bits & kShareOrg) out.emplace_back("+");
  return out;
}

// Ids are compared with their case, and an entry with both tags gets both bits.
std::uint8_t fav_bits(const FieldIndex& entry) {
  std::uint8_t bits = 0;
  if (const Json* tags = entry.get(Field::tags); tags && tags->is_array()) {
    for (const auto& tag : *tags) {
      if (!tag.is_object()) continue;
      const std::string_view id = member_text(tag, "id");
      if (id == "fav") bits |= kFavStar;
      if (id == "like") bits |= kFavPlus;
    }
  }
  return bits;
}

EntryCounts entry_counts(const FieldIndex& entry) {
  EntryCounts counts;
  counts.views = entry.get(Field::social) ? member_count(*entry.get(Field::social), "views") : std::uint64_t{0};
  if (const Json* topics = entry.get(Field::topics); topics && topics->is_array()) {
    for (const auto& topic : *topics) {
      // The topic itself counts as a comment: two topics with 2 and 0 replies give 1 + 2 + 1 + 0 =
      // 4.
      add_saturating(counts.comments, 1);
      add_saturating(counts.comments, member_count(topic, "num_comments"));
      add_saturating(counts.likes, member_count(topic, "num_likes"));
      add_saturating(counts.dislikes, member_count(topic, "num_dislikes"));
    }
  }
  return counts;
}

std::string repo_group_key(std::string_view owner, std::string_view id) {
  std::string key(owner);
  key += '/';
  key += id;
  return platform::text::to_ascii_lower(key);
}

// Null stands both for no groups and for an unknown key. The pointer leads into the map and is
// valid while its element is.
const ImageGroup* repo_image_group(const ImageGroups* groups, const std::string& key) {
  if (!groups) return nullptr;
  auto it = groups->find(key);
  return it == groups->end() ? nullptr : &it->second;
}

const ImageGroup* repo_image_group(const ImageGroups* groups, std::string_view owner, std::string_view id) {
  if (!groups) return nullptr;
  return repo_image_group(groups, repo_group_key(owner, id));
}

bool repo_builds_images(std::string_view repo_type) {
  const std::string type = platform::text::to_ascii_lower(trim_white(repo_type));
  return type == "image" || type == "pod";
}

std::string_view repo_build_state(const ImageGroup* group, std::string_view repo_type) {
  return repo_build_state(group, repo_builds_images(repo_type));
}

// The flags are gathered over the whole group before one is chosen, so the order of the images
// does not matter: "ready" beside "failed" gives "failed". Statuses that do not parse set no flag,
// and a group of just those reads like no group.
std::string_view repo_build_state(const ImageGroup* group, bool builds_images) {
  bool building = false, failed = false, stale = false, ready = false;
  if (group) {
    for (const auto& status : group->statuses) {
      switch (domain::repos::parse_build_status(status).value_or(BuildStatus::Unbuilt)) {
        case BuildStatus::Building: building = true; break;
        case BuildStatus::Failed: failed = true; break;
        case BuildStatus::Stale: stale = true; break;
        case BuildStatus::Ready: ready = true; break;
        case BuildStatus::Unbuilt: break;
      }
    }
  }
  if (building) return "building";
  if (failed) return "failed";
  if (stale) return "stale";
  if (ready) return "ready";
  return builds_images ? "unbuilt" : "n/a";
}

ImageGroups image_groups(const Json& images) {
  ImageGroups groups;
  if (!images.is_array()) return groups;
  for (const auto& image : images) {
    std::string key = group_key_of_image(image);
    if (key.find_first_not_of('/') == std::string::npos) continue;  // empty or only "/"
    // Made even if the image turns out to have neither status nor labels. The key is moved from
    // here, so it must not be read below.
    ImageGroup& group = groups[std::move(key)];
    if (const Json* status = member(image, "status"); status && status->is_string()) {
      group.statuses.push_back(status->get<std::string>());
    }
    if (const Json* labels = member(image, "labels"); labels && labels->is_array()) {
      for (const auto& label : *labels) {
        if (label.is_string()) group.labels.push_back(label.get<std::string>());
      }
    }
  }
  return groups;
}

}  // namespace kavro::cli::listing
