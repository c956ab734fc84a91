/*
 * Serves the explorer's requests one operation at a time: handle_request takes the snapshot that
 * came with a request, picks the serve overload for its operation, and the operation usually
 * changes that snapshot and sends it back whole through the backend's event channel. The backend
 * record holds what outlives a request: the client with its log, the configuration, the session's
 * profile, a remembered username and a write held for confirmation. load_initial_config must fill
 * the configuration before initialize, which builds the client, checks the session and loads the
 * top of the tree. Reloading, switching profiles and signing in run initialize again. Failures
 * mostly become a notice in the snapshot, or an error event for the sign-in form.
 */
#include "apps/explorer/worker/backend.hpp"

#include <algorithm>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "apps/explorer/worker/config.hpp"
#include "apps/explorer/worker/inspect.hpp"
#include "services/service.hpp"
#include "services/client/graphql_answer.hpp"
#include "services/config/app_profile.hpp"
#include "services/config/location.hpp"
#include "services/config/writer.hpp"
#include "services/feature_cache.hpp"
#include "common/log.hpp"
#include "platform/crypto.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/read.hpp"
#include "platform/json/write.hpp"
#include "platform/os.hpp"
#include "platform/runtime/async.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::apps::explorer::worker::backend {

namespace {

namespace rt = platform::runtime;

// The token endpoint's answer.
struct Token {
  std::string token;
  std::string token_name;
};

std::expected<Token, platform::json::Error> read_json(const platform::json::Value& value,
                                                      platform::json::Tag<Token>) {
  // Both fields are asked for as required, so an answer without a token or its name does not
  // become a Token; sign_in_steps reports it as an invalid token response.
  auto reader = platform::json::RecordReader::open(value, "Token", {"token", "token_name"});
  if (!reader) return std::unexpected(std::move(reader.error()));
  Token token;
  token.token = reader->required<std::string>("token");
  token.token_name = reader->required<std::string>("token_name");
  return reader->finish(std::move(token));
}

// Sets one key, in place when the section has it, else at the section's end;
// a missing section is added last. Everything else in the file stays as read.
void set_value(services::config::ConfigFile& file, std::string_view section_name, std::string_view key,
               std::string_view value) {
  services::config::ConfigSection* section = services::config::section(file, section_name);
  if (section == nullptr) {
    file.sections.push_back(services::config::ConfigSection{std::string(section_name), {}});
    // Taken after the push, because growing the vector can move the sections and leave older
    // pointers dangling.
    section = &file.sections.back();
  }
  for (auto& option : section->options) {
    if (option.key == key) {
      option.value = std::string(value);
      // Stops at the first match; a later duplicate of the key in the same section keeps its
      // value.
      return;
    }
  }
  section->options.push_back(services::config::ConfigOption{std::string(key), std::string(value)});
}

std::string config_error_text(const services::config::ConfigError& error) { return services::config::to_string(error); }

// Reads the file, lets `change` edit it, writes it back atomically and owner-only.
std::expected<services::config::LoadedConfig, std::string> rewrite_config(
    ExplorerBackend& backend, const std::function<void(services::config::ConfigFile&)>& change) {
  if (!backend.config_path) return std::unexpected(std::string("No config file path available"));
  const std::filesystem::path path = *backend.config_path;
  // Reads the file afresh and does not reuse backend.config, so changes made on disk since the
  // last load survive the rewrite.
  auto loaded = services::config::load_config_file(path);
  if (!loaded) {
    return std::unexpected(fmt::format("Failed to load config from {}: {}", path.string(), config_error_text(loaded.error())));
  }
  change(loaded->file);
  if (auto written = services::config::write_config_file(loaded->file, path); !written) {
    return std::unexpected(fmt::format("Failed to write config to {}: {}", path.string(), written.error()));
  }
  // Returns the configuration as edited, which saves a second read. The backend does not use it
  // until the caller passes it to reload_config_location.
  return std::move(*loaded);
}

std::string editor_command(const ExplorerBackend& backend) {
  return config::editor_setting(backend.editor, backend.config.file);
}

// 8 characters of A-Z a-z 0-9 drawn without bias, then lowered.
std::expected<std::string, std::string> random_part() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < 8) {
    std::uint8_t bytes[4];
    if (auto got = platform::crypto::random_bytes(bytes, sizeof bytes); !got) return std::unexpected(got.error());
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    // The top six bits give 0 to 63, but the alphabet has 62 characters. Values from 62 * 2^26
    // (4160749568) up would give 62 or 63, so they are thrown away and drawn again; a modulo would
    // favour some characters.
    if (value >= 62u * (1u << 26)) continue;
    // Index 0 is A, 26 is a, 52 is 0 and 61 is 9.
    const char c = kAlphabet[value >> 26];
    // Lowering merges two indices per letter: 0 and 26 both give a. In the result a letter is
    // therefore twice as likely as a digit.
    out += platform::text::ascii_lower(c);
  }
  return out;
}

std::string host_label() {
  std::string host = platform::os::hostname();
  // The name goes into JSON strings in the token request, which must be UTF-8. An empty name
  // passes this test, so sign_in_steps rules it out beforehand.
  if (!platform::text::is_valid_utf8(host)) return "unknown";
  return platform::text::to_ascii_lower(host);
}

