#include "apps/computers/view.hpp"

#include "view_contract/drain.hpp"

namespace kavro::apps::computers::window {

// ---- Tick ----

// The answer of an interactive shell.
bool ComputersView::tick_first() {
  if (!shell_outcome_) return false;
  auto got = shell_outcome_->try_receive();
  if (!got && got.error() != rt::OneshotFailure::dropped) return false;
  if (!got) {
    state_.status() = "Shell could not be opened";
  } else if (got->error) {
    state_.status() = *got->error;
  } else {
    state_.status() = got->status == 0 ? std::string("Shell closed") : fmt::format("Shell closed with status {}", got->status);
  }
  shell_outcome_.reset();
  return true;
}

// Terminal output, then the samples the last ticks left, before the bulk dialog's and
// the backend's events. Applied samples ask for no frame: the half-second cadence shows them.
bool ComputersView::tick_own(view_contract::TickBudget& budget) {
  const bool changed = pump_terminals(budget);
  apply_queued_samples(budget);
  return changed;
}

// Samples an event of this tick queued wait for the next one.
bool ComputersView::tick_last(bool changed) {
  if (!queued_samples_.empty()) wake().notify();
  return changed;
}

// One item of the budget per sample, a batch taken whole (see drain_whole_batches).
bool ComputersView::apply_queued_samples(view_contract::TickBudget& budget) {
  const bool changed = view_contract::drain_whole_batches(queued_samples_, budget, [this](QueuedPerfSample& sample) {
    if (state_.row(sample.key) && !state_.row(sample.key)->running) refresh_wanted_ = true;
    state_.apply_sample(sample.key, sample.sample, Clock::now());
  });
  if (!queued_samples_.empty()) {
    wake().notify();
    return changed;
  }
  if (refresh_wanted_) {
    refresh_wanted_ = false;
    const auto now = Clock::now();
    if (!last_auto_refresh_ || now - *last_auto_refresh_ >= kAutoRefreshEvery) {
      last_auto_refresh_ = now;
      send(ComputersRequest{ComputersRequest::Refresh{}});
    }
  }
  return changed;
}

bool ComputersView::pump_terminals(view_contract::TickBudget& budget) {
  bool changed = false;
  view_contract::TickBudget share_all = budget.split(2);
  const std::size_t n = panes_.sessions.size();
  for (std::size_t i = 0; i < n; ++i) {
    view_contract::TickBudget share = share_all.split(n - i);
    const std::uint64_t before = share.max_items;
    services::terminal::TerminalSession& session = panes_.sessions[i];
    if (share.max_items == 0) {
      if (!session.pending.empty() || session.events.queued() > 0) session.wake.notify();
      continue;
    }
    changed = services::terminal::pump_session(session, share) || changed;
    const std::uint64_t used = before - share.max_items;
    // The shares are copies: what the terminals take is not taken from the samples and events.
    share_all.max_items -= std::min(share_all.max_items, used);
  }
  return changed;
}

bool ComputersView::apply_batch(const domain::bulk_actions::BatchFinished& batch) {
  auto& marks = state_.model().marked;
  for (const auto& key : batch.succeeded) marks.erase(key);
  for (const auto& failure : batch.failed) marks.insert(failure.id);
  bool refresh = false;
  if (const auto* tag = std::get_if<domain::bulk_actions::TagChange>(&batch.change)) {
    for (const auto& key : batch.succeeded) state_.set_row_tag(key, tag->tag, tag->attach);
  } else {
    refresh = !batch.succeeded.empty();
  }
  state_.status() =
      fmt::format("Bulk action: {} succeeded · {} failed", batch.succeeded.size(), batch.failed.size());
  return refresh;
}

}  // namespace kavro::apps::computers::window
