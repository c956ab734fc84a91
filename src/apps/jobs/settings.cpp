// A job's settings: small text files inside the job's resource, loaded all at once for
// the job dialog, written one after the other when a job is created or changed.
#include <array>
#include <tuple>

#include <fmt/format.h>

#include "apps/jobs/backend.hpp"
#include "services/service.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::apps::jobs::backend {
namespace runtime = platform::runtime;
using platform::http::Request;

namespace {

// These four are the only characters JSON itself counts as whitespace, and settings_text uses the
// test to look past padding around a quoted value.
bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

using Written = std::expected<void, std::string>;

// Shared tail of the writing calls below. A request that got no response yields the unsent prefix
// plus the transport error's text; a response with a status that ok_status rejects is turned into
// a message by check_response with the refused prefix. The strings are taken by value so the
// coroutine frame owns them across the await.
runtime::Task<Written> send_step(const HttpClient& client, Request request, std::string unsent, std::string refused) {
  auto response = co_await send_whole(client, std::move(request));
  if (!response) co_return std::unexpected(fmt::format("{}: {}", unsent, response.error().text));
  if (!services::ok_status(response->status)) co_return std::unexpected(services::check_response(refused, *response));
  co_return Written{};
}

}  // namespace

// Accepts a setting stored either as plain text or as one JSON string. Trailing line ends always
// go, but other whitespace is dropped only for the JSON test: a body of two spaces, abc, a space
// and a newline comes back as two spaces, abc and a space.
std::string settings_text(std::string_view body) {
  while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);
  std::string_view inner = body;
  while (!inner.empty() && json_space(inner.front())) inner.remove_prefix(1);
  while (!inner.empty() && json_space(inner.back())) inner.remove_suffix(1);
  // The size check keeps a lone quote, which is both front and back, from passing as a quoted
  // string.
  if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"') {
    auto decoded = platform::json::parse(inner);
    // Text that merely starts and ends with quotes, such as "a" or "b", does not parse as one JSON
    // string and falls through to be returned as it stands, quotes included.
    if (decoded && decoded->is_string()) return decoded->get<std::string>();
  }
  return std::string(body);
}

// Decides which config files matter to a job type; update_job relies on it both to clear and to
// write. A pdf job uses extract and render, a data job extract alone. Paths that don't depend on
// the type, such as config/schedule, give false.
bool runtime_uses_file(std::string_view path, std::string_view job_type) {
  if (path == "config/chains") return job_type == "chains";
  if (path == "config/extract") return job_type == "pdf" || job_type == "data";
  if (path == "config/render") return job_type == "pdf";
  return false;
}

// Every failure, whether a bad address, no response or a refused status, becomes nullopt, so the
// caller can't tell them apart. A file that exists but is empty gives an empty string instead.
runtime::Task<std::optional<std::string>> fetch_text(const HttpClient& client, const std::string& api_root,
                                                     std::string owner, std::string name, std::string path) {
  auto url = job_file_url(api_root, owner, name, path);
  if (!url) co_return std::nullopt;
  Request request = services::text_get(std::move(*url));
  auto response = co_await send_whole(client, std::move(request));
  if (!response || !services::ok_status(response->status)) co_return std::nullopt;
  co_return settings_text(platform::text::utf8_lossy(std::move(response->body)));
}

