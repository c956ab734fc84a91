/*
 * Turns computer records into catalogue rows and works out what has to be loaded next for them.
 * Pages are merged into a map under the key from computer_key, and the same function keys the
 * metric and detail targets, so later answers can be matched to their row. Rows tagged "ignore"
 * stay in the catalogue but get no follow-up work.
 */
#include "domain/computers/catalogue.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "domain/computers/machine_config.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::domain::computers {

using platform::text::trim;

namespace {

bool is_ignored(const ComputerRow& row) {
  return std::find(row.tags.begin(), row.tags.end(), "ignore") != row.tags.end();
}

}  // namespace

std::string computer_key(std::string_view owner, std::string_view id) { return fmt::format("{}/{}", owner, id); }

ComputerRow computer_row(GqlComputer c) {
  ComputerRow row;
  row.cpu = c.cpu;
  row.id = std::string(trim(c.id));
  row.shortname = std::move(c.shortname).value_or("");
  row.owner = std::string(trim(c.author.username));
  if (c.name) row.name = std::string(trim(*c.name));
  // The id is set above, so an absent name and a name of nothing but blanks both fall back to it.
  if (row.name.empty()) row.name = row.id;
  row.computer_type = std::move(c.computer_type).value_or("unknown");
  row.status = std::move(c.status).value_or("unknown");
  row.image_ref = std::move(c.image_ref).value_or("");
  row.memory = std::move(c.memory).value_or("");
  row.disk = std::move(c.disk).value_or("");
  row.network = std::move(c.network).value_or("");
  row.summary = std::move(c.summary).value_or("");
  row.updated = std::move(c.updated);
  row.shares = records::share_marks(c.shared, records::ConnectionShares::named);
  row.tags = records::tag_labels(c.tags);
  row.booted_at = std::move(c.booted_at);
  row.running = c.running.value_or(false);
  row.dirty = c.dirty.value_or(false);
  row.is_public = c.is_public;
  return row;
}

std::size_t add_computer_page(std::unordered_map<std::string, ComputerRow>& rows, std::vector<GqlComputer> page) {
  const std::size_t before = rows.size();
  for (GqlComputer& computer : page) {
    const auto id = trim(computer.id);
    const auto owner = trim(computer.author.username);
    if (id.empty() || owner.empty()) continue;
    // Build the key before the move below: id and owner are views into the computer's own strings.
    std::string key = computer_key(owner, id);
    rows.insert_or_assign(std::move(key), computer_row(std::move(computer)));
  }
  // Replaced rows do not count: a page with one known and one new computer answers 1. Rows are
  // never erased here, so the difference cannot wrap.
  return rows.size() - before;
}

std::vector<DetailTarget> detail_targets(const std::vector<ComputerRow>& rows) {
  std::vector<DetailTarget> targets;
  for (const ComputerRow& row : rows) {
    if (is_ignored(row)) continue;
    // An absent type was stored as "unknown", which does not parse as Permanent, so such a
    // computer counts as not permanent.
    targets.push_back(DetailTarget{computer_key(row.owner, row.id), row.owner, row.id, row.running,
                                   ComputerType::parse(row.computer_type) == ComputerType::Permanent, row.booted_at});
  }
  return targets;
}

FollowUpTargets follow_up_targets(const std::vector<ComputerRow>& rows) {
  FollowUpTargets targets;
  std::set<std::string> owners;
  for (const ComputerRow& row : rows) {
    if (is_ignored(row)) continue;
    owners.insert(row.owner);
    if (row.running) {
      targets.metrics.push_back(MetricTarget{computer_key(row.owner, row.id), fmt::format("/u/{}/c/{}", row.owner, row.id)});
    }
  }
  targets.owners.assign(owners.begin(), owners.end());
  targets.details = detail_targets(rows);
  return targets;
}

}  // namespace kavro::domain::computers
