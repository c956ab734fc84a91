/*
 * Pins the file writes planned when a computer is created or edited, the tag changes, and the
 * wording for a partly applied edit. A plan is an ordered list of path and content, where absent
 * content means the file is removed. create_writes lists a whole configuration, while
 * config_writes compares a loaded copy with an edited one and gives either the differences or a
 * refusal.
 */
#include "domain/computers/config_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kavro::domain::computers {
namespace {

// Base for the create and edit tests. It sets a ttl and a mount so that both optional files appear
// in the plan; kind keeps its default, for which no config/type is written.
MachineConfig permanent() {
  MachineConfig c;
  c.owner = "lab";
  c.name = "node1";
  c.image = "lab/base";
  c.cpu = "4";
  c.memory = "8g";
  c.disk = "50g";
  c.network = "egress";
  c.idle = "30m";
  c.ttl = "2h";
  c.mounts = {{"lab", "data", "d", false}};
  c.tags = {"b"};
  return c;
}

std::vector<std::string> paths(const std::vector<ConfigWrite>& writes) {
  std::vector<std::string> out;
  for (const auto& w : writes) out.push_back(w.path);
  return out;
}

TEST(CreateWrites, OrderAndOptionalFiles) {
  MachineConfig c = permanent();
  // Status comes last, after all the config files. The tag "b" is set in the base but produces no
  // write here.
  EXPECT_EQ(paths(create_writes(c)), (std::vector<std::string>{"config/image", "config/cpu", "config/memory", "config/disk",
                                                               "config/network", "config/idle", "config/ttl",
                                                               "config/spaces", "status"}));
  // An absent ttl and an empty mount list drop their files, and the ephemeral kind adds
  // config/type. An empty memory is still a value, so its file stays and the later indexes hold: 2
  // is memory, 6 is type.
  c.kind = ComputerType::Ephemeral;
  c.ttl.reset();
  c.mounts.clear();
  c.memory = "";
  auto writes = create_writes(c);
  EXPECT_EQ(paths(writes), (std::vector<std::string>{"config/image", "config/cpu", "config/memory", "config/disk",
                                                     "config/network", "config/idle", "config/type", "status"}));
  EXPECT_EQ(writes[2].content, "");  // written even when empty
  EXPECT_EQ(writes[6].content, "ephemeral");
  EXPECT_EQ(writes.back().content, "online");
}

TEST(ConfigWrites, ChecksAndPlans) {
  struct Case {
    const char* name;
    std::function<void(MachineConfig&)> edit;
    std::function<void(MachineConfig&)> loaded;  // empty: as the base
    std::expected<std::vector<ConfigWrite>, std::string> plan;
  };
  // Plan order is fixed and not the order of editing: cpu is changed last yet written first.
  // Mounts are compared regardless of order and written as one whole file, unchanged lines
  // included. An ephemeral computer refuses a ttl change, but a change of tags alone passes with
  // an empty plan, since tags are not config files.
  const Case cases[] = {
      {"nothing changed", [](MachineConfig&) {}, {}, std::vector<ConfigWrite>{}},
      {"ttl removed: one removal", [](MachineConfig& c) { c.ttl.reset(); }, {},
       std::vector<ConfigWrite>{{"config/ttl", std::nullopt}}},
      {"ttl added", [](MachineConfig& c) { c.ttl = "1h"; }, [](MachineConfig& c) { c.ttl.reset(); },
       std::vector<ConfigWrite>{{"config/ttl", "1h"}}},
      {"in plan order", [](MachineConfig& c) { c.mounts.push_back({"ann", "s", "m", true}); c.idle = "1h"; c.cpu = "8"; }, {},
       std::vector<ConfigWrite>{{"config/cpu", "8"}, {"config/idle", "1h"},
                                {"config/spaces", "d => /u/lab/s/data,ro\nm => /u/ann/s/s,rw"}}},
      {"mounts reordered are no change", [](MachineConfig& c) { std::reverse(c.mounts.begin(), c.mounts.end()); },
       [](MachineConfig& c) { c.mounts.push_back({"a", "b", "c", false}); }, std::vector<ConfigWrite>{}},
      {"owner", [](MachineConfig& c) { c.owner = "x"; }, {},
       std::unexpected(std::string("A computer's owner and ID cannot be changed"))},
      {"type", [](MachineConfig& c) { c.kind = ComputerType::Ephemeral; }, {},
       std::unexpected(std::string("A computer's type cannot be changed from the edit dialog"))},
      {"image", [](MachineConfig& c) { c.image = "other"; }, {},
       std::unexpected(std::string("A machine image cannot be changed after creation"))},
      {"ephemeral sealed", [](MachineConfig& c) { c.kind = ComputerType::Ephemeral; c.ttl = "3h"; },
       [](MachineConfig& c) { c.kind = ComputerType::Ephemeral; },
       std::unexpected(std::string("Ephemeral computer config is sealed; create a new computer instead"))},
      {"ephemeral tags only", [](MachineConfig& c) { c.kind = ComputerType::Ephemeral; c.tags = {"z"}; },
       [](MachineConfig& c) { c.kind = ComputerType::Ephemeral; }, std::vector<ConfigWrite>{}},
  };
  for (const Case& c : cases) {
    // Both sides start equal, and `loaded` reshapes both before `edit` touches one, so the plan
    // reflects `edit` alone. In "ttl added", running them the other way round would erase the new
    // "1h" again.
    ConfigEdit edit{permanent(), permanent()};
    // Calling an empty std::function throws, so cases without a setup must skip it.
    if (c.loaded) {
      c.loaded(edit.loaded);
      c.loaded(edit.edited);
    }
    c.edit(edit.edited);
    EXPECT_EQ(config_writes(edit), c.plan) << c.name;
  }
}

TEST(TagChanges, RemovalsFirstEachSortedOnce) {
  // "keep" is on both sides and yields nothing. "b" and "c" are only in the old list and become
  // removals (false); "a", given twice, is added once, followed by "z".
  EXPECT_EQ(tag_changes({"b", "keep", "c"}, {"keep", "a", "z", "a"}),
            (std::vector<TagChange>{{"b", false}, {"c", false}, {"a", true}, {"z", true}}));
}

TEST(AppliedCount, Wording) {
  EXPECT_EQ(with_applied_count("m", 0), "m");
  EXPECT_EQ(with_applied_count("m", 1), "m; 1 earlier change was already applied");
  EXPECT_EQ(with_applied_count("m", 2), "m; 2 earlier changes were already applied");
}

}  // namespace
}  // namespace kavro::domain::computers
