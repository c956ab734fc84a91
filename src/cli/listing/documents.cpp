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
  bool is_public = false;
  bool connection = false;
  bool user_group = false;
  bool organisation = false;
  if (const Json* p = entry.get(Field::public_); p && p->is_boolean()) is_public = p->get<bool>();
  if (const Json* shared = entry.get(Field::shared); shared && shared->is_array()) {
    for (const auto& target : *shared) {
      if (!target.is_object()) continue;
      const std::string type = lower_ascii(member_text(target, "type"));
      if (type == "+" || type == "org" || type == "org_group" || type == "org-group") organisation = true;
      else if (type == "@" || type == "user_group" || type == "user-group") user_group = true;
      else if (type == "connected" || type == "code") connection = true;
    }
  }
  Json out = Json::array();
  if (is_public) out.push_back("public");
  if (connection) out.push_back("code");
  if (user_group) out.push_back("@");
  if (organisation) out.push_back("+");
  return out;
}

std::string fav_marks(const FieldIndex& entry) {
  bool fav = false;
  bool like = false;
  if (const Json* tags = entry.get(Field::tags); tags && tags->is_array()) {
    for (const auto& tag : *tags) {
      if (!tag.is_object()) continue;
      const std::string_view id = member_text(tag, "id");
      fav = fav || id == "fav";
      like = like || id == "like";
    }
  }
  std::string out;
  if (fav) out += '*';
  if (like) out += '+';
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

std::string_view build_state(const ImageGroup* group, std::string_view repo_type) {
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

}  // namespace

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
    const std::string key = lower_ascii(owner + "/" + std::string(e.text(Field::id)));
    const ImageGroup* group = nullptr;
    if (groups) {
      auto it = groups->find(key);
      if (it != groups->end()) group = &it->second;
    }
    build = std::string(build_state(group, e.text(Field::type)));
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
  put(out, "_views", e.get(Field::social) ? member_count(*e.get(Field::social), "views") : std::uint64_t{0});

  std::uint64_t comments = 0, likes = 0, dislikes = 0;
  if (const Json* topics = e.get(Field::topics); topics && topics->is_array()) {
    for (const auto& topic : *topics) {
      add_saturating(comments, 1);
      add_saturating(comments, member_count(topic, "num_comments"));
      add_saturating(likes, member_count(topic, "num_likes"));
      add_saturating(dislikes, member_count(topic, "num_dislikes"));
    }
  }
  put(out, "_comments", comments);
  put(out, "_likes", likes);
  put(out, "_dislikes", dislikes);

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
