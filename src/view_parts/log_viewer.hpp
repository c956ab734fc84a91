#pragma once
// The log dialog of a resource: a job's or a run's log, a visual resource's or a
// computer's, asked for by the viewer through its owner's backend (on opening and on R),
// loaded whole and read here, scrolled both ways. A reload keeps the reader's place, or
// follows the end when the reader was at the last page.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/tui/event.hpp"
#include "platform/tui/terminal.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/overlays.hpp"
#include "view_contract/pager.hpp"

namespace kavro::view_parts {

struct LogTarget {
  std::string kind;  // a resource kind's singular ("plot", "job", "computer"), or "run"
  std::string owner;
  std::string name;
  std::string visibility;  // the status word: a job's state, a run's status, a resource's sharing
  std::string updated;     // the stamp: last update, or a run's start
  std::optional<std::string> run;
  // For owners whose logs the kinds above do not describe (a computer's): the log's path
  // and the first header line, in the owner's own words and colours.
  std::optional<std::string> endpoint;
  std::optional<platform::tui::Line> header;
  // What the log is called in the body's messages ("Loading log…", "The log is empty").
  std::string subject = "log";

  // "@owner/name", then " · run" when there is one.
  std::string label() const;
  // The kind's singular in capitals ("PLOT", "COMPUTER", "JOB"), else "RUN" for a run
  // (or "JOB" for a word the catalogue does not know).
  std::string kind_word() const;
};

struct LogViewer {
  // What handle_scroll_key asks of the owner.
  enum class KeyOutcome : std::uint8_t { Close, Reload, Handled };
  // Sends the request for a target's log to the owner's backend; false when the backend
  // takes no more requests. The answer comes back through set_text or set_error.
  using Send = std::function<bool(const LogTarget&)>;

  LogTarget target;
  Send send;
  std::string unavailable;  // the error shown when `send` cannot reach the backend
  std::string text;
  std::optional<std::string> error;
  std::chrono::steady_clock::time_point requested_at;
  bool loading = false;
  std::uint64_t line_count = 0;
  std::uint64_t max_width = 0;
  view_contract::Pager page;
  // The body at the last drawing (empty before the first): a new text's last page is
  // placed by the rows its own widest line leaves, which may differ from the last text's.
  platform::tui::Rect last_body{};
  std::optional<std::string> fetched_at;  // local time of the last stored text
  // The text's own SGR colours are shown (a visual resource's log, rendered for a
  // terminal); otherwise the text is shown as it is, control characters dropped.
  bool colour = false;
  // With `colour`: the text's lines as styled once per stored text, escape sequences
  // gone, so that counting and drawing read the same columns.
  std::vector<platform::tui::Line> styled_lines;
  // Without `colour`: where each line begins in `text`.
  std::vector<std::size_t> line_starts;

  // Asks for the target's log (again): loading from now, the last error cleared; the
  // error `unavailable` at once when the request cannot be sent.
  void request();
  KeyOutcome handle_scroll_key(const platform::tui::Event& event);
  // "Viewing logs for @owner/name", " · refreshing…" while it loads.
  std::string status_text() const;
  // A loaded text: at the end on the first load and whenever the reader was at the last
  // page, else the reader's place kept within the new text.
  void set_text(std::string loaded);
  void set_error(std::string message);
  // Lines ("\n" ends one; the piece after a final one counts) and the widest line in
  // terminal cells, as the page is drawn and scrolled sideways; trailing carriage returns
  // not counted (nor, with `colour`, escape sequences).
  void recount();
  std::uint64_t bottom() const { return page.max_scroll(line_count); }
  // Whether it can be drawn in `area`; render draws nothing where it cannot.
  static constexpr std::uint16_t kMinimumWidth = 56, kMinimumHeight = 18;
  static bool fits(platform::tui::Rect area);
  void render(platform::tui::Frame& frame, platform::tui::Rect area);
};

// The viewer as one of a view's overlays, open while `viewer` holds one: q/Esc closes it,
// R asks for the log again, the rest scrolls. `viewer` must outlive the overlay.
view_contract::Overlay overlay(std::optional<LogViewer>& viewer);

}  // namespace kavro::view_parts
