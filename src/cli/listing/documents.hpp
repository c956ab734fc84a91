#pragma once
// What a listing entry of a non-visual kind (job, space, repository, computer, image) holds
// beyond its own texts, as its row shows it and the -f filters test it: share and
// favourite markers, activity counts, and for repositories the build state and labels of
// their images.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/resource_catalog.hpp"

namespace kavro::cli::listing {

using Json = nlohmann::ordered_json;

// The statuses and labels of the images that belong to one repository.
struct ImageGroup {
  std::vector<std::string> statuses;
  std::vector<std::string> labels;
};
// By lower-cased "author/id" of the repository.
using ImageGroups = std::unordered_map<std::string, ImageGroup>;

// Groups the listing's images by the repository they were built from (their "repo"
// text, else their own author and id).
ImageGroups image_groups(const Json& images);

// Worked out from an entry's members (FieldIndex over the entry).
class FieldIndex;
inline constexpr std::uint8_t kSharePublic = 1, kShareCode = 2, kShareGroup = 4, kShareOrg = 8;
inline constexpr std::uint8_t kFavStar = 1, kFavPlus = 2;
// The "shared" markers as bits; share_marker_texts gives them as the document holds them.
std::uint8_t share_marker_bits(const FieldIndex& entry);
std::vector<std::string_view> share_marker_texts(std::uint8_t bits);
// "*" (kFavStar) and "+" (kFavPlus) of the "fav" member.
std::uint8_t fav_bits(const FieldIndex& entry);
struct EntryCounts {
  std::uint64_t views = 0;
  std::uint64_t comments = 0;
  std::uint64_t likes = 0;
  std::uint64_t dislikes = 0;
};
EntryCounts entry_counts(const FieldIndex& entry);
// The image group of a repository, by its owner and id, or by repo_group_key of them.
const ImageGroup* repo_image_group(const ImageGroups* groups, std::string_view owner, std::string_view id);
const ImageGroup* repo_image_group(const ImageGroups* groups, const std::string& key);
std::string repo_group_key(std::string_view owner, std::string_view id);
std::string_view repo_build_state(const ImageGroup* group, std::string_view repo_type);
// The same with the repository's type reduced to whether it builds images ("image" or
// "pod"), which is all the state reads of it.
bool repo_builds_images(std::string_view repo_type);
std::string_view repo_build_state(const ImageGroup* group, bool builds_images);

}  // namespace kavro::cli::listing
