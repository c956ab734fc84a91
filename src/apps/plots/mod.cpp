#include "apps/plots/mod.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "apps/bulk_actions/backend.hpp"
#include "apps/bulk_actions/mod.hpp"
#include "apps/view_parts/log_viewer.hpp"
#include "apps/plots/ansi_overlay.hpp"
#include "apps/plots/backend.hpp"
#include "apps/plots/bulk.hpp"
#include "apps/plots/detail_page.hpp"
#include "apps/plots/draw.hpp"
#include "apps/plots/list_state.hpp"
#include "apps/search.hpp"
#include "apps/view_contract/drain.hpp"
#include "apps/view_contract/launch.hpp"
#include "apps/view_contract/layout.hpp"
#include "apps/view_contract/view_base.hpp"
#include "cli/resource_catalog.hpp"
#include "platform/fatal.hpp"
#include "platform/runtime/async.hpp"
#include "platform/text/ascii.hpp"
#include "platform/tui/ansi_text.hpp"
#include "platform/tui/terminal.hpp"
#include "ui/dim.hpp"
#include "apps/view_contract/palette.hpp"

namespace kavro::apps::plots {
namespace {

using view_contract::ActionId;
using view_contract::InputLayer;
using platform::tui::Color;
using platform::tui::Style;
using Clock = std::chrono::steady_clock;
using backend::PlotsEvent;
using backend::PlotsRequest;

constexpr auto kRefreshShownFor = std::chrono::milliseconds(220);

std::uint8_t kind_index(view_contract::ViewKind kind) {
  switch (kind) {
    case view_contract::ViewKind::Plots: return 0;
    case view_contract::ViewKind::Grids: return 1;
    case view_contract::ViewKind::Mails: return 2;
    case view_contract::ViewKind::Docs: return 3;
    default: platform::fatal::stop("visual app requires a visual resource kind");
  }
}

const cli::resource_catalog::ResourceKind& kind_row(std::uint8_t kind) {
  return cli::resource_catalog::kind_row(kind);
}

// Styled lines of a service's terminal rendering; text the converter refuses is shown
// without its escape sequences.
platform::tui::Text converted(const std::string& text) {
  if (auto styled = platform::tui::text_from_ansi(text)) return std::move(*styled);
  return platform::tui::Text(platform::tui::strip_ansi_text(text));
}

class PlotsView final : public view_contract::ViewBase {
 public:
  PlotsView(const view_contract::ViewContext& context, Hosting hosting)
      : ViewBase(context.kind, hosting.wake ? std::move(*hosting.wake) : platform::runtime::WakeHandle()),
        kind_(kind_index(context.kind)),
        state_(kind_),
        bindings_(shell::bindings::copy_for_view(context.bindings)),
        username_(context.username),
        owner_filter_(std::move(hosting.owner)),
        group_keys_(std::move(hosting.group_keys)) {
    if (owner_filter_ || group_keys_) {
      state_.show_all = true;
      state_.scope_switchable = false;
      state_.reset(state_.selected_key());
    }
    auto [request_tx, request_rx] = platform::runtime::unbounded_channel<PlotsRequest>();
    auto [event_tx, event_rx] = platform::runtime::unbounded_channel<PlotsEvent>();
    requests_ = std::move(request_tx);
    events_ = std::move(event_rx);
    backend::Settings settings{context.connection.api_root, context.connection.token, context.connection.ca_bundle};
    platform::runtime::spawn(
        backend::run(kind_, std::move(settings), std::move(request_rx), std::move(event_tx), wake()));
    bulk_ = bulk_actions::backend::start(
        {context.connection.api_root, context.connection.token, context.connection.ca_bundle}, username_, wake());
  }

  ~PlotsView() override { bulk_actions::drop(bulk_); }

  // ---- Contract ----

  void set_username(std::string_view name) override {
    if (name == username_) return;
    username_ = std::string(name);
    bulk_actions::set_current_user(bulk_, username_);
    state_.set_user(username_);
    state_.ensure_visible();
  }

