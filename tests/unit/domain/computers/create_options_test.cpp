/*
 * Checks how image and space records turn into the choices offered when creating a computer.
 * image_references expands one image into its references, and the builder collects images and
 * spaces one by one, with finish producing the ordered lists.
 */
#include "domain/computers/create_options.hpp"

#include <gtest/gtest.h>

namespace kavro::domain::computers {
namespace {

GqlImage image(std::string repo, std::vector<std::string> labels, std::string status = "ready") {
  GqlImage i;
  i.id = "img1";
  i.repo = std::move(repo);
  i.labels = std::move(labels);
  i.status = std::move(status);
  i.author.username = "ann";
  return i;
}

TEST(ImageReferences, Table) {
  using List = std::vector<std::string>;
  // Leading @ signs and outer blanks are stripped, and a label may bring its own colon without
  // doubling it.
  EXPECT_EQ(image_references(image("@@team/base ", {"latest", ":gpu"})), (List{"team/base:latest", "team/base:gpu"}));
  EXPECT_EQ(image_references(image("@@team/base ", {})), (List{"team/base"}));
  EXPECT_EQ(image_references(image("", {})), (List{"ann/img1"}));
  // A label with nothing left after colons and blanks gives the bare base, once per label;
  // duplicates are not merged at this stage.
  EXPECT_EQ(image_references(image("r", {":::", "  "})), (List{"r", "r"}));
  // The status needs the lowercase prefix "ready", so "ready-old" passes while "Ready" does not.
  EXPECT_EQ(image_references(image("r", {}, "ready-old")), (List{"r"}));
  EXPECT_TRUE(image_references(image("r", {}, "building")).empty());
  EXPECT_TRUE(image_references(image("r", {}, "Ready")).empty());
  EXPECT_TRUE(image_references(image(" @@ ", {})).empty());  // nothing left of the base
}

TEST(CreateOptionsBuilder, LatestFirstLaterImageWinsSpacesByOwner) {
  CreateOptionsBuilder builder;
  // References ending in exactly ":latest" sort first, then the rest in byte order; "x:Latest"
  // counts as an ordinary one.
  for (const char* reference : {"b", "a:latest", "a", "c:latest", "x:Latest"}) builder.add_image(image(reference, {}));
  builder.add_image(image("a", {}, "ready-2"));  // the same reference again: read last wins
  GqlSpace blank;
  blank.id = " s1 ";
  blank.name = "  ";
  blank.author.username = " zed ";
  GqlSpace named;
  named.id = "s2";
  named.name = " Named ";
  named.summary = " kept ";
  named.author.username = "ann";
  // A space without an owner is dropped, which is why three go in and two come out.
  GqlSpace ownerless;
  ownerless.id = "s3";
  for (const GqlSpace& s : {blank, named, ownerless}) builder.add_space(s);
  CreateOptions options = std::move(builder).finish();
  std::vector<std::string> references;
  for (const auto& o : options.images) references.push_back(o.reference);
  EXPECT_EQ(references, (std::vector<std::string>{"a:latest", "c:latest", "a", "b", "x:Latest"}));
  EXPECT_EQ(options.images[2].status, "ready-2");
  ASSERT_EQ(options.spaces.size(), 2u);
  EXPECT_EQ(options.spaces[0], (SpaceOption{"ann", "s2", "Named", " kept "}));
  EXPECT_EQ(options.spaces[1], (SpaceOption{"zed", "s1", "s1", ""}));
}

}  // namespace
}  // namespace kavro::domain::computers