std::string sorted_header_dump(const platform::http::Headers& headers) {
  std::vector<std::string> lines;
  for (const auto& header : headers) {
    std::string value = "\"";
    for (unsigned char c : header.value) {
      if (c == '"' || c == '\\') {
        value += '\\';
        value += static_cast<char>(c);
      } else if (c >= 0x20 && c <= 0x7E) {
        value += static_cast<char>(c);
      } else {
        // Bytes outside printable ASCII become hex escapes, so a tab shows as \x09 and each header
        // stays on one line of the notice.
        value += fmt::format("\\x{:02x}", c);
      }
    }
    value += '"';
    lines.push_back(fmt::format("{}: {}\n", header.name, value));
  }
  // Sorts whole lines by byte value, so headers with the same name are ordered by their values and
  // capitals come before small letters.
  std::stable_sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line;
  return out;
}

void install_listeners(ExplorerBackend& backend) {
  // The listener captures its own copy of the sender and not a reference to the backend. Listeners
  // belong to one client, so each new client needs this call again; calling it twice on one client
  // would send every log change twice.
  auto events = backend.events;
  backend.client.log_listeners.push_back(
      [events](const std::vector<api::RequestLogEntry>& log) { events.send(event::RequestLog{log}); });
  if (backend.debug) {
    backend.client.log_listeners.push_back([](const std::vector<api::RequestLogEntry>& log) {
      // Writes the newest entry, which need not be the one that just changed when an older
      // exchange finishes.
      if (!log.empty()) common::log::debug(kBackendTarget, "request={}", api::debug_string(*log.back()));
    });
  }
}

// ---- the session check ------------------------------------------------------

struct SessionOutcome {
  // Exactly one of the two is set: the session after a good check, the error otherwise. initialize
  // dereferences the error whenever there is no session.
  std::optional<services::client::SessionInfo> session;
  std::optional<api::ApiError> error;
};

rt::Task<SessionOutcome> check_session(ExplorerBackend& backend) {
  auto& client = backend.client;
  // The lambda is a coroutine whose captures live in the closure object, so it is kept in a named
  // variable that outlasts the await.
  auto classify = [&]() -> rt::Task<std::expected<services::client::SessionInfo, api::ApiError>> {
    auto base = services::graphql_base(client.api_root);
    if (!base) co_return std::unexpected(api::ApiError{api::ApiError::Network{base.error()}});
    auto headers = api::default_headers(client);
    if (!headers) co_return std::unexpected(std::move(headers.error()));
    platform::http::Request request;
    request.url = *base;
    request.headers = std::move(*headers);
    request.content_type = "application/json";
    request.body = std::string(R"({"query":"query TuiSession { me { username feature_flags } }"})");
    auto response = co_await api::send_logged(client, std::move(request), "POST");
    if (!response) co_return std::unexpected(std::move(response.error()));
    // Must come before check_status, which would turn 401 into a general Http error. initialize
    // opens a plain sign-in form for Unauthorized but reports other errors as a failed check.
    if (response->status == 401) co_return std::unexpected(api::ApiError{api::ApiError::Unauthorized{}});
    if (auto status = api::check_status(*response); !status) co_return std::unexpected(std::move(status.error()));
    auto parsed = platform::json::parse_strict(response->body);
    if (!parsed) co_return std::unexpected(api::ApiError{api::ApiError::Parse{platform::json::to_string(parsed.error())}});
    // GraphQL can report errors in an answer with a 2xx status, so the body is examined even after
    // the status passed.
    if (parsed->is_object() && parsed->contains("errors")) {
      co_return std::unexpected(
          api::ApiError{api::ApiError::Parse{services::client::feature_flags_unsupported((*parsed)["errors"])}});
    }
    // A missing or null user means the token belongs to no session; it is treated like a 401, not
    // like a malformed answer.
    const auto me = parsed->value(platform::json::Value::json_pointer("/data/me"), platform::json::Value());
    if (me.is_null()) co_return std::unexpected(api::ApiError{api::ApiError::Unauthorized{}});
    auto session = services::client::parse_session((*parsed)["data"]);
    if (!session) co_return std::unexpected(api::ApiError{api::ApiError::Parse{std::move(session.error())}});
    co_return std::move(*session);
  };
  auto checked = co_await classify();

  const auto cache = services::feature_cache::record_path(client.api_root, client.token, client.ca);
  std::optional<services::features::FlagSet> flags;
  if (checked) flags = checked->feature_flags;
  // Runs after failed checks too, then with an empty optional, so the cache is told of each
  // outcome. The record depends on the root, the token and the CA setting.
  services::feature_cache::store(cache, flags);

  if (!checked) co_return SessionOutcome{std::nullopt, std::move(checked.error())};
  co_return SessionOutcome{std::move(*checked), std::nullopt};
}

// ---- the operations -----------------------------------------------------------

rt::Task<void> reinitialize_or_notice(ExplorerBackend& backend, ExplorerSnapshot& snapshot,
                                      std::optional<std::string> profile, std::string_view failure_template) {
  // On success initialize has sent its own snapshot and the old one is dropped. On failure the
  // window was already put on its loading screen, so the old snapshot is published with the error
  // to bring it back. That moves from the caller's snapshot, which must not be used afterwards.
  auto done = co_await initialize(backend, std::move(profile));
  if (!done) {
    // The template is known at run time only, so the compiler does not check it; it needs one
    // placeholder, for the error text.
    show_error(snapshot, fmt::format(fmt::runtime(failure_template), done.error()));
    publish_snapshot(backend, std::move(snapshot));
  }
}