  void apply_launch(const view_contract::LaunchRequest& request) override {
    owner_filter_ = request.owner;
    bool foreign = false;
    if (auto key = view_contract::resource_key(request, username_)) {
      if (auto slash = key->find('/'); slash != std::string::npos) {
        foreign = !platform::text::equals_ignoring_ascii_case(std::string_view(*key).substr(0, slash), username_);
      }
    }
    if (request.owner) {
      state_.show_all = true;
      state_.scope_switchable = false;
      state_.reset(state_.selected_key());
    } else if ((foreign || request.all) && state_.scope_switchable && !state_.show_all) {
      state_.show_all = true;
      state_.reset(state_.selected_key());
    }
    state_.model().apply_filter_args(request.filter_args);
    state_.ensure_visible();
    if (request.target) {
      launch_target_ = view_contract::launch_context(request);
    } else {
      launch_target_.reset();
    }
  }

  void handle_key(const platform::tui::Event& event) override {
    if (log_viewer_) {
      const int asked = log_viewer_->handle_scroll_key(event);
      if (asked == view_parts::LogViewer::kClose) {
        log_viewer_.reset();
      } else if (asked == view_parts::LogViewer::kReload) {
        reload_log();
      }
      return;
    }
    if (preview_) {
      if (const auto* key = std::get_if<platform::tui::KeyEvent>(&event); key && key->kind != platform::tui::KeyEventKind::Release) {
        preview_key(*key);
      }
      return;
    }
    if (bulk_.dialog) {
      bulk_actions::handle_key(bulk_, event);
      return;
    }
    if (state_.model().search.active) {
      state_.handle_search_key(event);
      return;
    }
    const auto* key = std::get_if<platform::tui::KeyEvent>(&event);
    if (!key || key->kind != platform::tui::KeyEventKind::Press) return;
    const auto match = shell::bindings::match_key(bindings_, event, "plots");
    if (match.is_action()) run_action(match.action().id);
  }

  void handle_action(const view_contract::Action& action) override {
    if (log_viewer_ || preview_ || bulk_.dialog || state_.model().search.active) return;
    run_action(action.id);
  }

  InputLayer input_layer() const override {
    if (log_viewer_ || preview_ || bulk_.dialog) return InputLayer::Dialog;
    if (state_.detail_key || state_.model().search.active ||
        !search::effective_query(state_.model().search.query).empty()) {
      return InputLayer::Search;
    }
    if (state_.selected_is_expanded()) return InputLayer::Secondary;
    return InputLayer::Root;
  }

  void render(platform::tui::Frame& frame, platform::tui::Rect area) override { render_in(frame, area, area, false); }
  void render_nested_in(platform::tui::Frame& frame, platform::tui::Rect body, platform::tui::Rect overlay) override {
    render_in(frame, body, overlay, true);
  }

  bool tick(view_contract::TickBudget& budget) override {
    view_contract::TickBudget half = budget.split(2);
    bool changed = bulk_actions::drain_events(bulk_, half);
    bool reload = false;
    while (!bulk_.finished_batches.empty()) {
      if (budget.max_items == 0 || budget.expired()) {
        wake().notify();
        break;
      }
      --budget.max_items;
      reload = bulk::apply_finished_batch(state_, bulk_.finished_batches.front()) || reload;
      bulk_.finished_batches.pop_front();
      changed = true;
    }
    if (reload) {
      state_.model().loading = true;
      send(PlotsRequest{.kind = PlotsRequest::Kind::Reload});
    }
    changed = view_contract::drain_events(events_, budget, wake(),
                                               [this](PlotsEvent&& event) { apply_event(std::move(event)); }) ||
              changed;
    if (refresh_started_) {
      const auto now = Clock::now();
      if (now < *refresh_started_ + kRefreshShownFor) return true;
      if (pending_rows_) {
        auto rows = std::move(*pending_rows_);
        pending_rows_.reset();
        show_rows(std::move(rows));
        refresh_started_.reset();
        changed = true;
      }
    }
    return changed;
  }

  void render_footer(platform::tui::Frame& frame, platform::tui::Rect area) override {
    if (state_.detail_key || detail_ || preview_ || log_viewer_ || bulk_.dialog || area.is_empty()) return;
    auto& buf = frame.buffer();
    if (auto badge = view_contract::selection_badge(state_.model().marked.size(), "t tag  s share  Space toggle")) {
      platform::tui::set_line(buf, area.x, area.y, *badge, area.width);
      return;
    }
    const auto& model = state_.model();
    if (!search::effective_query(model.search.query).empty()) {
      platform::tui::Line line;
      line.spans.emplace_back(" ");
      if (auto spans = search::title_spans(model.search, state_.visible_count(), state_.scoped_count(),
                                           view_contract::palette::kAccent)) {
        for (auto& s : spans->spans) line.spans.push_back(std::move(s));
      }
      platform::tui::set_line(buf, area.x, area.y, line, area.width);
      return;
    }
    std::string text;
    Color colour = view_contract::palette::kMuted;
    if (state_.status() && state_.visible_count() != 0) {
      text = *state_.status();
      std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
      colour = view_contract::palette::kWarning;
    } else if (state_.scope_switchable) {
      text = fmt::format(
          "a {}  x preview  Shift+L logs  ↑↓/jk move  Space select  Enter details  Shift+Enter open  t tag  s share  / search",
          state_.show_all ? "my" : "all");
    } else {
      text = "x preview  Shift+L logs  ↑↓/jk move  Space select  Enter details  Shift+Enter open  t tag  s share  / search";
    }
    buf.set_string(area.x, area.y, fit_text(" " + text, area.width), Style{}.with_fg(colour));
  }

