#pragma once
// The flat row document of one non-visual resource (job, space, repository, computer,
// image): what the -f filters test, what the listing order compares and what the table
// cells are made of. Repositories also carry the build state of their images.
#include <string>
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

// "@owner/id" in place of "id" when both are non-empty after trimming (all listings).
void use_owner_id(ListingDocument& document);

}  // namespace kavro::cli::listing