rt::Task<void> reload_config(ExplorerBackend& backend, ExplorerSnapshot snapshot) {
  auto loaded = services::config::bootstrap_config(backend.config_path);
  if (!loaded) {
    show_error(snapshot, fmt::format("Failed to reload configuration: {}", config_error_text(loaded.error())));
    publish_snapshot(backend, std::move(snapshot));
    co_return;
  }
  reload_config_location(backend, std::move(*loaded));
  // Takes over the path the loaded configuration reports, so later edits and rewrites go to that
  // file.
  backend.config_path = backend.config.path;
  co_await reinitialize_or_notice(backend, snapshot, backend.session_profile, "Failed to reload Explorer: {}");
}

rt::Task<void> edit_config(ExplorerBackend& backend, ExplorerSnapshot snapshot) {
  if (!backend.config_path) {
    show_error(snapshot, "No configuration file");
    publish_snapshot(backend, std::move(snapshot));
    co_return;
  }
  // The reply carries no data; its arrival alone says that the editor is done.
  auto [reply, replied] = rt::oneshot<std::monostate>();
  auto reply_box = std::make_shared<rt::OneshotSender<std::monostate>>(std::move(reply));
  event::EditFile request{editor_command(backend), *backend.config_path, std::move(reply_box)};
  const bool sent = backend.events.send(std::move(request));
  bool finished = false;
  // Suspends until the view answers. The result is empty when the sender goes away without
  // answering, and an event that could not be sent is not waited for at all.
  if (sent) finished = (co_await rt::receive(replied)).has_value();
  if (!finished) {
    show_error(snapshot, "channel closed");
    publish_snapshot(backend, std::move(snapshot));
    co_return;
  }
  // The user may have left the file broken. In that case the backend keeps the configuration it
  // had and the notice asks for a repair.
  auto loaded = services::config::load_config_file(*backend.config_path);
  if (!loaded) {
    show_error(snapshot, fmt::format("Config file has errors: {}. Fix them and restart manually.",
                                     config_error_text(loaded.error())));
    publish_snapshot(backend, std::move(snapshot));
    co_return;
  }
  reload_config_location(backend, std::move(*loaded));
  co_await reinitialize_or_notice(backend, snapshot, backend.session_profile, "Failed to apply configuration: {}");
}

rt::Task<void> switch_profile(ExplorerBackend& backend, ExplorerSnapshot snapshot, std::string name) {
  // The choice is written to disk before anything in memory changes, so a failed write leaves the
  // running session on its old profile.
  auto written = rewrite_config(backend, [&](services::config::ConfigFile& file) { set_value(file, "general", "profile", name); });
  if (!written) {
    show_error(snapshot, fmt::format("Failed to switch profile: {}", written.error()));
    publish_snapshot(backend, std::move(snapshot));
    co_return;
  }
  reload_config_location(backend, std::move(*written));
  // Later reloads pass session_profile to initialize, so without this line they would go back to
  // the profile used before.
  backend.session_profile = name;
  co_await reinitialize_or_notice(backend, snapshot, name, "Failed to switch profile: {}");
}