  std::optional<view_contract::SearchPrompt> search_prompt() const override { return state_.model().search_prompt(); }

  void shutdown() override { requests_.send(PlotsRequest{.kind = PlotsRequest::Kind::Stop}); }

  std::optional<std::string> status_text() const override {
    if (!log_viewer_) return std::nullopt;
    return fmt::format("Viewing logs for {}{}", log_viewer_->target.label(),
                       log_viewer_->loading ? " · refreshing…" : "");
  }

  std::optional<std::string> header_badges() const override {
    const std::string_view plural = kind_row(kind_).plural;
    const std::size_t scoped = state_.scoped_count();
    std::string count = fmt::format("{} {}", scoped, plural);
    if (!search::effective_query(state_.model().search.query).empty()) {
      count = fmt::format("{} / {} {}", state_.visible_count(), scoped, plural);
    }
    const std::string upper = platform::text::to_ascii_upper(plural);
    std::string text = state_.scope_switchable
                           ? fmt::format("{}  {}  {}  a:{}", upper, state_.show_all ? "ALL" : "MY", count,
                                         state_.show_all ? "my" : "all")
                           : fmt::format("{}  {}", upper, count);
    if (state_.model().loading) text += "  refreshing…";
    return text;
  }

  bool is_text_input_active() const override {
    const auto stage = bulk_.dialog ? bulk_.dialog->stage : bulk_actions::BulkStage::Review;
    return state_.model().search.active || stage == bulk_actions::BulkStage::Choose ||
           stage == bulk_actions::BulkStage::Name || stage == bulk_actions::BulkStage::Description;
  }

  view_contract::FrameCadence frame_cadence() const override {
    const bool busy = state_.model().loading || refresh_started_ || (preview_ && preview_->loading) ||
                      (detail_ && (detail_->content_loading || detail_->topics_loading)) ||
                      (log_viewer_ && log_viewer_->loading) ||
                      (bulk_.dialog && (bulk_.catalog_requested || bulk_actions::progress(*bulk_.dialog).pending > 0));
    return busy ? view_contract::FrameCadence::Every33ms : view_contract::FrameCadence::None;
  }

 private:
  std::string unavailable() const { return fmt::format("{} service is unavailable", kind_row(kind_).capital); }

  bool send(PlotsRequest request) { return requests_.send(std::move(request)); }

  void render_in(platform::tui::Frame& frame, platform::tui::Rect body, platform::tui::Rect overlay, bool nested) {
    const std::uint16_t w = overlay.width;
    const std::uint16_t h = overlay.height;
    if (w < 48 || h < 16) {
      preview_cols_ = 80;
      preview_rows_ = 20;
    } else {
      const int bw = std::min(w - 8, 132);
      const int bh = std::min(h - 4, 38);
      preview_cols_ = static_cast<std::uint16_t>(std::max(bw - 2, 1));
      preview_rows_ = static_cast<std::uint16_t>(std::max(bh - 7, 1));
    }
    detail_cols_ = static_cast<std::uint16_t>(std::max(body.width - 2, 1));
    detail_rows_ = static_cast<std::uint16_t>(std::clamp(body.height / 2, 8, 18));
    auto& buf = frame.buffer();
    if (detail_) {
      detail_page::draw(buf, body, *detail_, nested);
    } else {
      draw::draw_list(buf, body, state_, nested);
    }
    if (bulk_.dialog) {
      ui::dim_area(buf, frame.area());
      bulk_actions::draw(bulk_, buf, overlay);
    }
    if (preview_) {
      ui::dim_area(buf, frame.area());
      ansi_overlay::render(overlay, buf, *preview_);
    }
    if (log_viewer_) {
      ui::dim_area(buf, frame.area());
      log_viewer_->render(frame, overlay);
    }
  }