// Sends the text as given, even when it is empty; leaving out or deleting an empty setting is up
// to the caller.
runtime::Task<Written> write_text(const HttpClient& client, const std::string& api_root, std::string owner,
                                  std::string name, std::string path, std::string text) {
  const std::string label = fmt::format("@{}/{}", owner, name);
  auto url = job_file_url(api_root, owner, name, path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request = services::text_post(std::move(*url), std::move(text));
  const std::string context = fmt::format("Could not configure {} at {}", label, path);
  co_return co_await send_step(client, std::move(request), context, context);
}

runtime::Task<Written> clear_file(const HttpClient& client, const std::string& api_root, std::string owner,
                                  std::string name, std::string path) {
  auto url = job_file_url(api_root, owner, name, path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request;
  request.method = "DELETE";
  request.url = std::move(*url);
  request.headers.set("Accept", "application/json");
  const std::string context = fmt::format("Could not clear @{}/{} at {}", owner, name, path);
  co_return co_await send_step(client, std::move(request), context, context);
}

// Visibility lies in whether shared/public is there, not in its content: PUT adds it without
// setting a body, DELETE takes it away.
runtime::Task<Written> set_visibility(const HttpClient& client, const std::string& api_root, std::string owner,
                                      std::string name, bool is_public) {
  auto url = job_file_url(api_root, owner, name, "shared/public");
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request;
  request.method = is_public ? "PUT" : "DELETE";
  request.url = std::move(*url);
  request.headers.set("Accept", "application/json");
  const std::string context = fmt::format("Could not update visibility for @{}/{}", owner, name);
  co_return co_await send_step(client, std::move(request), context, context);
}

runtime::Task<JobConfig> load_config(const HttpClient& client, const std::string& api_root, std::string owner,
                                     std::string name) {
  using namespace boost::asio::experimental::awaitable_operators;
  // A plain lambda, not a coroutine: each call passes copies of owner and name into fetch_text's
  // own frame, so the nine running fetches share no strings that one of them could move from.
  auto fetch = [&](const char* path) { return fetch_text(client, api_root, owner, name, path); };
  // All nine at once; the load answers when the last has.
  auto [display_name, summary, description, job_type, chains, extract, render, schedule, enabled] =
      co_await (fetch("name") && fetch("summary") && fetch("description") && fetch("config/type") &&
                fetch("config/chains") && fetch("config/extract") && fetch("config/render") &&
                fetch("config/schedule") && fetch("config/enabled"));
  // The nine results share one type and are matched purely by position, so the fetches, the
  // bindings and this list must keep the same order; the compiler won't notice a swap. A setting
  // that could not be read stays nullopt and does not stop the others.
  co_return JobConfig{std::move(display_name), std::move(summary), std::move(description), std::move(job_type),
                      std::move(chains),       std::move(extract), std::move(render),      std::move(schedule),
                      std::move(enabled)};
}

// Returns nullopt on success and a message for the user on failure. The order is probe, create,
// write settings; a failure while writing settings deletes the new job again.
runtime::Task<std::optional<std::string>> create_job(const HttpClient& client, const std::string& api_root,
                                                     JobDefinition d) {
  const std::string key = d.owner + "/" + d.name;
  auto url = job_url(api_root, d.owner, d.name);
  if (!url) co_return std::move(url.error());
  {
    // A job that is there already is never created over: a later failed step would
    // otherwise roll back by deleting it, with everything it held.
    Request probe;
    // Copied, not moved: the same address serves the PUT below and the rollback's DELETE.
    probe.url = *url;
    probe.headers.set("Accept", "application/json");
    auto there = co_await send_whole(client, std::move(probe));
    if (there && services::ok_status(there->status)) co_return fmt::format("Could not create @{}: a job of that name already exists", key);
  }
  {
    Request request;
    request.method = "PUT";
    request.url = *url;
    request.headers.set("Accept", "application/json");
    auto made = co_await send_step(client, std::move(request), fmt::format("Could not create @{}", key),
                                   fmt::format("Could not create @{}", key));
    // Leaves before any setting is written, so the rollback is reached only once the PUT has
    // succeeded.
    if (!made) co_return std::move(made.error());
  }
  // The settings, in order; the first failure ends the steps.
  auto steps = [&]() -> runtime::Task<Written> {
    const std::array<std::pair<const char*, const std::string*>, 3> texts{
        {{"name", &d.display_name}, {"summary", &d.summary}, {"description", &d.description}}};
    for (const auto& [path, text] : texts) {
      // A new job has no such file yet, so an empty value is simply left out.
      if (text->empty()) continue;
      auto done = co_await write_text(client, api_root, d.owner, d.name, path, *text);
      if (!done) co_return done;
    }
    // A chains job is created without a config/type file; any other type is written out.
    if (d.job_type != "chains") {
      auto done = co_await write_text(client, api_root, d.owner, d.name, "config/type", d.job_type);
      if (!done) co_return done;
    }
    // Only emptiness counts here. Unlike update_job, this does not ask runtime_uses_file, so a pdf
    // job given chains text gets that file too.
    const std::array<std::pair<const char*, const std::string*>, 4> files{{{"config/chains", &d.chains},
                                                                           {"config/extract", &d.extract},
                                                                           {"config/render", &d.render},
                                                                           {"config/schedule", &d.schedule}}};
    for (const auto& [path, text] : files) {
      if (text->empty()) continue;
      auto done = co_await write_text(client, api_root, d.owner, d.name, path, *text);
      if (!done) co_return done;
    }
    // Written only to switch the job off; an enabled job is created without this file.
    if (!d.enabled) {
      auto done = co_await write_text(client, api_root, d.owner, d.name, "config/enabled", "false");
      if (!done) co_return done;
    }
    // Comes last, so the job is made public only after its other settings are in place.
    if (d.is_public) {
      auto done = co_await set_visibility(client, api_root, d.owner, d.name, true);
      if (!done) co_return done;
    }
    co_return Written{};
  };
  // The closure is a named local because the coroutine reads its captures through it until it
  // finishes.
  auto written = co_await steps();
  if (written) co_return std::nullopt;
  // The partial job goes as a whole.
  Request request;
  request.method = "DELETE";
  request.url = *url;
  request.headers.set("Accept", "application/json");
  auto removed = co_await send_step(client, std::move(request), fmt::format("Could not delete @{}/{}", d.owner, d.name),
                                    fmt::format("Could not delete @{}/{}", d.owner, d.name));
  // Both endings keep the error of the step that failed first, since that is the cause; the second
  // adds why the partial job could not be deleted.
  if (removed) co_return fmt::format("{}; the partial job was removed", written.error());
  co_return fmt::format("{}; rollback also failed: {}", written.error(), removed.error());
}

// Sends only what differs between before and after, one request at a time, stopping at the first
// failure. Nothing is rolled back; the message says how many requests had gone through. The target
// is taken from after alone, so this does not rename or move a job.
runtime::Task<std::optional<std::string>> update_job(const HttpClient& client, const std::string& api_root,
                                                     JobDefinition before, JobDefinition after) {
  std::size_t applied = 0;
  const std::string& owner = after.owner;
  const std::string& name = after.name;
  auto steps = [&]() -> runtime::Task<Written> {
    // Passes the result through and counts it only on success, so the failing step is not included
    // in applied.
    auto count = [&](Written done) {
      if (done) ++applied;
      return done;
    };
    const std::array<std::tuple<const char*, const std::string*, const std::string*>, 3> texts{
        {{"name", &before.display_name, &after.display_name},
         {"summary", &before.summary, &after.summary},
         {"description", &before.description, &after.description}}};
    for (const auto& [path, old_text, new_text] : texts) {
      // A text changed to empty is still written, as an empty text, so that it replaces the old
      // one.
      if (*old_text == *new_text) continue;
      auto done = count(co_await write_text(client, api_root, owner, name, path, *new_text));
      if (!done) co_return done;
    }
    const bool type_changed = before.job_type != after.job_type;
    const std::array<std::tuple<const char*, const std::string*, const std::string*>, 3> files{
        {{"config/chains", &before.chains, &after.chains},
         {"config/extract", &before.extract, &after.extract},
         {"config/render", &before.render, &after.render}}};
    if (type_changed) {
      for (const auto& [path, old_text, new_text] : files) {
        // Clears what the old type used and the new one doesn't. From pdf to data, render is
        // deleted while extract stays, as both use it. An empty old text is taken to mean there is
        // nothing to delete.
        if (runtime_uses_file(path, before.job_type) && !runtime_uses_file(path, after.job_type) && !old_text->empty()) {
          auto done = count(co_await clear_file(client, api_root, owner, name, path));
          if (!done) co_return done;
        }
      }
      auto done = count(co_await write_text(client, api_root, owner, name, "config/type", after.job_type));
      if (!done) co_return done;
    }
    for (const auto& [path, old_text, new_text] : files) {
      // Edits to a file the new type doesn't use are not sent. After a type change the files in
      // use are written even when the text is the same: from data to pdf, extract and render are
      // both sent.
      if (!runtime_uses_file(path, after.job_type) || (*old_text == *new_text && !type_changed)) continue;
      auto done = count(co_await write_text(client, api_root, owner, name, path, *new_text));
      if (!done) co_return done;
    }
    if (before.schedule != after.schedule) {
      Written done;
      // An emptied schedule is deleted, not written as empty text as the files above are.
      if (after.schedule.empty()) {
        done = count(co_await clear_file(client, api_root, owner, name, "config/schedule"));
      } else {
        done = count(co_await write_text(client, api_root, owner, name, "config/schedule", after.schedule));
      }
      if (!done) co_return done;
    }
    if (before.enabled != after.enabled) {
      // Both values are spelled out here, since switching a job back on has to replace a stored
      // "false".
      auto done = count(
          co_await write_text(client, api_root, owner, name, "config/enabled", after.enabled ? "true" : "false"));
      if (!done) co_return done;
    }
    if (before.is_public != after.is_public) {
      auto done = count(co_await set_visibility(client, api_root, owner, name, after.is_public));
      if (!done) co_return done;
    }
    co_return Written{};
  };
  auto written = co_await steps();
  if (written) co_return std::nullopt;
  // With nothing applied the job is as it was before, so the plain error is enough.
  if (applied == 0) co_return std::move(written.error());
  // With one step done the message ends in "1 earlier change was already applied", with three in
  // "3 earlier changes were already applied". The number counts requests, not edited fields: going
  // from pdf to chains can take two clears and a type write before the chains text.
  co_return fmt::format("{}; {} earlier change{} already applied", written.error(), applied,
                        applied == 1 ? " was" : "s were");
}

}  // namespace kavro::apps::jobs::backend
