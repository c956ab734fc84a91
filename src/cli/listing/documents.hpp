#pragma once
// The flat row document of one non-visual resource (job, space, repository, computer,
// image): what the -f filters test, what the listing order compares and what the table
// cells are made of. Repositories also carry the build state of their images.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/resource_catalog.hpp"

namespace kavro::cli::listing {

using Json = nlohmann::ordered_json;
using ListingDocument = Json;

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

// The document of one listing entry; `groups` only for repositories.
ListingDocument listing_document(const Json& entry, const resource_catalog::ResourceKind& kind,
                                 const ImageGroups* groups);
// The same, taking the entry's values instead of copying them.
ListingDocument listing_document(Json&& entry, const resource_catalog::ResourceKind& kind, const ImageGroups* groups);

// Pieces of a document worked out from an entry's members (FieldIndex over the entry),
// shared with the listing that reads entries in place.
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
// The image group of a repository, by its owner and id.
const ImageGroup* repo_image_group(const ImageGroups* groups, std::string_view owner, std::string_view id);
std::string_view repo_build_state(const ImageGroup* group, std::string_view repo_type);

// "@owner/id" in place of "id" when both are non-empty after trimming (all listings).
void use_owner_id(ListingDocument& document);

}  // namespace kavro::cli::listing