rt::Task<std::expected<void, std::string>> sign_in_steps(ExplorerBackend& backend, const ExplorerSnapshot& snapshot,
                                                         const op::SignIn& form) {
  auto& client = backend.client;
  std::string root(form.api_url);
  while (!root.empty() && root.back() == '/') root.pop_back();
  // The shared client is changed in place, before it is known whether the sign-in works. A later
  // failure does not undo the new root and CA setting.
  client.api_root = root;
  client.ca = snapshot.profile.ca;
  auto settings = services::client::configure_builder(backend.timeout_seconds, client.ca);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  client.http = std::make_shared<const services::client::HttpClient>(std::move(*settings));

  // Checked ahead of host_label, which would pass an empty name through and leave a gap in the
  // token's name.
  if (platform::os::hostname().empty()) {
    co_return std::unexpected(std::string("Cannot determine hostname: the host name cannot be read"));
  }
  const std::string host = host_label();
  auto random = random_part();
  if (!random) co_return std::unexpected(fmt::format("Cannot determine hostname: {}", random.error()));
  const std::string stamp = fmt::format("{:%Y-%m-%d %H:%M:%S}", std::chrono::floor<std::chrono::seconds>(api::Clock::now()));

  platform::json::Value body = platform::json::Value::object();
  body["username"] = form.username;
  body["password"] = form.password;
  body["token_description"] = fmt::format("tui token created for \"{}\" on \"{}\"", host, stamp);
  // On a host named Alpha this gives a name like kt-alpha-x7k2m9qa; the random part keeps tokens
  // from the same host apart.
  body["token_name"] = fmt::format("kt-{}-{}", host, *random);

  auto headers = api::default_headers(client);
  if (!headers) co_return std::unexpected(api::to_string(headers.error()));
  // default_headers adds the client's current token, which must not go along with a sign-in by
  // password.
  headers->remove("Authorization");
  platform::http::Request request;
  request.url = root + "/token";
  request.headers = std::move(*headers);
  request.content_type = "application/json";
  request.body = platform::json::dump(body);
  auto response = co_await api::send_logged(client, std::move(request), "POST");
  if (!response) co_return std::unexpected(api::to_string(response.error()));
  if (response->status < 200 || response->status > 299) {
    std::optional<std::string> message;
    // An explanation in the service's answer is shown as it stands. A body that is not a JSON
    // object, or has no string message, leaves the status text instead.
    if (auto parsed = platform::json::parse(response->body); parsed && parsed->is_object()) {
      if (auto it = parsed->find("message"); it != parsed->end() && it->is_string()) message = it->get<std::string>();
    }
    co_return std::unexpected(api::to_string(api::ApiError{api::ApiError::Http{response->status, message}}));
  }
  auto token = platform::json::read_text<Token>(response->body);
  if (!token) co_return std::unexpected(fmt::format("Invalid token response: {}", platform::json::to_string(token.error())));
  // The answer stays in the request log, whose newest entry the debug log writes.
  common::log::add_secret(token->token);

  const std::string section = fmt::format("profile:{}", form.profile);
  // All values go into one rewrite, so the token, its name and the choice of profile reach the
  // file together. For a profile called work the section is profile:work.
  auto written = rewrite_config(backend, [&](services::config::ConfigFile& file) {
    set_value(file, section, "username", form.username);
    set_value(file, section, "token", token->token);
    set_value(file, section, "token_name", token->token_name);
    // Stores the address as typed, with any slash at its end; connect trims it again when the
    // profile is used.
    set_value(file, section, "api_root", form.api_url);
    set_value(file, "general", "profile", form.profile);
  });
  if (!written) co_return std::unexpected(std::move(written.error()));
  reload_config_location(backend, std::move(*written));
  backend.session_profile = form.profile;
  co_return std::expected<void, std::string>{};
}

rt::Task<void> sign_in(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::SignIn form) {
  // Clears the error of an earlier attempt first, so the form does not show it while this one
  // runs.
  send_event(backend, event::SignInCleared{});
  auto stored = co_await sign_in_steps(backend, snapshot, form);
  if (!stored) {
    // No snapshot is published here: the sign-in form stays as it is and shows the error.
    send_event(backend, event::SignInError{std::move(stored.error())});
    co_return;
  }
  // Signing in only stores the token. The session itself starts here, from the rewritten
  // configuration, just as it does at launch.
  auto done = co_await initialize(backend, form.profile);
  if (!done) send_event(backend, event::SignInError{fmt::format("Failed to initialize: {}", done.error())});
}

rt::Task<void> show_options(ExplorerBackend& backend, ExplorerSnapshot snapshot) {
  if (snapshot.selection.empty()) {
    show_error(snapshot, "No selection");
    publish_snapshot(backend, std::move(snapshot));
    co_return;
  }
  // The last element of the selection is itself the full path of the selected node, so nothing has
  // to be joined.
  const std::string path = snapshot.selection.back();
  auto headers = api::default_headers(backend.client);
  if (!headers) {
    show_error(snapshot, api::to_string(headers.error()));
    publish_snapshot(backend, std::move(snapshot));
    co_return;
  }
  platform::http::Request request;
  request.url = api::resolve_url(backend.client, path);
  request.headers = std::move(*headers);
  auto response = co_await api::send_logged(backend.client, std::move(request), "OPTIONS");
  if (!response) {
    show_error(snapshot, api::to_string(response.error()));
  } else {
    // The status is not checked, so the headers of an error answer are shown like those of a good
    // one.
    set_notice(snapshot, ExplorerNotice::make(path, sorted_header_dump(response->headers)));
  }
  publish_snapshot(backend, std::move(snapshot));
}

rt::Task<void> edit(ExplorerBackend& backend, ExplorerSnapshot snapshot) {
  auto found = tree::find_node(*snapshot.tree, snapshot.selection);
  if (snapshot.selection.empty() || !found || found->entry == nullptr || !std::holds_alternative<tree::File>(*found->node)) {
    show_error(snapshot, "No file selected");
    publish_snapshot(backend, std::move(snapshot));
    co_return;
  }
  // A file without read permission is not fetched: the editor opens empty, and what the user types
  // there is written.
  const bool readable = found->entry->info.permissions.read;
  const std::string path = snapshot.selection.back();
  std::string text;
  if (readable) {
    auto entry = co_await api::inspect(backend.client, path);
    if (!entry) {
      show_error(snapshot, api::to_string(entry.error()));
      publish_snapshot(backend, std::move(snapshot));
      co_return;
    }
    const auto* file = std::get_if<tree::File>(&entry->node);
    // The fresh answer can differ from the tree on screen, so the kind of node is checked a second
    // time.
    if (file == nullptr) {
      show_error(snapshot, fmt::format("Selection ({}) is not a file", path));
      publish_snapshot(backend, std::move(snapshot));
      co_return;
    }
    text = file->content.value_or("");
  }
  auto [reply, replied] = rt::oneshot<std::string>();
  auto reply_box = std::make_shared<rt::OneshotSender<std::string>>(std::move(reply));
  event::EditText request{editor_command(backend), text, std::move(reply_box)};
  std::optional<std::string> edited;
  // Leaves edited empty both when the event cannot be sent and when the view drops the reply
  // without using it; both end in the same notice below.
  if (backend.events.send(std::move(request))) {
    auto got = co_await rt::receive(replied);
    if (got) edited = std::move(*got);
  }
  // Only an editor that ran and ended well answers; and text it did not
  // change is not written back (for a file we may not read that text is the
  // empty placeholder, and writing it would wipe the file).
  if (!edited) {
    show_error(snapshot, fmt::format("Nothing was written to {}: the editor did not finish successfully", path));
    publish_snapshot(backend, std::move(snapshot));
    co_return;
  }
  if (*edited == text) {
    set_notice(snapshot, ExplorerNotice::make(path, "No changes; nothing was written."));
    publish_snapshot(backend, std::move(snapshot));
    co_return;
  }
  // Passes on whether the old content could be read, so the write can tell an edit from text typed
  // blind.
  ExplorerOp write = op::WriteContent{path, std::move(*edited), readable};
  // Starts unconfirmed. The result says whether the snapshot is to be published here, so it must
  // not be ignored.
  const bool publish = co_await perform_write(backend, snapshot, std::move(write), false);
  if (publish) publish_snapshot(backend, std::move(snapshot));
}

