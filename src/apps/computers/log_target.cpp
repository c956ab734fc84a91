/*
 * Fills the shared log viewer's target from one row: the row's own fields identify the computer,
 * the endpoint is the path of its log, and the header is a single styled line of labels and
 * values.
 */
#include "apps/computers/log_target.hpp"

#include <fmt/format.h>

#include "apps/computers/draw_helpers.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::computers {

view_parts::LogTarget log_target(const ComputerRow& row) {
  namespace pal = view_contract::palette;
  using platform::tui::Span;
  view_parts::LogTarget target{"computer", row.owner, row.id, row.status, row.updated, std::nullopt};
  // Owner "ana" and id "box1" give "/v1/users/ana/code/computers/box1/log".
  target.endpoint = fmt::format("/v1/users/{}/code/computers/{}/log", row.owner, row.id);
  target.subject = "machine log";
  // The label is used both as the text and as the key for its colour, so type_color has to
  // recognise what type_label returns.
  const std::string type = draw::type_label(row.computer_type);
  platform::tui::Line header;
  header.push(Span(" MACHINE ", pal::bold(pal::kMuted)));
  header.push(Span(fmt::format("@{}/{}", row.owner, row.id), pal::bold(platform::tui::Color::White)));
  header.push(Span("   TYPE ", pal::bold(pal::kMuted)));
  header.push(Span(type, pal::bold(draw::type_color(type))));
  header.push(Span("   STATUS ", pal::bold(pal::kMuted)));
  header.push(Span(row.status, pal::fg(draw::status_color(row.status))));
  target.header = std::move(header);
  return target;
}

}  // namespace kavro::apps::computers
