#pragma once
// The lifecycle batch dialog of the jobs and computers views: one action (pause,
// start, reboot, shut down) for many resources, chosen, reviewed, then followed target
// by target. It never talks to the service: its keys say what the owner must do, and
// the owner feeds one result per target back.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/style.hpp"

namespace kavro::view_parts::batch_dialog {

struct BatchAction {
  std::string key;
  std::string label;
  std::string description;
  platform::tui::Color colour;

  static BatchAction make(std::string key, std::string label, std::string description, platform::tui::Color colour) {
    return BatchAction{std::move(key), std::move(label), std::move(description), colour};
  }
};

struct BatchTarget {
  std::string key;
  std::string label;
  std::string detail;
};

struct BatchPending {};
struct BatchDone {};
struct BatchFailed {
  std::string error;
};
using BatchResult = std::variant<BatchPending, BatchDone, BatchFailed>;

enum class BatchStage : std::uint8_t { Choose, Review, Applying };

struct BatchDialog {
  std::string title;
  std::vector<BatchTarget> targets;
  std::vector<BatchAction> actions;
  std::vector<BatchResult> results;
  std::size_t cursor = 0;
  std::size_t scroll = 0;
  BatchStage stage = BatchStage::Choose;
};

// One pending result per target, cursor and scroll 0.
BatchDialog open(std::string title, std::vector<BatchTarget> targets, std::vector<BatchAction> actions,
                 BatchStage first_stage);

struct Close {};
struct Continue {};
struct Apply {
  std::string key;
};
using BatchDialogOutcome = std::variant<Close, Continue, Apply>;

BatchDialogOutcome handle_key(BatchDialog& dialog, const platform::tui::Event& event);
// No error: done; an error: failed. The first target with the key gets it.
void set_result(BatchDialog& dialog, std::string_view target_key, std::optional<std::string> error);
bool any_pending(const BatchDialog& dialog);
// Whether `draw` shows it whole in `area`: every action to choose from, the shown targets
// and the confirming footer. One that does not fit must take no keys.
bool fits(platform::tui::Rect area, const BatchDialog& dialog);
void draw(platform::tui::Rect area, platform::tui::Buffer& buf, const BatchDialog& dialog);

}  // namespace kavro::view_parts::batch_dialog
