/*
 * Gathers images and spaces page by page into two maps, then hands them out as sorted lists. Each
 * image is expanded into one option per reference, so its labels can be chosen separately. The
 * builder is fed with add_image and add_space for every page and ends with one call of finish,
 * which empties its options into the result.
 */
#include "domain/computers/create_options.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text/white_space.hpp"

namespace kavro::domain::computers {

using platform::text::trim;

std::vector<std::string> image_references(const GqlImage& image) {
  if (!image.status.starts_with("ready")) return {};
  std::string base;
  if (auto repo = trim(image.repo); !repo.empty()) {
    while (!repo.empty() && repo.front() == '@') repo.remove_prefix(1);
    base = std::string(repo);
  } else {
    base = fmt::format("{}/{}", trim(image.author.username), trim(image.id));
  }
  // Reached with a repo of nothing but "@" signs; the author and id form always holds a slash, so
  // it is never empty.
  if (base.empty()) return {};
  std::vector<std::string> references;
  // With base "lab/base", the label " :v1" gives "lab/base:v1" and a blank label gives "lab/base".
  auto add = [&](std::string_view raw) {
    std::string_view label = trim(raw);
    while (!label.empty() && label.front() == ':') label.remove_prefix(1);
    references.push_back(label.empty() ? base : fmt::format("{}:{}", base, label));
  };
  // An image without labels still offers its bare base.
  if (image.labels.empty()) add("");
  for (const std::string& label : image.labels) add(label);
  return references;
}

bool image_reference_before(std::string_view a, std::string_view b) {
  const bool a_latest = a.ends_with(":latest");
  const bool b_latest = b.ends_with(":latest");
  if (a_latest != b_latest) return a_latest;
  return a < b;
}

void CreateOptionsBuilder::add_image(const GqlImage& image) {
  for (std::string& reference : image_references(image)) {
    // The option takes a copy of the reference, because the next line moves the string into the
    // map key.
    ImageOption option{reference, image.status};
    images_.insert_or_assign(std::move(reference), std::move(option));
  }
}

void CreateOptionsBuilder::add_space(const GqlSpace& space) {
  SpaceOption option;
  option.owner = std::string(trim(space.author.username));
  option.id = std::string(trim(space.id));
  if (option.owner.empty() || option.id.empty()) return;
  if (space.name) option.name = std::string(trim(*space.name));
  if (option.name.empty()) option.name = option.id;
  option.summary = space.summary.value_or("");
  std::string key = fmt::format("{}/{}", option.owner, option.id);
  spaces_.insert_or_assign(std::move(key), std::move(option));
}

// Callable on an rvalue only, since the options are moved out of the maps. Map order is
// unspecified, but keys are unique, so the sorts below leave no ties and the result does not
// depend on hashing.
CreateOptions CreateOptionsBuilder::finish() && {
  CreateOptions options;
  for (auto& [reference, image] : images_) options.images.push_back(std::move(image));
  for (auto& [key, space] : spaces_) options.spaces.push_back(std::move(space));
  std::sort(options.images.begin(), options.images.end(),
            [](const ImageOption& a, const ImageOption& b) { return image_reference_before(a.reference, b.reference); });
  std::sort(options.spaces.begin(), options.spaces.end(), [](const SpaceOption& a, const SpaceOption& b) {
    if (a.owner != b.owner) return a.owner < b.owner;
    return a.id < b.id;
  });
  return options;
}

}  // namespace kavro::domain::computers