  void run_action(ActionId id) {
    const bool detail_mode = detail_.has_value();
    const bool locked = state_.detail_key.has_value();
    switch (id) {
      case ActionId::NavUp:
        if (detail_mode) scroll_detail(-1); else state_.move_cursor(-1);
        break;
      case ActionId::NavDown:
        if (detail_mode) scroll_detail(1); else state_.move_cursor(1);
        break;
      case ActionId::NavLeft:
        if (!locked) state_.collapse();
        break;
      case ActionId::NavRight:
        if (!locked) state_.expand();
        break;
      case ActionId::NavSelect:
        if (!locked) state_.toggle_expanded();
        break;
      case ActionId::NavBack:
        back();
        break;
      case ActionId::NavHalfPageUp:
        if (detail_mode) scroll_detail(-static_cast<std::int64_t>(std::max<std::size_t>(detail_->page_height / 2, 1)));
        else state_.half_page(-1);
        break;
      case ActionId::NavHalfPageDown:
        if (detail_mode) scroll_detail(static_cast<std::int64_t>(std::max<std::size_t>(detail_->page_height / 2, 1)));
        else state_.half_page(1);
        break;
      case ActionId::NavFirst:
        if (detail_mode) detail_->scroll = 0; else state_.first();
        break;
      case ActionId::NavLast:
        if (detail_mode) detail_->scroll = detail_max_scroll(); else state_.last();
        break;
      case ActionId::NavSearch:
        if (!locked) {
          state_.model().search.active = true;
          state_.model().search.cursor = state_.model().search.query.size();
        }
        break;
      case ActionId::NavDrill:
        if (!locked) open_detail();
        break;
      case ActionId::NavToggleMark:
        if (!locked) {
          state_.toggle_mark();
          state_.status().reset();
        }
        break;
      case ActionId::Refresh:
        if (detail_mode) refresh_detail(); else refresh_catalog();
        break;
      case ActionId::PlotToggleScope:
        if (!locked) {
          state_.toggle_scope();
          state_.status().reset();
        }
        break;
      case ActionId::PlotPreviewAnsi:
        if (!locked) open_preview();
        break;
      case ActionId::PlotLogs:
        open_logs();
        break;
      case ActionId::ResourceTag:
      case ActionId::ResourceShare:
        if (!locked) {
          bulk_actions::open(bulk_, id == ActionId::ResourceTag ? bulk_actions::BulkActionKind::Tag
                                                                : bulk_actions::BulkActionKind::Share,
                             bulk::bulk_targets(state_));
        }
        break;
      default:
        break;
    }
  }

  std::size_t detail_max_scroll() const {
    return detail_->total_lines > detail_->page_height ? detail_->total_lines - detail_->page_height : 0;
  }

  void scroll_detail(std::int64_t by) {
    if (by < 0) {
      const auto up = static_cast<std::size_t>(-by);
      detail_->scroll = up > detail_->scroll ? 0 : detail_->scroll - up;
    } else {
      detail_->scroll = std::min(detail_->scroll + static_cast<std::size_t>(by), detail_max_scroll());
    }
  }

  void back() {
    if (detail_) {
      detail_.reset();
      state_.detail_key.reset();
    } else if (state_.detail_key) {
      state_.detail_key.reset();
    } else if (state_.selected_is_expanded()) {
      state_.collapse();
    } else if (!search::effective_query(state_.model().search.query).empty()) {
      state_.model().clear_search();
    }
  }

  void refresh_catalog() {
    state_.model().marked.clear();
    state_.model().loading = true;
    refresh_started_ = Clock::now();
    pending_rows_.reset();
    send(PlotsRequest{.kind = PlotsRequest::Kind::Reload});
  }

  void open_detail() {
    const VisualRow* row = state_.selected_row();
    if (!row) {
      state_.detail_key.reset();
      return;
    }
    state_.set_detail_key();
    detail_.emplace();
    detail_->resource = *row;
    detail_->opened_at = Clock::now();
    request_detail();
  }

  void refresh_detail() {
    detail_->cache_lines.reset();
    detail_->content_loading = true;
    detail_->topics_loading = true;
    detail_->content_error.reset();
    detail_->topics_error.reset();
    detail_->opened_at = Clock::now();
    request_detail();
  }