rt::Task<void> show_history(ExplorerBackend& backend, ExplorerSnapshot snapshot, std::string path) {
  // Moves the snapshot away, so each call must be followed by leaving the coroutine.
  auto fail = [&](std::string text) {
    show_error(snapshot, fmt::format("Failed to fetch history: {}", text));
    publish_snapshot(backend, std::move(snapshot));
  };
  // The value list asks for the revisions; further down the same header carries a request id to
  // fetch one revision's content.
  auto answer = co_await api::get_with_history(backend.client, path, "list");
  if (!answer) {
    fail(api::to_string(answer.error()));
    co_return;
  }
  auto parsed = tree::read_history_response(answer->body);
  if (!parsed) {
    fail(fmt::format("Failed to parse history response: {}", parsed.error()));
    co_return;
  }
  std::string content;
  if (!parsed->revisions.empty()) {
    auto first = co_await api::get_with_history(backend.client, path, parsed->revisions.front().request_id);
    // A failure here does not close the history: the list is still useful, so the placeholder text
    // takes the content's place. With no revisions the content is empty.
    content = first ? std::move(first->body) : std::string("Failed to load content");
  }
  snapshot.history = HistoryState{std::move(parsed->file_name), path, std::move(parsed->revisions), std::move(content)};
  snapshot.mode = ExplorerMode::History;
  publish_snapshot(backend, std::move(snapshot));
}

rt::Task<void> select_revision(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::SelectRevision revision) {
  auto answer = co_await api::get_with_history(backend.client, revision.path, revision.request_id);
  if (!answer) {
    show_error(snapshot, fmt::format("Failed to fetch history content: {}", api::to_string(answer.error())));
  } else if (snapshot.history) {
    // Replaces the content and leaves the list alone. If the snapshot no longer holds a history,
    // the answer is dropped and the snapshot goes out as it was.
    snapshot.history->content = std::move(answer->body);
  }
  publish_snapshot(backend, std::move(snapshot));
}

rt::Task<void> restore_revision(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::RestoreRevision restore) {
  auto answer = co_await api::post_text(backend.client, restore.path, restore.content, false);
  // Success is silent: no snapshot and no notice are sent.
  if (answer) co_return;
  // The view closed the history modal when it sent the request: the notice
  // goes out on a copy without it, so the failure shows and the modal stays shut.
  snapshot.history.reset();
  // Has to come before show_error, which moves to the content pane from Tree mode alone. History
  // thus becomes Tree and then Content; without this line the mode would stay on the closed modal.
  if (snapshot.mode == ExplorerMode::History) snapshot.mode = ExplorerMode::Tree;
  show_error(snapshot, fmt::format("Failed to restore content: {}", api::to_string(answer.error())));
  publish_snapshot(backend, std::move(snapshot));
}

rt::Task<void> show_log(ExplorerBackend& backend, ExplorerSnapshot snapshot) {
  std::string base = find_visual_resource(snapshot.selection).path;
  // The visual resource is preferred; the code resource is tried when the selection lies in no
  // visual one. An empty path means not found.
  if (base.empty()) base = find_code_resource(snapshot.selection).path;
  if (base.empty()) {
    show_error(snapshot, "No log available for this resource");
    publish_snapshot(backend, std::move(snapshot));
    co_return;
  }
  const std::string log_path = base + "/log";
  auto entry = co_await api::inspect(backend.client, log_path);
  if (!entry) {
    show_error(snapshot, fmt::format("Failed to fetch log: {}", api::to_string(entry.error())));
  } else if (const auto* file = std::get_if<tree::File>(&entry->node); file != nullptr && file->content) {
    snapshot.popup = Popup{log_path, *file->content};
    snapshot.mode = ExplorerMode::ResourceLog;
  } else {
    // Reached when the path answers with something other than a file, or with a file that has no
    // content.
    show_error(snapshot, "Log endpoint returned no content");
  }
  publish_snapshot(backend, std::move(snapshot));
}

