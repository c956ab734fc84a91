/*
 * Pins the table of resource kinds and what is derived from it: lookups by index, letter and
 * selector, the views and promote actions, the tab order and counted kinds, and the GraphQL field
 * blocks. The expected values are written out again here instead of being computed from the table,
 * so a changed row shows up as a failure.
 */
#include "services/resource_catalog.hpp"

#include <gtest/gtest.h>

#include "view_contract/resource_views.hpp"
#include "view_contract/view_kind.hpp"

namespace kavro::services::resource_catalog {
namespace {

using view_contract::ViewKind;

// A kind's enum value, its index and its row position must be the same number, so inserting or
// moving a row means changing the enum with it. The address comparison shows that kind_row returns
// the table's own row and not a copy.
TEST(ResourceKinds, RowsAreNumberedByPositionAndCarryTheirByte) {
  for (std::size_t i = 0; i < kResourceKinds.size(); ++i) {
    EXPECT_EQ(index_of(kResourceKinds[i].kind), i);
    EXPECT_EQ(static_cast<std::size_t>(kResourceKinds[i].kind), i);
    EXPECT_EQ(kind_at(i), kResourceKinds[i].kind);
    EXPECT_EQ(&kind_row(kResourceKinds[i].kind), &kResourceKinds[i]);
  }
  // A number past the table (a command shape's other modes) names no kind.
  EXPECT_EQ(kind_at(kResourceKinds.size()), std::nullopt);
  // The largest value one byte can hold.
  EXPECT_EQ(kind_at(255), std::nullopt);
}

TEST(ResourceKinds, NamesLabelsAndViews) {
  struct Row {
    // The letter is stored without its dash. The offered text is the one spelling offered_selector
    // picks from those in the label: --space for spaces, but -c for computers.
    std::string_view singular, capital, plural, long_name, long_plural, letter, label, offered, area, tab_label;
    std::optional<ViewKind> view;
  };
  // An empty optional for a kind that no view shows, which here is the image.
  constexpr std::optional<ViewKind> kNoView;
  const Row expected[] = {
      {"plot", "Plot", "plots", "plot", "plots", "p", "plots (-p)", "-p", "vis", "PLOTS", ViewKind::Plots},
      {"grid", "Grid", "grids", "grid", "grids", "g", "grids (-g)", "-g", "vis", "GRIDS", ViewKind::Grids},
      {"mail", "Mail", "mails", "mail", "mail", "m", "mail (-m)", "-m", "vis", "MAILS", ViewKind::Mails},
      {"doc", "Doc", "docs", "document", "documents", "d", "docs (-d)", "-d", "vis", "DOCS", ViewKind::Docs},
      {"job", "Job", "jobs", "job", "jobs", "j", "jobs (-j)", "-j", "code", "JOBS", ViewKind::Jobs},
      {"space", "Space", "spaces", "space", "spaces", "s", "spaces (-s/--space)", "--space", "code", "SPACES",
       ViewKind::Spaces},
      {"repo", "Repo", "repos", "repository", "repositories", "r", "repos (-r/--repo)", "--repo", "code", "REPOS",
       ViewKind::Repos},
      {"computer", "Computer", "computers", "computer", "computers", "c", "computers (-c/--computer)", "-c", "code",
       "MACHINES", ViewKind::Computers},
      {"image", "Image", "images", "image", "images", "i", "images (-i/--image)", "--image", "code", "IMAGES",
       kNoView},
  };
  // The bound matches the nine expected rows. A tenth kind needs a row above and a higher bound,
  // or it goes unchecked.
  for (std::size_t i = 0; i < 9; ++i) {
    const ResourceKind& row = kResourceKinds[i];
    SCOPED_TRACE(row.singular);
    EXPECT_EQ(row.singular, expected[i].singular);
    EXPECT_EQ(row.capital, expected[i].capital);
    EXPECT_EQ(row.plural, expected[i].plural);
    EXPECT_EQ(row.long_name, expected[i].long_name);
    EXPECT_EQ(row.long_plural, expected[i].long_plural);
    EXPECT_EQ(offered_selector(row), expected[i].offered);
    EXPECT_EQ(row.letter, expected[i].letter);
    EXPECT_EQ(row.selector_label, expected[i].label);
    EXPECT_EQ(area(row), expected[i].area);
    EXPECT_EQ(row.tab_label, expected[i].tab_label);
    EXPECT_EQ(view_contract::view_of(row.kind), expected[i].view);
    EXPECT_EQ(kind_by_letter(row.letter), row.kind);
    // The reverse lookup needs a view to start from, and reading an empty optional would be
    // undefined.
    if (expected[i].view) {
      EXPECT_EQ(view_contract::kind_shown_by(*expected[i].view), row.kind);
    }
  }
  // Lookups that match nothing return an empty optional. A view such as Users can exist without
  // showing a resource kind.
  EXPECT_EQ(kind_by_letter("x"), std::nullopt);
  EXPECT_EQ(kind_by_letter(""), std::nullopt);
  EXPECT_EQ(view_contract::kind_shown_by(ViewKind::Users), std::nullopt);
}

// The orders and sets that profiles, organisations and the command line read from the rows.
TEST(ResourceKinds, TabsCountsListingsFlagsAndPromotions) {
  using view_contract::ActionId;
  using view_contract::resource_view;
  // Tabs have an order of their own: Doc comes before Mail and Space before Job, unlike the rows.
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(kTabOrder, (std::array<Kind, 9>{Kind::Plot, Kind::Grid, Kind::Doc, Kind::Mail, Kind::Space, Kind::Job,
                                            Kind::Computer, Kind::Repo, Kind::Image}));
  // Space, Computer and Image are not counted, and Repo comes before Job although its row comes
  // later.
  EXPECT_EQ(kCountedKinds, (std::array<Kind, 6>{Kind::Plot, Kind::Grid, Kind::Mail, Kind::Doc, Kind::Repo, Kind::Job}));
  for (const ResourceKind& row : kResourceKinds) {
    SCOPED_TRACE(row.singular);
    EXPECT_EQ(row.listed_with_all, row.kind != Kind::Computer && row.kind != Kind::Image);
  }
  EXPECT_EQ(kind_row(Kind::Plot).feature, "");
  EXPECT_EQ(kind_row(Kind::Job).feature, "f_jobs");
  EXPECT_EQ(kind_row(Kind::Space).feature, "f_spaces");
  EXPECT_EQ(kind_row(Kind::Repo).feature, "f_repos");
  // Computers and images share one feature name.
  EXPECT_EQ(kind_row(Kind::Computer).feature, "f_images");
  EXPECT_EQ(kind_row(Kind::Image).feature, "f_images");
  EXPECT_EQ(resource_view(Kind::Plot).promote, ActionId::NavDrill);
  EXPECT_EQ(resource_view(Kind::Mail).promote, ActionId::NavDrill);
  EXPECT_EQ(resource_view(Kind::Space).promote, ActionId::NavSelect);
  EXPECT_EQ(resource_view(Kind::Job).promote, ActionId::JobOpen);
  EXPECT_EQ(resource_view(Kind::Computer).promote, ActionId::ComputerOpen);
  EXPECT_EQ(resource_view(Kind::Repo).promote, ActionId::RepoBrowse);
}

// A selector is a different key from the letter or the label. The letters s and i find a kind in
// kind_by_letter, yet -s and -i are no selectors, and images answer to --image-select but not to
// --image. A value joined to its flag, as in -pNAME, does not match either.
TEST(ResourceKinds, SelectorsMatchWholeSpellingsOnly) {
  EXPECT_EQ(kind_by_selector("-c"), Kind::Computer);
  EXPECT_EQ(kind_by_selector("--computer"), Kind::Computer);
  EXPECT_EQ(kind_by_selector("--image-select"), Kind::Image);
  EXPECT_EQ(kind_by_selector("--space"), Kind::Space);
  EXPECT_EQ(kind_by_selector("-s"), std::nullopt);
  EXPECT_EQ(kind_by_selector("-i"), std::nullopt);
  EXPECT_EQ(kind_by_selector("--image"), std::nullopt);
  EXPECT_EQ(kind_by_selector("-pNAME"), std::nullopt);
}

TEST(ResourceKinds, GraphQlFieldBlocks) {
  // Comparing the data pointers shows that plots and docs share one block of text, not just equal
  // text.
  EXPECT_EQ(kind_row(Kind::Plot).gql_fields.data(), kind_row(Kind::Doc).gql_fields.data());
  EXPECT_EQ(kind_row(Kind::Computer).gql_fields,
            "\n    id name type summary url updated public"
            "\n    shared { id name type } tags { id name type }"
            "\n    social { views } topics { num_comments num_likes num_dislikes }"
            "\n    computer_type status running dirty image_ref cpu memory disk");
  // Each block brings its own leading line break and indent but no trailing break, so text
  // appended after it continues the block's last line unless it starts with a break.
  for (const ResourceKind& row : kResourceKinds) {
    EXPECT_TRUE(row.gql_fields.starts_with("\n    ")) << row.singular;
    EXPECT_FALSE(row.gql_fields.ends_with("\n")) << row.singular;
  }
  EXPECT_TRUE(kind_row(Kind::Repo).gql_fields.starts_with("\n    id shortname name description"));
  EXPECT_TRUE(kind_row(Kind::Job).gql_fields.ends_with("schedule triggers enabled"));
  EXPECT_TRUE(kind_row(Kind::Image).gql_fields.ends_with("\n    repo status labels"));
}

}  // namespace
}  // namespace kavro::services::resource_catalog