  void request_detail() {
    if (!detail_) return;
    if (!send(PlotsRequest{PlotsRequest::Kind::LoadDetail, detail_cols_, detail_rows_, detail_->resource.owner,
                           detail_->resource.id})) {
      detail_->set_content_error(unavailable());
      detail_->set_topics_error("Conversation service is unavailable");
    }
  }

  void open_preview() {
    const VisualRow* row = state_.selected_row();
    if (!row) return;
    preview_.emplace();
    preview_->resource = *row;
    preview_->requested_at = Clock::now();
    request_preview();
  }

  void request_preview() {
    if (!preview_) return;
    if (!send(PlotsRequest{PlotsRequest::Kind::LoadAnsi, preview_cols_, preview_rows_, preview_->resource.owner,
                           preview_->resource.id})) {
      preview_->loading = false;
      preview_->error = unavailable();
    }
  }

  std::string log_unavailable() const {
    return fmt::format("{} log service is unavailable", kind_row(kind_).capital);
  }

  void open_logs() {
    const VisualRow* row = state_.selected_row();
    if (!row) return;
    view_parts::LogViewer viewer;
    viewer.target.kind = std::string(kind_row(kind_).singular);
    viewer.target.owner = row->owner;
    viewer.target.name = row->id;
    viewer.target.visibility =
        row->is_public ? "public" : (!row->shared.empty() || !row->share_types.empty() ? "shared" : "private");
    viewer.target.updated = row->updated;
    viewer.requested_at = Clock::now();
    if (send(PlotsRequest{.kind = PlotsRequest::Kind::LoadLog, .owner = row->owner, .id = row->id})) {
      viewer.loading = true;
    } else {
      viewer.error = log_unavailable();
    }
    state_.status().reset();
    log_viewer_ = std::move(viewer);
  }

  void reload_log() {
    log_viewer_->loading = true;
    log_viewer_->error.reset();
    log_viewer_->requested_at = Clock::now();
    if (!send(PlotsRequest{.kind = PlotsRequest::Kind::LoadLog,
                           .owner = log_viewer_->target.owner,
                           .id = log_viewer_->target.name})) {
      log_viewer_->loading = false;
      log_viewer_->error = log_unavailable();
    }
  }

  bool log_matches(const PlotsEvent& e) const {
    return log_viewer_ && !log_viewer_->target.run && log_viewer_->target.owner == e.owner &&
           log_viewer_->target.name == e.id;
  }

  void preview_key(const platform::tui::KeyEvent& key) {
    using platform::tui::Key;
    AnsiPreview& p = *preview_;
    const std::size_t count = p.text.lines.size();
    const std::size_t max = count > p.page_height ? count - p.page_height : 0;
    const std::size_t page = std::max<std::size_t>(p.page_height > 1 ? p.page_height - 1 : 1, 1);
    const std::size_t half = std::max<std::size_t>(p.page_height / 2, 1);
    auto up = [&](std::size_t n) { p.scroll = n > p.scroll ? 0 : p.scroll - n; };
    auto down = [&](std::size_t n) { p.scroll = std::min(p.scroll + n, max); };
    const bool ctrl = (key.modifiers & platform::tui::key_mod::CONTROL) != 0;
    const Key k = key.code.key;
    const char32_t c = k == Key::Char ? key.code.ch : 0;
    if (ctrl) {
      if (c == U'k' || c == U'K') up(1);
      else if (c == U'j' || c == U'J') down(1);
      else if (c == U'u') up(half);
      else if (c == U'd') down(half);
      return;
    }
    if (k == Key::Up || c == U'k') up(1);
    else if (k == Key::Down || c == U'j') down(1);
    else if (k == Key::Home || c == U'g') p.scroll = 0;
    else if (k == Key::End || c == U'G') p.scroll = max;
    else if (k == Key::PageUp) up(page);
    else if (k == Key::PageDown) down(page);
    else if (c == U'R') {
      p.loading = true;
      p.error.reset();
      p.requested_at = Clock::now();
      request_preview();
    } else if (c == U'q' || k == Key::Esc) {
      preview_.reset();
    }
  }

  void show_rows(std::vector<VisualRow> rows) {
    state_.replace_rows(std::move(rows), username_);
    apply_launch_target();
  }

  void apply_launch_target() {
    if (!launch_target_) return;
    const view_contract::LaunchRequest request = std::move(*launch_target_);
    launch_target_.reset();
    const auto key = view_contract::resource_key(request, username_);
    if (!key) return;
    if (state_.model().select_visible_key(*key)) {
      if (request.target_given) open_detail();
    } else {
      state_.status() = fmt::format("@{} is not available", *key);
    }
  }