rt::Task<void> show_view(ExplorerBackend& backend, ExplorerSnapshot snapshot, ViewKind kind) {
  auto outcome = co_await open_view(backend.client, snapshot, kind);
  if (!outcome) {
    show_error(snapshot, std::move(outcome.error()));
  } else if (outcome->text) {
    // An outcome without text is a success with nothing to show; the snapshot is then published
    // without a new notice.
    set_notice(snapshot, ExplorerNotice::make(find_visual_resource(snapshot.selection).path, std::move(*outcome->text)));
  }
  publish_snapshot(backend, std::move(snapshot));
}

rt::Task<void> load(ExplorerBackend& backend, ExplorerSnapshot snapshot, bool open) {
  auto loaded = co_await load_and_show(backend.client, backend, snapshot);
  if (!loaded) {
    // Shown as Refresh shows it: a key that does nothing would hide the failure.
    show_error(snapshot, std::move(loaded.error()));
    publish_snapshot(backend, std::move(snapshot));
    co_return;
  }
  // Copied before the snapshot is moved into publish_snapshot, since the Reveal event below still
  // needs it.
  std::vector<std::string> selection = snapshot.selection;
  // Goes out ahead of the follow-up event, so the view already has the new tree when it is told to
  // open or reveal something in it.
  publish_snapshot(backend, std::move(snapshot));
  if (open) {
    send_event(backend, event::TreeLoaded{});
  } else {
    send_event(backend, event::Reveal{std::move(selection)});
  }
}

rt::Task<void> refresh(ExplorerBackend& backend, ExplorerSnapshot snapshot) {
  auto loaded = co_await load_and_show(backend.client, backend, snapshot);
  // Unlike load, this publishes once for success and failure alike and sends no follow-up event.
  if (!loaded) show_error(snapshot, std::move(loaded.error()));
  publish_snapshot(backend, std::move(snapshot));
}

rt::Task<void> write(ExplorerBackend& backend, ExplorerSnapshot snapshot, ExplorerOp op, bool confirmed,
                     bool asked_here = false) {
  const bool publish = co_await perform_write(backend, snapshot, std::move(op), confirmed, asked_here);
  if (publish) publish_snapshot(backend, std::move(snapshot));
}

}  // namespace

// ---- records ---------------------------------------------------------------------

ExplorerBackend make_backend(const LaunchSettings& settings, rt::UnboundedSender<ExplorerEvent> events) {
  // The result is not ready for requests yet: configuration and client stay at their defaults
  // until load_initial_config and initialize have run, in that order.
  ExplorerBackend backend;
  backend.config_path = settings.config_path;
  backend.editor = settings.editor;
  backend.start_path = settings.start_path;
  backend.config_override = settings.config_override;
  backend.session_profile = settings.profile;
  backend.timeout_seconds = settings.timeout_seconds;
  backend.debug = settings.debug;
  backend.events = std::move(events);
  return backend;
}

// Ignores whether the event was delivered. The editor requests call send directly, because they
// must not wait for a reply that cannot come.
void send_event(ExplorerBackend& backend, ExplorerEvent event) { backend.events.send(std::move(event)); }

void set_notice(ExplorerSnapshot& snapshot, ExplorerNotice notice) {
  snapshot.notice = std::make_shared<const ExplorerNotice>(std::move(notice));
  // Moves from the tree to the content pane so the notice is seen. In other modes, such as
  // History, the mode stays and just the notice changes.
  if (snapshot.mode == ExplorerMode::Tree) snapshot.mode = ExplorerMode::Content;
}

void show_error(ExplorerSnapshot& snapshot, std::string message) {
  set_notice(snapshot, ExplorerNotice::error(std::move(message)));
}

void publish_snapshot(ExplorerBackend& backend, ExplorerSnapshot snapshot) {
  // A request made from the loading screen carries a snapshot of it; publishing that could put the
  // window back to loading after initialize has finished. initialize sends its own loading
  // snapshot directly, past this check.
  if (snapshot.screen == ExplorerScreen::Loading) return;
  // The snapshot may have been taken before the username changed, so the remembered name is put
  // back, but only when both profiles mean the same connection.
  if (backend.remembered_profile && backend.remembered_profile->same_connection(snapshot.profile)) {
    snapshot.profile.username = backend.remembered_profile->username;
  }
  send_event(backend, event::StateChanged{std::make_shared<ExplorerSnapshot>(std::move(snapshot))});
}

void reload_config_location(ExplorerBackend& backend, services::config::LoadedConfig config) {
  backend.config = services::config::with_config_path(std::move(config), backend.config_override);
  // The display setting is copied here so it keeps step with the configuration; initialize then
  // sends it to the view.
  backend.timestamps = backend.config.timestamps;
}

std::expected<void, std::string> load_initial_config(ExplorerBackend& backend) {
  auto loaded = services::config::bootstrap_config(backend.config_path);
  if (!loaded) return std::unexpected(config_error_text(loaded.error()));
  reload_config_location(backend, std::move(*loaded));
  backend.config_path = backend.config.path;
  return {};
}

