/*
 * Shows one kind of visual resource as a list in the terminal, with a detail page, a chart preview
 * and a log viewer opened from its rows. The view owns the screen state and sends requests to a
 * backend task started in its constructor; answers return as events, which take_event passes to
 * the matching on overload. An answer for a page, preview or log is used when its owner and id
 * still match what is open. Reloaded rows can wait in pending_rows_ until the refresh flash ends.
 * Chart sizes in requests come from the last render, so drawing also feeds loading.
 */
#include "apps/plots/mod.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "apps/plots/ansi_overlay.hpp"
#include "apps/plots/backend.hpp"
#include "apps/plots/bulk.hpp"
#include "apps/plots/detail_page.hpp"
#include "apps/plots/draw.hpp"
#include "apps/plots/list_state.hpp"
#include "platform/runtime/async.hpp"
#include "platform/text/ascii.hpp"
#include "platform/tui/ansi_text.hpp"
#include "platform/tui/terminal.hpp"
#include "services/resource_catalog.hpp"
#include "view_contract/overlays.hpp"
#include "view_contract/resource_views.hpp"
#include "view_contract/view_base.hpp"
#include "view_contract/view_descriptors.hpp"
#include "view_parts/bulk_actions/backend.hpp"
#include "view_parts/bulk_actions/mod.hpp"
#include "view_parts/list_view.hpp"
#include "view_parts/list_window.hpp"
#include "view_parts/log_viewer.hpp"

namespace kavro::apps::plots {
namespace {

using view_contract::ActionId;
using Clock = std::chrono::steady_clock;
using backend::PlotsEvent;
using backend::PlotsRequest;

// The visual kind a view kind shows; none for the other views.
std::optional<services::resource_catalog::Kind> visual_kind(view_contract::ViewKind kind) {
  const auto shown = view_contract::kind_shown_by(kind);
  // The short circuit matters: kind_row is asked only once shown is known to hold a kind.
  if (!shown || !services::resource_catalog::kind_row(*shown).is_visual) return std::nullopt;
  return shown;
}

using services::resource_catalog::kind_row;

constexpr std::string_view kHints =
    "x preview  Shift+L logs  ↑↓/jk move  Space select  Enter details  Shift+Enter open  t tag  s share  / search";

class PlotsView final : public view_parts::ListView<PlotsRequest, PlotsEvent> {
 public:
  PlotsView(const view_contract::ViewContext& context, Hosting hosting)
      : ListView(context.kind, context, hosting), kind_(*visual_kind(context.kind)), state_(kind_) {
    // The base gets pointers into state_ and callbacks that capture this, so the view must stay at
    // one address for as long as the base can use them.
    configure({.model = &state_.model(),
               .show_all = &state_.show_all,
               .scope_switchable = &state_.scope_switchable,
               .reset = [this](const std::optional<std::string>& key) { state_.reset(key); },
               .plural = std::string(kind_row(kind_).plural),
               .singular = std::string(kind_row(kind_).singular),
               .hints = std::string(kHints),
               .drill = [this] { drill(); }});
    // The detail page covers the list: a page of lines it scrolls, Back closes, and Refresh
    // reloads; the keys it leaves go to the view (logs).
    set_page({.open = [this] { return state_.detail_key || detail_; },
              .draw = [this](platform::tui::Frame& frame, platform::tui::Rect body,
                             bool nested) { draw_detail(frame, body, nested); },
              .act = [this](ActionId id) { return detail_ && detail_refresh(id); },
              .busy = [this] { return detail_ && (detail_->content_loading || detail_->topics_loading); },
              .list = [this] { return detail_lines(); }});
    // The callback captures context by reference and has to run while that object is still alive.
    // The channel ends are moved on into the backend task.
    start_backends(context, [&](RequestReceiver requests, EventSender events) {
      platform::runtime::spawn(backend::run(kind_, context.connection, std::move(requests), std::move(events), wake()));
    });
    add_overlays();
  }

  // ---- Contract ----

  void set_username(std::string_view name) override {
    // When change_user answers false the call ends here, with rows and selection untouched.
    if (!change_user(name)) return;
    state_.set_user(username_);
    state_.ensure_visible();
    // A launch target that an earlier show_rows could not settle is tried again under the new user
    // name.
    if (window_.launch_target_waits()) take_launch_target();
  }