  bool preview_matches(const PlotsEvent& e) const {
    return preview_ && preview_->resource.owner == e.owner && preview_->resource.id == e.id;
  }
  bool detail_matches(const PlotsEvent& e) const {
    return detail_ && detail_->resource.owner == e.owner && detail_->resource.id == e.id;
  }

  void apply_event(PlotsEvent event) {
    switch (event.kind) {
      case PlotsEvent::Kind::CatalogLoading:
        state_.model().loading = true;
        break;
      case PlotsEvent::Kind::CatalogLoaded: {
        std::vector<VisualRow> rows = std::move(event.rows);
        if (owner_filter_) {
          std::erase_if(rows, [&](const VisualRow& r) {
            return !platform::text::equals_ignoring_ascii_case(r.owner, *owner_filter_);
          });
        }
        if (group_keys_) {
          std::erase_if(rows, [&](const VisualRow& r) { return !group_keys_->contains(PlotsState::row_key(r)); });
        }
        if (refresh_started_ && Clock::now() < *refresh_started_ + kRefreshShownFor) {
          pending_rows_ = std::move(rows);
        } else {
          show_rows(std::move(rows));
          refresh_started_.reset();
        }
        break;
      }
      case PlotsEvent::Kind::AnsiLoaded:
        if (preview_matches(event)) {
          preview_->text = converted(event.text);
          preview_->loading = false;
          preview_->error.reset();
          const std::size_t count = preview_->text.lines.size();
          preview_->scroll = std::min(preview_->scroll, count > preview_->page_height ? count - preview_->page_height : 0);
        }
        break;
      case PlotsEvent::Kind::AnsiFailed:
        if (preview_matches(event)) {
          preview_->loading = false;
          preview_->error = std::move(event.text);
        }
        break;
      case PlotsEvent::Kind::DetailLoaded:
        if (detail_matches(event)) {
          if (event.content) {
            detail_->cache_lines.reset();
            detail_->content = converted(*event.content);
            detail_->content_loading = false;
            detail_->content_error.reset();
          } else {
            detail_->set_content_error(std::move(event.content.error()));
          }
          if (event.conversations) {
            detail_->cache_lines.reset();
            detail_->topics = std::move(event.conversations->topics);
            detail_->topics_user = std::move(event.conversations->viewer);
            detail_->topics_loading = false;
            detail_->topics_error.reset();
          } else {
            detail_->set_topics_error(std::move(event.conversations.error()));
          }
        }
        break;
      case PlotsEvent::Kind::LogLoaded:
        if (log_matches(event)) log_viewer_->set_text(std::move(event.text));
        break;
      case PlotsEvent::Kind::LogFailed:
        if (log_matches(event)) {
          log_viewer_->loading = false;
          log_viewer_->error = std::move(event.text);
        }
        break;
      case PlotsEvent::Kind::CatalogFailed:
        state_.model().loading = false;
        state_.status() = std::move(event.text);
        break;
    }
  }

  std::uint8_t kind_;
  PlotsState state_;
  shell::bindings::BindingTable bindings_;
  std::string username_;
  std::optional<std::string> owner_filter_;
  std::optional<std::set<std::string>> group_keys_;
  std::optional<std::vector<VisualRow>> pending_rows_;
  std::optional<view_contract::LaunchRequest> launch_target_;
  std::optional<AnsiPreview> preview_;
  std::optional<DetailPage> detail_;
  std::optional<view_parts::LogViewer> log_viewer_;
  std::optional<Clock::time_point> refresh_started_;
  backend::RequestSender requests_;
  backend::EventReceiver events_;
  bulk_actions::BulkActions bulk_;
  std::uint16_t preview_cols_ = 80;
  std::uint16_t preview_rows_ = 20;
  std::uint16_t detail_cols_ = 80;
  std::uint16_t detail_rows_ = 16;
};

}  // namespace

std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context, Hosting hosting) {
  switch (context.kind) {
    case view_contract::ViewKind::Plots:
    case view_contract::ViewKind::Grids:
    case view_contract::ViewKind::Mails:
    case view_contract::ViewKind::Docs:
      return std::make_unique<PlotsView>(context, std::move(hosting));
    default:
      return nullptr;
  }
}

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context) {
  return make_hosted_view(context, Hosting{});
}

}  // namespace kavro::apps::plots