rt::Task<std::expected<void, std::string>> initialize(ExplorerBackend& backend, std::optional<std::string> profile_name) {
  // A remembered name belongs to the session that is ending and must not leak into the next one.
  backend.remembered_profile.reset();
  {
    ExplorerSnapshot loading;
    send_event(backend, event::StateChanged{std::make_shared<ExplorerSnapshot>(std::move(loading))});
  }
  // Drops the old token, log and listeners at once, so if a step below fails no client of the
  // earlier profile stays in use.
  backend.client = api::empty_client();
  auto resolved = services::config::resolve_app_profile(backend.config, profile_name);
  send_event(backend, event::Timestamps{backend.timestamps});

  // The user's bindings failing to load must not leave the window without
  // keys (or stuck on its loading screen): the built-in ones apply and the
  // reason is shown once the window is up.
  std::optional<std::string> bindings_error;
  auto bindings = config::load_app_config(backend.config.file);
  if (!bindings) {
    bindings_error = fmt::format("Key bindings not loaded: {}. The built-in bindings apply.", bindings.error());
    // An empty file stands for no user settings, which leaves the built-in bindings. If even those
    // fail to load, the window would have no keys, so initialize gives up.
    bindings = config::load_app_config(services::config::ConfigFile{});
    if (!bindings) co_return std::unexpected(std::move(bindings.error()));
  }
  ExplorerSnapshot working;
  working.bindings = std::move(*bindings);

  auto build_client = [&](const services::config::AppProfile& profile) -> std::expected<void, std::string> {
    // A missing token becomes an empty string, so the client can be built before the user has
    // signed in.
    auto client = api::connect(profile.api_root, profile.token.value_or(""), profile.ca_bundle, backend.timeout_seconds);
    if (!client) return std::unexpected(api::to_string(client.error()));
    backend.client = std::move(*client);
    return {};
  };

  if (!resolved) {
    send_event(backend, event::SignInCleared{});
    working.screen = ExplorerScreen::SignIn;
    ProfileRecord empty;
    empty.name = profile_name.value_or("");
    // Without a profile the general TLS settings are used. sign_in_steps takes its CA setting from
    // this snapshot, so it has to be filled in even here.
    empty.ca = services::config::tls_settings(backend.config, std::nullopt);
    working.profile = std::move(empty);
  } else if (!resolved->token) {
    if (auto built = build_client(*resolved); !built) co_return std::unexpected(std::move(built.error()));
    send_event(backend, event::SignInCleared{});
    working.screen = ExplorerScreen::SignIn;
    working.profile = profile_record(*resolved);
  } else {
    if (auto built = build_client(*resolved); !built) co_return std::unexpected(std::move(built.error()));
    // Comes before the session check, so that the check's own request already shows in the log
    // pane.
    install_listeners(backend);
    SessionOutcome outcome = co_await check_session(backend);
    if (outcome.session) {
      working.screen = ExplorerScreen::Ready;
      ProfileRecord session_profile = profile_record(*resolved);
      // The name comes from the service's answer and replaces whatever the profile had.
      session_profile.username = outcome.session->username;
      std::vector<std::string> flags(outcome.session->feature_flags.begin(), outcome.session->feature_flags.end());
      send_event(backend, event::SessionReady{session_profile, std::move(flags)});
      // The empty path resolves to the API root, whose listing becomes the tree. A file or a link
      // there cannot serve as the root and ends the start with an error.
      auto top = co_await api::inspect(backend.client, "");
      if (!top) co_return std::unexpected(api::to_string(top.error()));
      if (std::holds_alternative<tree::File>(top->node)) co_return std::unexpected(std::string("Unexpected top-level file"));
      if (std::holds_alternative<tree::Link>(top->node)) co_return std::unexpected(std::string("Unexpected top-level link"));
      working.tree = std::make_shared<const tree::TreeNode>(std::move(top->node));
      if (backend.start_path) co_await reveal_path(backend.client, backend, working, *backend.start_path);
      working.profile = std::move(session_profile);
    } else if (outcome.error->is<api::ApiError::Unauthorized>()) {
      send_event(backend, event::SignInCleared{});
      working.screen = ExplorerScreen::SignIn;
      working.profile = profile_record(*resolved);
      working.profile.username.clear();
      // The service refused this token, so it is removed from the snapshot. That also makes the
      // condition further down send SessionReady without flags.
      working.profile.token.reset();
    } else {
      // Failures such as a lost network say nothing about the token, so the profile keeps it and a
      // reload can try again.
      send_event(backend, event::SignInError{fmt::format("Could not verify session: {}. Reload Explorer to retry.",
                                                         api::to_string(*outcome.error))});
      working.screen = ExplorerScreen::SignIn;
      working.profile = profile_record(*resolved);
    }
  }
  // Announces a session without flags for the sign-in cases that have no token; the failed check
  // above keeps its token and is left out.
  if (working.screen == ExplorerScreen::SignIn && !working.profile.token) {
    send_event(backend, event::SessionReady{working.profile, {}});
  }
  if (bindings_error) {
    if (working.screen == ExplorerScreen::Ready) {
      // Set directly and not through set_notice, so the window does not change its mode on account
      // of the bindings.
      working.notice = std::make_shared<const ExplorerNotice>(ExplorerNotice::error(*bindings_error));
    } else {
      send_event(backend, event::SignInError{*bindings_error});
    }
  }
  // The final snapshot goes last, after the events about profile, flags and errors that it belongs
  // with.
  send_event(backend, event::StateChanged{std::make_shared<ExplorerSnapshot>(std::move(working))});
  co_return std::expected<void, std::string>{};
}