  // ---- The list window's hooks ----
  bool apply_batch(const domain::bulk_actions::BatchFinished& batch) override {
    return bulk::apply_finished_batch(state_, batch);
  }
  bool reload_rows() override {
    state_.model().loading = true;
    return send(backend::request::Reload{});
  }
  void take_event(PlotsEvent event) override {
    // The visitor takes a reference into this function's own copy of the event, so the overload
    // can be given the contents by move.
    std::visit([this](auto& e) { on(std::move(e)); }, event);
  }
  // After the events: rows held for the refresh's flash are shown once it is over.
  bool tick_last(bool changed) override {
    // The window is told whether rows are held, since that decides with the flash what this tick
    // has to do. Running asks for another redraw even if no event changed anything.
    switch (window_.refresh_tick(pending_rows_.has_value())) {
      case view_parts::ListWindow::Flash::Running:
        return true;
      case view_parts::ListWindow::Flash::Over:
        // This relies on rows being held when the flash is over, as the optional is dereferenced
        // untested. The exchange empties pending_rows_ before show_rows runs, so the same rows are
        // not shown again on the next tick.
        show_rows(std::move(*std::exchange(pending_rows_, std::nullopt)));
        return true;
      case view_parts::ListWindow::Flash::Off:
        break;
    }
    return changed;
  }

  void shutdown() override { requests_.send(backend::request::Stop{}); }

  std::optional<std::string> status_text() const override {
    if (!log_viewer_) return std::nullopt;
    return log_viewer_->status_text();
  }

 private:
  // Bottom first: the bulk dialog, the preview, the log viewer.
  void add_overlays() {
    overlays_.add(view_parts::bulk_actions::overlay(bulk_));
    // The keys, draw and busy callbacks dereference preview_ without a test, so they may run only
    // while open answers true.
    overlays_.add({.open = [this] { return preview_.has_value(); },
                   .keys = [this](const platform::tui::Event& event) { preview_key(event); },
                   .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                     ansi_overlay::render(area, frame.buffer(), *preview_);
                   },
                   .busy = [this] { return preview_->loading; },
                   .fits = ansi_overlay::fits,
                   .scrolls = true});
    overlays_.add(view_parts::overlay(log_viewer_));
  }

  std::string unavailable() const { return fmt::format("{} service is unavailable", kind_row(kind_).capital); }

  // False means the request was not taken. The detail page and the preview turn that into an error
  // on screen, because no answer would come to end their loading state.
  bool send(PlotsRequest request) { return requests_.send(std::move(request)); }

  // Works out the chart sizes before drawing, so the next request asks for a chart that fits this
  // frame. A chart already loaded is not fetched again after a resize; that waits for R in the
  // preview or Refresh on the detail page.
  void render_in(platform::tui::Frame& frame, platform::tui::Rect body, platform::tui::Rect overlay,
                 bool nested) override {
    const std::uint16_t w = overlay.width;
    const std::uint16_t h = overlay.height;
    if (!ansi_overlay::fits(overlay)) {
      preview_cols_ = 80;
      preview_rows_ = 20;
    } else {
      // The sums are done in int, so a small overlay gives a negative number, which max lifts to
      // 1, rather than a wrapped one. An overlay of 120 by 40 gives a box of 112 by 36 and a chart
      // of 110 by 29; the caps hold the chart to 130 by 31.
      const int bw = std::min(w - 8, 132);
      const int bh = std::min(h - 4, 38);
      preview_cols_ = static_cast<std::uint16_t>(std::max(bw - 2, 1));
      preview_rows_ = static_cast<std::uint16_t>(std::max(bh - 7, 1));
    }
    detail_cols_ = static_cast<std::uint16_t>(std::max(body.width - 2, 1));
    // Half the body's height, kept between 8 and 18 rows: a body of 24 rows gives 12, one of 40
    // gives 18 and one of 10 gives 8.
    detail_rows_ = static_cast<std::uint16_t>(std::clamp(body.height / 2, 8, 18));
    ListView::render_in(frame, body, overlay, nested);
  }
  void draw_list(platform::tui::Frame& frame, platform::tui::Rect body, bool nested) override {
    draw::draw_list(frame.buffer(), body, state_, nested);
  }
  void draw_detail(platform::tui::Frame& frame, platform::tui::Rect body, bool nested) {
    // The page counts as open on state_.detail_key alone, so it can be drawn while detail_ is
    // empty; the list is shown then.
    if (detail_) {
      detail_page::draw(frame.buffer(), body, *detail_, nested);
    } else {
      draw_list(frame, body, nested);
    }
  }

  // The rows come back in the refresh's moment at the earliest: rows held for an earlier
  // one wait for this one's. A reload the backend cannot take is dropped silently.
  RefreshPlan refresh_plan() override {
    return {.raises_loading = true, .then = [this] { pending_rows_.reset(); }};
  }
  std::vector<domain::bulk_actions::BulkTarget> bulk_targets() const override { return bulk::bulk_targets(state_); }

