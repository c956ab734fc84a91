#include "cli/listing/documents.hpp"

#include <limits>
#include <string_view>
#include <utility>

#include "apps/repos/build_status.hpp"
#include "cli/listing/field_index.hpp"
#include "cli/listing/text.hpp"

namespace kavro::cli::listing {

namespace {

using apps::repos::state::BuildStatus;

// Keys are written once each, in order, so the object's member list is appended to
// directly instead of searched on every insertion.
void put(Json::object_t& object, std::string_view key, Json value) {
  object.emplace_back(std::string(key), std::move(value));
}

void add_saturating(std::uint64_t& total, std::uint64_t amount) {
  total = amount > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + amount;
}

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Json share_markers(const FieldIndex& entry) {
  const std::uint8_t bits = share_marker_bits(entry);
  Json out = Json::array();
  for (std::string_view marker : share_marker_texts(bits)) out.push_back(marker);
  return out;
}

std::string fav_marks(const FieldIndex& entry) {
  const std::uint8_t bits = fav_bits(entry);
  std::string out;
  if (bits & kFavStar) out += '*';
  if (bits & kFavPlus) out += '+';
  return out;
}

std::string group_key_of_image(const Json& image) {
  if (const Json* repo = member(image, "repo"); repo && repo->is_string()) {
    std::string_view text = trim_white(repo->get_ref<const std::string&>());
    while (!text.empty() && text.front() == '@') text.remove_prefix(1);
    return lower_ascii(text);
  }
  std::string key(owner_text(image));
  key += '/';
  key += member_text(image, "id");
  return lower_ascii(key);
}

}  // namespace

std::uint8_t share_marker_bits(const FieldIndex& entry) {
  std::uint8_t bits = 0;
  if (const Json* p = entry.get(Field::public_); p && p->is_boolean() && p->get<bool>()) bits |= kSharePublic;
  if (const Json* shared = entry.get(Field::shared); shared && shared->is_array()) {
    for (const auto& target : *shared) {
      if (!target.is_object()) continue;
      const std::string type = lower_ascii(member_text(target, "type"));
      if (type == "+" || type == "org" || type == "org_group" || type == "org-group") bits |= kShareOrg;
      else if (type == "@" || type == "user_group" || type == "user-group") bits |= kShareGroup;
      else if (type == "connected" || type == "code") bits |= kShareCode;
    }
  }
  return bits;
}

std::vector<std::string_view> share_marker_texts(std::uint8_t bits) {
  std::vector<std::string_view> out;
  if (bits & kSharePublic) out.emplace_back("public");
  if (bits & kShareCode) out.emplace_back("code");
  if (bits & kShareGroup) out.emplace_back("@");
  if (bits & kShareOrg) out.emplace_back("+");
  return out;
}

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
      add_saturating(counts.comments, 1);
      add_saturating(counts.comments, member_count(topic, "num_comments"));
      add_saturating(counts.likes, member_count(topic, "num_likes"));
      add_saturating(counts.dislikes, member_count(topic, "num_dislikes"));
    }
  }
  return counts;
}

const ImageGroup* repo_image_group(const ImageGroups* groups, std::string_view owner, std::string_view id) {
  if (!groups) return nullptr;
  std::string key(owner);
  key += '/';
  key += id;
  auto it = groups->find(lower_ascii(key));
  return it == groups->end() ? nullptr : &it->second;
}