namespace {

// One overload per operation, so an operation added to ExplorerOp fails to compile until it
// is served here.
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::SetUsername o) {
  snapshot.profile.username = std::move(o.username);
  // Keeps the whole profile and not just the name, so later snapshots can be compared by
  // connection before they get the name.
  backend.remembered_profile = snapshot.profile;
  publish_snapshot(backend, std::move(snapshot));
  co_return;
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::ReloadConfig) {
  co_await reload_config(backend, std::move(snapshot));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::EditConfig) {
  co_await edit_config(backend, std::move(snapshot));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::Edit) {
  co_await edit(backend, std::move(snapshot));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::Load o) {
  co_await load(backend, std::move(snapshot), o.open);
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::ShowHistory o) {
  co_await show_history(backend, std::move(snapshot), std::move(o.path));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::SelectRevision o) {
  co_await select_revision(backend, std::move(snapshot), std::move(o));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::RestoreRevision o) {
  co_await restore_revision(backend, std::move(snapshot), std::move(o));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::SignIn o) {
  co_await sign_in(backend, std::move(snapshot), std::move(o));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::Options) {
  co_await show_options(backend, std::move(snapshot));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::Refresh) {
  co_await refresh(backend, std::move(snapshot));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::ShowLog) {
  co_await show_log(backend, std::move(snapshot));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::ListProfiles) {
  // Answers with an event of its own; the snapshot is read for the current profile's name and not
  // published.
  send_event(backend, event::Profiles{services::config::list_profile_entries(backend.config), snapshot.profile.name});
  co_return;
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::SwitchProfile o) {
  co_await switch_profile(backend, std::move(snapshot), std::move(o.name));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::Tree o) {
  switch (o.action) {
    case TreeOp::Focus:
      snapshot.tree_visible = true;
      snapshot.mode = ExplorerMode::Tree;
      break;
    case TreeOp::Toggle: toggle_tree(snapshot); break;
    case TreeOp::ToggleSystem: snapshot.show_system = !snapshot.show_system; break;
  }
  publish_snapshot(backend, std::move(snapshot));
  co_return;
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::View o) {
  co_await show_view(backend, std::move(snapshot), o.kind);
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::Confirm) {
  // A confirmation with nothing held, such as a second key press, does nothing.
  if (!backend.held_operation) co_return;
  ExplorerOp held = std::move(*backend.held_operation);
  // Moving out of an optional does not empty it. It is reset before the write runs, so the same
  // operation cannot be run twice and the write can hold a new one.
  backend.held_operation.reset();
  // The answer is for the node the question named, wherever the tree's
  // selection has gone since.
  snapshot.selection = std::move(backend.held_selection);
  const bool here = std::exchange(backend.held_here, false);
  // When held_here is set, the write runs with confirmed false and asked_here true, so it goes out
  // without the confirmation the service knows. Otherwise confirmed is true and asked_here false.
  co_await write(backend, std::move(snapshot), std::move(held), !here, here);
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot, op::CancelConfirm) {
  // Forgets the write and sends no event, since nothing in the shared state has changed.
  backend.held_operation.reset();
  co_return;
}

// The writes, which may first ask for a confirmation.
rt::Task<void> serve_write(ExplorerBackend& backend, ExplorerSnapshot snapshot, ExplorerOp op) {
  co_await write(backend, std::move(snapshot), std::move(op), false);
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::Create o) {
  // This overload is a plain function that returns serve_write's task. Its own parameters end with
  // the return, so snapshot and operation are moved into the new coroutine, which owns them while
  // it runs.
  return serve_write(backend, std::move(snapshot), ExplorerOp(std::move(o)));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::Post o) {
  return serve_write(backend, std::move(snapshot), ExplorerOp(std::move(o)));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::Delete o) {
  return serve_write(backend, std::move(snapshot), ExplorerOp(std::move(o)));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::Mail o) {
  return serve_write(backend, std::move(snapshot), ExplorerOp(std::move(o)));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::Rename o) {
  return serve_write(backend, std::move(snapshot), ExplorerOp(std::move(o)));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::Duplicate o) {
  return serve_write(backend, std::move(snapshot), ExplorerOp(std::move(o)));
}
rt::Task<void> serve(ExplorerBackend& backend, ExplorerSnapshot snapshot, op::WriteContent o) {
  return serve_write(backend, std::move(snapshot), ExplorerOp(std::move(o)));
}

}  // namespace

rt::Task<void> handle_request(ExplorerRequest request, ExplorerBackend& backend) {
  ExplorerSnapshot snapshot = std::move(request.snapshot);
  // Requests queued before a username change still carry the old name; it is corrected on the way
  // in, as publish_snapshot does on the way out.
  if (backend.remembered_profile && backend.remembered_profile->same_connection(snapshot.profile)) {
    snapshot.profile.username = backend.remembered_profile->username;
  }
  // The task is built before it is awaited: g++ 12 destroys a temporary of a co_await
  // operand twice.
  auto serving = std::visit(
      [&backend, &snapshot](auto& o) { return serve(backend, std::move(snapshot), std::move(o)); }, request.op);
  co_await std::move(serving);
}

}  // namespace kavro::apps::explorer::worker::backend
