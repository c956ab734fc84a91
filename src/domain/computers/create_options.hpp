#pragma once
// What a new computer may boot and mount: the ready image references ("base" or
// "base:label", the ":latest" ones first) and the spaces, gathered over every page of
// the create-options query.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/computers/records.hpp"

namespace kavro::domain::computers {

struct ImageOption {
  std::string reference;
  std::string status;  // as sent; begins with "ready"
  friend bool operator==(const ImageOption&, const ImageOption&) = default;
};

struct SpaceOption {
  std::string owner;    // trimmed
  std::string id;       // trimmed
  std::string name;     // trimmed, else the id
  std::string summary;  // as sent
  friend bool operator==(const SpaceOption&, const SpaceOption&) = default;
};

struct CreateOptions {
  std::vector<ImageOption> images;  // image-reference order
  std::vector<SpaceOption> spaces;  // by owner, then id
  friend bool operator==(const CreateOptions&, const CreateOptions&) = default;
};

// The references an image offers: nothing unless its status begins with "ready"; the
// base is the trimmed repo without leading "@" (else "{author}/{id}"), and each label,
// trimmed and without leading ":", adds ":{label}" (an empty one gives the base alone).
std::vector<std::string> image_references(const GqlImage& image);

// Whether reference `a` comes before `b`: ":latest" ones first, then byte order.
bool image_reference_before(std::string_view a, std::string_view b);

// The options of every page read so far; a later option of the same key replaces an
// earlier one.
class CreateOptionsBuilder {
 public:
  void add_image(const GqlImage& image);
  void add_space(const GqlSpace& space);
  CreateOptions finish() &&;

 private:
  std::unordered_map<std::string, ImageOption> images_;
  std::unordered_map<std::string, SpaceOption> spaces_;
};

}  // namespace kavro::domain::computers