  void run_action(ActionId id) override {
    // An open detail page blocks the preview but not the logs, which open for the selected row
    // either way.
    const bool locked = state_.detail_key.has_value();
    switch (id) {
      case ActionId::PlotPreviewAnsi:
        if (!locked) open_preview();
        break;
      case ActionId::PlotLogs:
        open_logs();
        break;
      default:
        break;
    }
  }

  // A row's detail page, unless one is open on its row.
  void drill() {
    if (!state_.detail_key) open_detail();
  }

  // The detail page's lines, scrolled as a list; the page is open whenever it exists.
  view_contract::PageList detail_lines() {
    view_contract::PageList list = view_contract::page_list(*detail_, detail_->total_lines);
    list.back = [this] { back(); };
    // While state_.detail_key is set, drill returns at once, so Enter on the page's lines does not
    // open the page again.
    list.drill = [this] { drill(); };
    return list;
  }

  // The detail page's own reload; false for the keys it leaves to the view.
  bool detail_refresh(ActionId id) {
    if (id != ActionId::Refresh) return false;
    refresh_detail();
    return true;
  }

  // Out of the detail page; the list's cards and search are the window's.
  void back() {
    // Both have to go: either one alone makes the page's open callback answer true.
    detail_.reset();
    state_.detail_key.reset();
  }

  void open_detail() {
    const VisualRow* row = state_.selected_row();
    // With nothing selected, for example in an empty list, the key is cleared so that no page
    // counts as open without a row behind it.
    if (!row) {
      state_.detail_key.reset();
      return;
    }
    state_.set_detail_key();
    detail_.emplace();
    // The page keeps its own copy of the row, so a later reload that replaces the list changes
    // neither what it shows nor the owner and id its answers are matched against.
    detail_->resource = *row;
    detail_->opened_at = Clock::now();
    request_detail();
  }

  void refresh_detail() {
    // Content and topics already held are left in place while the new ones load. The two loading
    // flags make the page report busy, and old errors are dropped so they cannot stand beside a
    // new answer.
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
    // One request serves both halves of the page, so a refusal has to put an error on each;
    // otherwise one half would go on waiting.
    if (!send(backend::request::LoadDetail{detail_->resource.owner, detail_->resource.id, detail_cols_, detail_rows_})) {
      detail_->set_content_error(unavailable());
      detail_->set_topics_error("Conversation service is unavailable");
    }
  }

  void open_preview() {
    const VisualRow* row = state_.selected_row();
    if (!row) return;
    // A fresh preview replaces any earlier one, so no text or error of another row is carried
    // over.
    preview_.emplace();
    preview_->resource = *row;
    request_preview();
  }

  // Serves both the first load and R. On a reload the text already shown stays until AnsiLoaded
  // replaces it. The flag is raised before sending and taken back if the request is refused.
  void request_preview() {
    preview_->loading = true;
    preview_->error.reset();
    preview_->requested_at = Clock::now();
    if (!send(backend::request::LoadAnsi{preview_->resource.owner, preview_->resource.id, preview_cols_, preview_rows_})) {
      preview_->loading = false;
      preview_->error = unavailable();
    }
  }