std::string_view repo_build_state(const ImageGroup* group, std::string_view repo_type) {
  bool building = false, failed = false, stale = false, ready = false;
  if (group) {
    for (const auto& status : group->statuses) {
      switch (apps::repos::state::parse_build_status(status).value_or(BuildStatus::Unbuilt)) {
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
  const std::string type = lower_ascii(trim_white(repo_type));
  return type == "image" || type == "pod" ? "unbuilt" : "n/a";
}

ImageGroups image_groups(const Json& images) {
  ImageGroups groups;
  if (!images.is_array()) return groups;
  for (const auto& image : images) {
    std::string key = group_key_of_image(image);
    if (key.find_first_not_of('/') == std::string::npos) continue;  // empty or only "/"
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

namespace {

// With `take`, the entry's values move into the document instead of being copied; the
// entry is left without them (its owner gave it up).
ListingDocument build_document(const Json& entry, bool take, const resource_catalog::ResourceKind& kind,
                               const ImageGroups* groups) {
  const bool is_repo = kind.index == resource_catalog::kRepo;
  const bool is_computer = kind.index == resource_catalog::kComputer;
  const FieldIndex e(entry);
  const std::string owner(e.get(Field::author) ? member_text(*e.get(Field::author), "username") : "");

  // The repository columns read the id and type, so they are worked out before anything
  // moves out of the entry.
  std::string build;
  Json images = Json::array();
  if (is_repo) {
    const ImageGroup* group = repo_image_group(groups, owner, e.text(Field::id));
    build = std::string(repo_build_state(group, e.text(Field::type)));
    if (group) {
      for (const auto& label : group->labels) images.push_back(label);
    }
  }

  auto value_of = [&](Field field) -> Json {
    const Json* value = e.get(field);
    if (!value) return Json();
    if (take) return std::move(*const_cast<Json*>(value));
    return *value;
  };

  Json document = Json::object();
  auto& out = document.get_ref<Json::object_t&>();
  out.reserve(is_repo ? 32 : 30);
  auto text = [&](std::string_view key, Field from) {
    const Json* value = e.get(from);
    put(out, key, value && value->is_string() ? value_of(from) : Json(std::string()));
  };

  text("id", Field::id);
  put(out, "_owner", owner);
  text("name", Field::name);
  text("summary", Field::summary);
  text("uri", Field::url);
  text("updated", Field::updated);
  text("type", is_computer ? Field::computer_type : Field::type);
  put(out, "shared", share_markers(e));
  put(out, "fav", fav_marks(e));
  const EntryCounts counts = entry_counts(e);
  put(out, "_views", counts.views);
  put(out, "_comments", counts.comments);
  put(out, "_likes", counts.likes);
  put(out, "_dislikes", counts.dislikes);

  text("last_run_status", Field::last_run_status);
  text("last_run_time", Field::last_run_time);
  text("schedule", Field::schedule);
  text("enabled", Field::enabled);
  text("status", Field::status);
  text("image_ref", Field::image_ref);
  text("memory", Field::memory);
  text("disk", Field::disk);
  text("repo", Field::repo);
  for (auto [key, field] : {std::pair{"run_count", Field::run_count}, std::pair{"job_steps", Field::job_steps},
                            std::pair{"current_step", Field::current_step}, std::pair{"cpu", Field::cpu}}) {
    if (e.get(field)) put(out, key, value_of(field));
  }
  for (auto [key, field] : {std::pair{"running", Field::running}, std::pair{"dirty", Field::dirty}}) {
    const Json* value = e.get(field);
    put(out, key, value && value->is_boolean() ? value->get<bool>() : false);
  }
  for (auto [key, field] : {std::pair{"triggers", Field::triggers}, std::pair{"labels", Field::labels}}) {
    put(out, key, e.get(field) ? value_of(field) : Json::array());
  }
  if (is_repo) {
    put(out, "build", std::move(build));
    put(out, "images", std::move(images));
  }
  return document;
}

}  // namespace

ListingDocument listing_document(const Json& entry, const resource_catalog::ResourceKind& kind,
                                 const ImageGroups* groups) {
  return build_document(entry, false, kind, groups);
}

ListingDocument listing_document(Json&& entry, const resource_catalog::ResourceKind& kind, const ImageGroups* groups) {
  return build_document(entry, true, kind, groups);
}

void use_owner_id(ListingDocument& document) {
  const std::string_view owner = trim_white(member_text(document, "_owner"));
  const std::string_view id = trim_white(member_text(document, "id"));
  if (owner.empty() || id.empty()) return;
  std::string combined = "@";
  combined += owner;
  combined += '/';
  combined += id;
  document["id"] = std::move(combined);
}

}  // namespace kavro::cli::listing
