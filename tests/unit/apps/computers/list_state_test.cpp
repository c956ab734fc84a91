/*
 * Exercises ComputersState, the data behind the computers list, without drawing anything.
 * install_rows replaces the rows, sorts them and carries over whatever still belongs to a
 * remaining computer; the search then filters what is visible. Samples, history and live
 * information arrive separately and are filed under the key "owner/id", so rows have to be
 * installed first: updates for an unknown key leave nothing behind. Marks, expansion, detail page
 * and metrics use the same key, while the selection is a position that has to be moved along.
 */
#include "apps/computers/list_state.hpp"

#include "view_parts/list_window.hpp"

#include <gtest/gtest.h>

namespace kavro::apps::computers {
namespace {

ComputerRow computer(std::string owner, std::string id, bool running = false, std::vector<std::string> tags = {}) {
  ComputerRow r;
  r.owner = std::move(owner);
  r.id = std::move(id);
  r.name = r.id;
  r.running = running;
  r.status = running ? "online" : "offline";
  r.computer_type = "permanent";
  r.tags = std::move(tags);
  return r;
}

// Goes through visible_indices, so it gives what the user would see, sorted and filtered, and not
// simply the stored rows.
std::vector<std::string> keys(const ComputersState& state) {
  std::vector<std::string> out;
  for (std::size_t i : state.visible_indices()) out.push_back(row_key(state.rows()[i]));
  return out;
}

TEST(CompareRows, RunningThenMineThenTagRankThenOwnerAndId) {
  ComputersState state;
  state.install_rows({computer("zed", "a"), computer("ada", "b"), computer("bob", "fav", false, {"fav", "like"}),
                      computer("bob", "liked", false, {"like"}), computer("zed", "on", true), computer("ada", "on", true)},
                     "ada", {});
  // Each rule outranks the next: zed/on is another user's but running, so it precedes ada/b, and
  // ada/b is untagged but the user's own, so it precedes bob/fav. zed/a was installed first and
  // still ends last.
  EXPECT_EQ(keys(state), (std::vector<std::string>{"ada/on", "zed/on", "ada/b", "bob/fav", "bob/liked", "zed/a"}));
}

TEST(Search, LeadingBlanksSlashesAndCapitalsNormalise) {
  ComputersState state;
  auto gpu = computer("lab", "node1");
  gpu.tags = {"gpu"};
  state.install_rows({gpu, computer("lab", "node2")}, "ada", {});
  // The query is stored as typed and normalised when the rows are filtered, so no reinstall is
  // needed. It becomes "gpu", which is found in the tags and not in the name.
  state.model().search.query = "  //GPU";
  EXPECT_EQ(keys(state), (std::vector<std::string>{"lab/node1"}));
  state.model().search.query = "///";
  EXPECT_EQ(keys(state).size(), 2u) << "only slashes count as no search";
  EXPECT_EQ(normalise_query(" /ABC "), "abc");
}

TEST(InstallRows, KeepsSelectionAccessAndDropsIgnoredAndScopedRows) {
  ComputersState state;
  auto a = computer("lab", "a");
  a.rights = "rw";
  state.install_rows({a, computer("lab", "b"), computer("lab", "c")}, "ada", {});
  state.model().selected = 2;  // lab/c
  state.model().marked = {"lab/a", "lab/gone"};
  state.model().expanded = {"lab/b"};
  state.detail_key = "lab/b";
  // The bare lookup creates an empty entry, which the next install has to remove.
  state.metrics["lab/b"];
  // lab/c now runs and moves from position 2 to 0, so keeping the number would select nothing
  // sensible. lab/a arrives without rights and must get its old ones back. lab/b is dropped for
  // its ignore tag, taking its expansion, detail page and metrics along; ann/x falls outside the
  // owner scope, which ignores case.
  state.install_rows({computer("lab", "c", true), computer("lab", "a"), computer("ann", "x"), computer("lab", "b", false, {"ignore"})},
                     "ada", Scope{std::string("LAB"), std::nullopt});
  EXPECT_EQ(keys(state), (std::vector<std::string>{"lab/c", "lab/a"}));
  EXPECT_EQ(state.selected_key(), "lab/c") << "the selection follows its computer";
  EXPECT_EQ(state.row("lab/a")->rights, "rw") << "access carried over by key";
  EXPECT_EQ(state.model().marked, (std::set<std::string>{"lab/a"}));
  EXPECT_TRUE(state.model().expanded.empty());
  EXPECT_FALSE(state.detail_key.has_value());
  EXPECT_TRUE(state.metrics.empty());
  EXPECT_FALSE(state.loading());
}

TEST(InstallRows, ScopeKeysAndMineByteForByte) {
  ComputersState state;
  // Unlike the owner scope, scope keys and the user's name are compared exactly, so Ada/a is kept
  // by its own key but is not ada's computer.
  state.install_rows({computer("Ada", "a"), computer("ada", "b"), computer("lab", "c")}, "ada",
                     Scope{std::nullopt, std::set<std::string>{"Ada/a", "ada/b"}});
  EXPECT_EQ(state.rows().size(), 2u);
  EXPECT_FALSE(state.row("Ada/a")->mine);
  EXPECT_TRUE(state.row("ada/b")->mine);
}

TEST(RemoveRowAndTags, PruneAndSort) {
  ComputersState state;
  state.install_rows({computer("lab", "a"), computer("lab", "b")}, "ada", {});
  state.model().selected = 1;
  state.set_row_tag("lab/a", "zeta", true);
  state.set_row_tag("lab/a", "alpha", true);
  // Setting a tag twice must not store it twice, and the tags stay sorted although zeta was added
  // first.
  state.set_row_tag("lab/a", "alpha", true);
  EXPECT_EQ(state.row("lab/a")->tags, (std::vector<std::string>{"alpha", "zeta"}));
  state.set_row_tag("lab/a", "zeta", false);
  EXPECT_EQ(state.row("lab/a")->tags, (std::vector<std::string>{"alpha"}));
  state.set_row_tag("nobody/x", "t", true);
  state.remove_row("lab/b");
  // The selection stood on the removed last row, so it has to step back to one that exists.
  EXPECT_EQ(state.model().selected, 0u);
  EXPECT_EQ(state.index_of("lab/a"), 0u);
  EXPECT_FALSE(state.index_of("lab/b").has_value());
}

// Back on the computers list, through the list window that takes it.
TEST(BackOut, CollapsesThenDropsSearch) {
  ComputersState state;
  state.install_rows({computer("lab", "a"), computer("lab", "b")}, "ada", {});
  bool all = true, switchable = false;
  // The window is given pointers to the model and both flags, so these have to outlive it.
  view_parts::ListWindow window({.model = &state.model(), .show_all = &all, .scope_switchable = &switchable});
  const auto back = [&] { return window.run_list_action(view_contract::ActionId::NavBack); };
  state.model().expand_selected();
  state.model().search.query = "a";
  // Each Back undoes one thing and returns true if there was one: first the open panel, then the
  // search. False means nothing was left to undo here.
  EXPECT_TRUE(back());
  EXPECT_EQ(state.model().search.query, "a") << "collapsing keeps the search";
  EXPECT_TRUE(back());
  EXPECT_TRUE(state.model().search.query.empty());
  state.model().search.query = "/  ";
  EXPECT_FALSE(back()) << "a blank search counts as none";
}

TEST(ParseNetworkEgress, Table) {
  EXPECT_EQ(parse_network_egress("  EGRESS "), Egress::On);
  EXPECT_EQ(parse_network_egress("yes"), Egress::On);
  EXPECT_EQ(parse_network_egress("Off"), Egress::Off);
  EXPECT_EQ(parse_network_egress("no"), Egress::Off);
  // Only known words count once trimmed and lowercased; a digit is as good as no setting.
  EXPECT_EQ(parse_network_egress("1"), Egress::NotSet);
  EXPECT_EQ(parse_network_egress(""), Egress::NotSet);
}

services::live::ComputerPerfSample sample(std::string stream, std::uint64_t sequence, std::string at = "2026-01-01T00:00:00Z") {
  services::live::ComputerPerfSample s;
  s.stream_id = std::move(stream);
  s.sequence = sequence;
  s.sampled_at = std::move(at);
  s.interval_ms = 1000;
  s.cpu_percent = 10.0 * static_cast<double>(sequence);
  return s;
}

TEST(ApplySample, StreamsOrderAndLimit) {
  ComputersState state;
  state.install_rows({computer("lab", "a")}, "ada", {});
  const auto now = Clock::now();
  EXPECT_TRUE(state.apply_sample("lab/a", sample("cs_one", 5), now)) << "a stopped row wants a refresh";
  EXPECT_TRUE(state.row("lab/a")->running);
  EXPECT_EQ(state.row("lab/a")->status, "online");
  state.apply_sample("lab/a", sample("cs_one", 4), now);
  EXPECT_EQ(state.metrics["lab/a"].samples.size(), 1u) << "an older sequence is dropped";
  // Set by hand to show that a new stream drops the old capacity along with the old samples.
  state.metrics["lab/a"].capacity = services::live::CapacitySummary{};
  state.apply_sample("lab/a", sample("cs_two", 1, "2026-01-01T00:00:09Z"), now);
  EXPECT_EQ(state.metrics["lab/a"].samples.size(), 1u) << "a new stream starts afresh";
  EXPECT_FALSE(state.metrics["lab/a"].capacity.has_value());
  // These carry the default time, earlier than the 00:00:09Z of sequence 1, and are still
  // accepted: within a stream the sequence decides, not the clock.
  for (std::uint64_t i = 2; i <= 600; ++i) state.apply_sample("lab/a", sample("cs_two", i), now);
  EXPECT_EQ(state.metrics["lab/a"].samples.size(), kSeriesLimit);
  // Sequences 89 to 600 are the newest 512; the oldest are dropped from the front.
  EXPECT_EQ(state.metrics["lab/a"].samples.front().sequence, 600u - 511u);
  EXPECT_FALSE(state.apply_sample("nobody/x", sample("cs_two", 1), now));
  // Checked with contains, since operator[] would create the very entry that must not exist.
  EXPECT_FALSE(state.metrics.contains("nobody/x"));
}

// Stored rows carry no sequence: the history of a computer whose live samples came first
// goes before them, in time order, without the rows the series already holds.
TEST(ApplyHistory, FillsTheTimeBeforeTheLiveSamples) {
  auto stored = [](std::string at) {
    services::live::ComputerPerfSample s = sample("cs_one", 0, std::move(at));
    s.sequence.reset();
    return s;
  };
  const auto now = Clock::now();
  struct Case {
    const char* name;
    std::vector<services::live::ComputerPerfSample> live_first;
    std::vector<services::live::ComputerPerfSample> history;
    std::vector<std::string> times;  // the series afterwards, oldest first
  };
  const Case cases[] = {
      {"into an empty series", {}, {stored("2026-01-01T00:00:01Z"), stored("2026-01-01T00:00:02Z")},
       {"2026-01-01T00:00:01Z", "2026-01-01T00:00:02Z"}},
      {"after live samples (a refetch once the first load failed)",
       {sample("cs_one", 7, "2026-01-01T00:00:10Z"), sample("cs_one", 8, "2026-01-01T00:00:11Z")},
       {stored("2026-01-01T00:00:01Z"), stored("2026-01-01T00:00:02Z")},
       {"2026-01-01T00:00:01Z", "2026-01-01T00:00:02Z", "2026-01-01T00:00:10Z", "2026-01-01T00:00:11Z"}},
      {"twice: the rows held already are not repeated",
       {sample("cs_one", 7, "2026-01-01T00:00:10Z")},
       {stored("2026-01-01T00:00:01Z"), stored("2026-01-01T00:00:01Z"), stored("2026-01-01T00:00:02Z")},
       {"2026-01-01T00:00:01Z", "2026-01-01T00:00:02Z", "2026-01-01T00:00:10Z"}},
      {"another stream's rows are left out", {sample("cs_one", 7, "2026-01-01T00:00:10Z")},
       {sample("cs_two", 1, "2026-01-01T00:00:01Z")}, {"2026-01-01T00:00:10Z"}},
  };
  for (const Case& c : cases) {
    ComputersState state;
    state.install_rows({computer("lab", "a", true)}, "ada", {});
    for (const auto& s : c.live_first) state.apply_sample("lab/a", s, now);
    state.apply_history("lab/a", c.history, now);
    // The case is picked by its name, so renaming it would silently skip the second call. Its
    // history also repeats a row within itself, which has to be dropped as well.
    if (std::string(c.name).starts_with("twice")) state.apply_history("lab/a", c.history, now);
    std::vector<std::string> times;
    for (const auto& s : state.metrics["lab/a"].samples) times.push_back(s.sampled_at);
    EXPECT_EQ(times, c.times) << c.name;
  }
  ComputersState state;
  state.apply_history("nobody/x", {stored("2026-01-01T00:00:01Z")}, now);
  EXPECT_FALSE(state.metrics.contains("nobody/x"));
}

TEST(ApplyLiveInfo, ExtrapolatesUptimeForRunningRowsOnly) {
  ComputersState state;
  state.install_rows({computer("lab", "on", true), computer("lab", "off")}, "ada", {});
  const auto t0 = Clock::now();
  state.apply_live_info("lab/on", 100, 2, NetworkByte::On, t0);
  // An update that reports nothing must not wipe what is known: uptime runs on from 100 to 105
  // over the 5 s, while the spaces and the network state stay as they were.
  state.apply_live_info("lab/on", std::nullopt, std::nullopt, NetworkByte::NotReported, t0 + std::chrono::seconds(5));
  EXPECT_EQ(state.live_info["lab/on"].uptime, 105u);
  EXPECT_EQ(state.live_info["lab/on"].mounted_spaces, 2u);
  EXPECT_EQ(state.live_info["lab/on"].network, NetworkByte::On);
  // A stopped computer has no uptime, so the reported 100 is discarded.
  state.apply_live_info("lab/off", 100, std::nullopt, NetworkByte::Off, t0);
  EXPECT_FALSE(state.live_info["lab/off"].uptime.has_value());
}

}  // namespace
}  // namespace kavro::apps::computers
