// Every list view's reload, run through one scenario: rows hidden by the search leave
// and arrive between the cursor's row and the top while the number of rows stays the
// same. The cursor must stay on its row by key, with its card, and the rows shown must
// be the new rows' matches, whatever order the view bumps its revision and takes the key in.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "apps/computers/list_state.hpp"
#include "apps/jobs/list_state.hpp"
#include "apps/plots/list_state.hpp"
#include "apps/repos/list_state.hpp"
#include "apps/spaces/list_state.hpp"
#include "apps/users/list_state.hpp"

namespace kavro::view_contract {
namespace {

constexpr const char* kOwner = "ann";

struct SpacesList {
  apps::spaces::SpacesState state;
  ListModel& model() { return state.model(); }
  void load(const std::vector<std::string>& ids) {
    state.scope_switchable = false;  // every space in scope
    std::vector<domain::spaces::SpaceRow> rows;
    for (const std::string& id : ids) rows.push_back({.id = id, .owner = kOwner, .name = id});
    state.replace_rows(std::move(rows));
  }
};

struct UsersList {
  apps::users::state::UsersState state;
  ListModel& model() { return state.model(); }
  void load(const std::vector<std::string>& ids) {
    std::vector<domain::accounts::UserRow> rows;
    for (const std::string& id : ids) rows.push_back({.username = id, .name = id});
    apps::users::state::set_users(state, std::move(rows));
  }
};

struct JobsList {
  apps::jobs::JobsState state;
  ListModel& model() { return state.model(); }
  void load(const std::vector<std::string>& ids) {
    std::vector<apps::jobs::JobRow> rows;
    for (const std::string& id : ids) rows.push_back({.id = id, .owner = kOwner, .name = id});
    state.replace_rows(std::move(rows), kOwner);
  }
};

struct ReposList {
  apps::repos::state::ReposState state;
  ListModel& model() { return state.model(); }
  void load(const std::vector<std::string>& ids) {
    std::vector<apps::repos::state::RepoRow> rows;
    for (const std::string& id : ids) rows.push_back({.id = id, .owner = kOwner, .name = id});
    state.replace_rows(std::move(rows), kOwner);
  }
};

struct ComputersList {
  apps::computers::ComputersState state;
  ListModel& model() { return state.model(); }
  void load(const std::vector<std::string>& ids) {
    std::vector<apps::computers::ComputerRow> rows;
    for (const std::string& id : ids) rows.push_back({.id = id, .owner = kOwner, .name = id});
    state.install_rows(std::move(rows), kOwner, {});
  }
};

struct PlotsList {
  apps::plots::PlotsState state{services::resource_catalog::Kind::Plot};
  ListModel& model() { return state.model(); }
  void load(const std::vector<std::string>& ids) {
    std::vector<domain::plots::VisualRow> rows;
    for (const std::string& id : ids) rows.push_back({.owner = kOwner, .id = id, .name = id, .title = id});
    state.replace_rows(std::move(rows), kOwner);
  }
};

template <class T>
class ListReload : public ::testing::Test {};

using ListViews = ::testing::Types<SpacesList, UsersList, JobsList, ReposList, ComputersList, PlotsList>;
TYPED_TEST_SUITE(ListReload, ListViews);

std::vector<std::string> shown_keys(const ListModel& model) {
  std::vector<std::string> out;
  for (std::size_t row : model.visible_rows()) out.push_back(model.key_of(row));
  return out;
}

TYPED_TEST(ListReload, CursorFollowsItsKeyWhenHiddenRowsMoveAroundIt) {
  TypeParam list;
  list.load({"a-gone", "k1-keep", "k2-keep", "k3-keep"});
  list.model().search.query = "keep";
  ASSERT_EQ(list.model().visible_count(), 3u);
  list.model().selected = 2;
  const std::optional<std::string> before = list.model().selected_key();
  ASSERT_TRUE(before && before->find("k3-keep") != std::string::npos) << before.value_or("none");
  const std::vector<std::string> kept_shown = shown_keys(list.model());
  // Cards open on the cursor's row and on the hidden row that leaves.
  list.model().expanded.insert(*before);
  for (std::size_t row = 0; row < 4; ++row) {
    if (list.model().key_of(row).find("a-gone") != std::string::npos) list.model().expanded.insert(list.model().key_of(row));
  }
  ASSERT_EQ(list.model().expanded.size(), 2u);

  // The same number of rows: the hidden one before the cursor left, another came after it.
  list.load({"k1-keep", "k2-keep", "k3-keep", "z-new"});

  EXPECT_EQ(list.model().selected_key(), before);
  EXPECT_EQ(shown_keys(list.model()), kept_shown);
  // The card stays on its row, the one whose row left goes, and none opens on the newcomer.
  EXPECT_EQ(list.model().expanded, (std::set<std::string, std::less<>>{*before}));
  EXPECT_TRUE(list.model().selected_expanded());
}

}  // namespace
}  // namespace kavro::view_contract