  void preview_key(const platform::tui::Event& event) {
    using platform::tui::Key;
    const auto* key = std::get_if<platform::tui::KeyEvent>(&event);
    // Releases are ignored, or a terminal that reports them would make each key act twice.
    if (!key || key->kind == platform::tui::KeyEventKind::Release) return;
    // Scrolling has first claim on a key, ahead of the Control test, so scroll keys that use
    // Control still work.
    if (preview_->handle_scroll_key(*key, preview_->text.lines.size())) return;
    if ((key->modifiers & platform::tui::key_mod::CONTROL) != 0) return;
    // Keys that are not characters become 0, which matches no letter below; Esc is therefore
    // tested by its key code.
    const char32_t c = key->code.key == Key::Char ? key->code.ch : 0;
    if (c == U'R') {
      request_preview();
    } else if (c == U'q' || key->code.key == Key::Esc) {
      preview_.reset();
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
    // Public wins over shared. Either list is enough for shared, because an entry that has a type
    // but no name or id reaches share_types alone.
    viewer.target.visibility =
        row->is_public ? "public" : (!row->shared.empty() || !row->share_types.empty() ? "shared" : "private");
    viewer.target.updated = row->updated;
    viewer.colour = true;
    viewer.send = [this](const view_parts::LogTarget& target) {
      return send(backend::request::LoadLog{target.owner, target.name});
    };
    viewer.unavailable = log_unavailable();
    state_.status().reset();
    // The viewer is stored before it sends its request, since log_matches checks answers against
    // log_viewer_. Any viewer already open is replaced.
    log_viewer_ = std::move(viewer);
    log_viewer_->request();
  }

  void show_rows(std::vector<VisualRow> rows) {
    state_.replace_rows(std::move(rows), username_);
    // The launch target is looked for after the rows are replaced, so that it can be found among
    // the new ones.
    take_launch_target();
  }

  void take_launch_target() {
    switch (window_.take_launch_target(username_)) {
      case view_parts::ListWindow::Target::Open: open_detail(); break;
      case view_parts::ListWindow::Target::Selected:
      case view_parts::ListWindow::Target::None: break;
    }
  }

  // Whether an answer is for the log, preview or detail page open now (a stale one is dropped).
  bool log_matches(std::string_view owner, std::string_view id) const {
    // LoadLog carries target.name as its id, so the answer's id is compared with the name. A
    // target with run set is refused, as the answer has nothing to tell runs apart.
    return log_viewer_ && !log_viewer_->target.run && log_viewer_->target.owner == owner &&
           log_viewer_->target.name == id;
  }
  bool preview_matches(std::string_view owner, std::string_view id) const {
    return preview_ && preview_->resource.owner == owner && preview_->resource.id == id;
  }
  bool detail_matches(std::string_view owner, std::string_view id) const {
    return detail_ && detail_->resource.owner == owner && detail_->resource.id == id;
  }

  // ---- Backend events: one overload each, so an unhandled one fails to compile ----

  void on(backend::event::CatalogLoading) { state_.model().loading = true; }

  void on(backend::event::CatalogLoaded e) {
    std::vector<VisualRow> rows = std::move(e.rows);
    // Filtering comes before the choice below, so held rows are already reduced to those this view
    // hosts.
    keep_hosted_rows(rows, &PlotsState::row_key);
    if (window_.show_rows_now()) {
      show_rows(std::move(rows));
    } else {
      // A later catalogue overwrites one still held, so the newest rows are shown when the flash
      // ends.
      pending_rows_ = std::move(rows);
    }
  }

  void on(backend::event::CatalogFailed e) {
    // The rows already listed stay; the failure ends the loading state and goes to the status
    // line.
    state_.model().loading = false;
    state_.status() = std::move(e.message);
  }

  void on(backend::event::AnsiLoaded e) {
    if (!preview_matches(e.owner, e.id)) return;
    preview_->text = platform::tui::text_from_ansi_or_plain(e.text);
    preview_->loading = false;
    preview_->error.reset();
    // A reload can bring fewer lines than before, so the scroll position is brought back within
    // the new text.
    preview_->clamp(preview_->text.lines.size());
  }

  void on(backend::event::AnsiFailed e) {
    if (!preview_matches(e.owner, e.id)) return;
    preview_->loading = false;
    preview_->error = std::move(e.message);
  }

  void on(backend::event::DetailLoaded e) {
    if (!detail_matches(e.owner, e.id)) return;
    // Content and conversations succeed or fail separately: a page can show its chart beside an
    // error for its topics, or the reverse.
    if (e.content) {
      detail_->set_content(std::move(*e.content));
    } else {
      detail_->set_content_error(std::move(e.content.error()));
    }
    if (e.conversations) {
      detail_->set_topics(std::move(e.conversations->topics), std::move(e.conversations->viewer));
    } else {
      detail_->set_topics_error(std::move(e.conversations.error()));
    }
  }

  void on(backend::event::LogLoaded e) {
    if (log_matches(e.owner, e.id)) log_viewer_->set_text(std::move(e.text));
  }

  void on(backend::event::LogFailed e) {
    if (!log_matches(e.owner, e.id)) return;
    log_viewer_->loading = false;
    log_viewer_->error = std::move(e.message);
  }

  // Must stay declared before state_, which is built from it: members are initialised in this
  // order.
  services::resource_catalog::Kind kind_;
  PlotsState state_;
  // Holds a value only while loaded rows wait for the refresh flash. An empty vector in it still
  // means a loaded catalogue, one without rows.
  std::optional<std::vector<VisualRow>> pending_rows_;
  // Whether this and the two optionals below hold a value is what opens and closes them; there is
  // no separate flag.
  std::optional<AnsiPreview> preview_;
  std::optional<DetailPage> detail_;
  std::optional<view_parts::LogViewer> log_viewer_;
  // These sizes apply until the first render_in replaces them.
  std::uint16_t preview_cols_ = 80;
  std::uint16_t preview_rows_ = 20;
  std::uint16_t detail_cols_ = 80;
  std::uint16_t detail_rows_ = 16;
};

}  // namespace

std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context, Hosting hosting) {
  // The constructor dereferences the same lookup without a test, so the kind has to be checked
  // before the view is built.
  if (!visual_kind(context.kind)) return nullptr;
  return std::make_unique<PlotsView>(context, std::move(hosting));
}

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context) {
  return make_hosted_view(context, Hosting{});
}

}  // namespace kavro::apps::plots
