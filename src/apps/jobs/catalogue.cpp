// The job catalogue and the job dialog's repository options, both read page by page from
// the service's GraphQL endpoint.
#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "apps/jobs/backend.hpp"
#include "services/service.hpp"
#include "view_contract/graphql.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::jobs::backend {
namespace runtime = platform::runtime;
using platform::json::Value;

const std::string_view kFullCatalogQuery =
    "\nquery AccessibleJobs($limit: Int, $offset: Int) {\n"
    "  jobs(limit: $limit, offset: $offset) {\n"
    "    id\n    shortname\n    name\n    description\n    summary\n    type\n    url\n    created\n    updated\n"
    "    public\n"
    "    shared { id name type }\n"
    "    tags { id name }\n"
    "    social { views }\n"
    "    topics { num_comments num_likes num_dislikes }\n"
    "    author { username }\n"
    "    run_stats { total success failed canceled running }\n"
    "    last_run_status\n    last_run_time\n    last_run_duration\n    job_steps\n    current_step\n"
    "    schedule\n    triggers\n    enabled\n    enabled_updated\n"
    "  }\n}\n";

const std::string_view kReducedCatalogQuery =
    "\nquery AccessibleJobs($limit: Int, $offset: Int) {\n"
    "  jobs(limit: $limit, offset: $offset) {\n"
    "    id\n    shortname\n    name\n    description\n    summary\n    type\n    url\n    created\n    updated\n"
    "    public\n"
    "    shared { id name type }\n"
    "    tags { id name }\n"
    "    social { views }\n"
    "    topics { num_comments num_likes num_dislikes }\n"
    "    author { username }\n"
    "    run_stats { total success failed running }\n"
    "    last_run_status\n    last_run_time\n    last_run_duration\n    job_steps\n    current_step\n"
    "    schedule\n    triggers\n    enabled\n    enabled_updated\n"
    "  }\n}\n";

const std::string_view kRepoOptionsQuery =
    "\nquery AccessibleJobRepos($limit: Int, $offset: Int) {\n"
    "  repos(limit: $limit, offset: $offset) {\n"
    "    id\n    name\n    type\n    author { username }\n"
    "  }\n}\n";

namespace {

view_contract::GraphqlTexts strict_texts(std::string label) {
  view_contract::GraphqlTexts texts = view_contract::labelled_texts(label);
  // A body that broke off after the answer began is an unreadable answer.
  texts.cut_body_invalid = true;
  return texts;
}

}  // namespace

runtime::Task<std::expected<domain::jobs::records::GqlData, std::string>> graphql_request(const HttpClient& client,
                                                                            std::string endpoint,
                                                                            std::string_view query, Value variables,
                                                                            std::string label) {
  auto data = co_await view_contract::graphql_request_strict(client, std::move(endpoint), query, std::move(variables),
                                                             strict_texts(std::move(label)), &domain::jobs::records::read_envelope);
  if (!data) co_return std::unexpected(std::move(data.error().text));
  co_return std::move(*data);
}

namespace {

Value page_variables(std::size_t offset) {
  Value variables = Value::object();
  variables["limit"] = kCatalogPageSize;
  variables["offset"] = offset;
  return variables;
}

// The service does not know the run statistics' "canceled": the reduced query will do.
bool asks_for_reduced_query(std::string_view failure) {
  const std::string lower = platform::text::to_ascii_lower(failure);
  return lower.find("cannot query field") != std::string::npos && lower.find("canceled") != std::string::npos &&
         lower.find("jobrunstats") != std::string::npos;
}

}  // namespace

namespace {

// The rows read so far, each job once: a job met again (a service whose pages shift, or
// one that ignores the offset) takes the place of the row it had, as the later reading.
struct CatalogRows {
  std::vector<JobRow> rows;
  std::unordered_map<std::string, std::size_t> at;  // "{owner}/{id}" -> its row
};

// What one load keeps from page to page, so that the pages after the first take little
// new room: the answer's text and the job record each job of it is read into.
struct CatalogPageRoom {
  std::string body;
  domain::jobs::records::GqlJob job;
};

void add_catalog_row(std::vector<JobRow>& rows, const domain::jobs::records::GqlJob& job) {
  if (!domain::jobs::records::fill_job_row(job, rows.emplace_back())) rows.pop_back();
}

// The rows a page appended from `first` on, each kept under its key: a job already kept
// (from an earlier page, or earlier on this one) has its row replaced, and the rows after
// it close up. Rows move only then: a catalogue without repeats is kept where it was read.
void keep_page_rows(CatalogRows& kept, std::size_t first) {
  std::vector<JobRow>& rows = kept.rows;
  std::size_t end = first;
  for (std::size_t i = first; i < rows.size(); ++i) {
    const auto [at, fresh] = kept.at.try_emplace(domain::jobs::records::row_key(rows[i]), end);
    if (!fresh) {
      rows[at->second] = std::move(rows[i]);
      continue;
    }
    if (end != i) rows[end] = std::move(rows[i]);
    ++end;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(end), rows.end());
}

// One page's rows into `rows`: the number of jobs the page held, or the failure's text
// (and no row of the page). An ordinary page is read straight from its text into the rows;
// anything else the strict way, which says what is wrong with it.
runtime::Task<std::expected<std::size_t, std::string>> load_catalog_page(const HttpClient& client,
                                                                         const std::string& endpoint,
                                                                         std::string_view query, std::size_t offset,
                                                                         CatalogPageRoom& room, CatalogRows& rows) {
  const view_contract::GraphqlTexts texts = strict_texts("Job catalog");
  auto posted = co_await view_contract::graphql_post_into(client, endpoint, query, page_variables(offset), texts,
                                                          room.body);
  if (!posted) co_return std::unexpected(std::move(posted.error().text));
  std::vector<JobRow>& list = rows.rows;
  const std::size_t first = list.size();
  auto jobs = domain::jobs::records::read_catalogue_page(room.body, room.job,
                                           [&list](const domain::jobs::records::GqlJob& job) { add_catalog_row(list, job); });
  if (!jobs) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(first), list.end());
    auto data = view_contract::read_strict_answer(room.body, texts, &domain::jobs::records::read_envelope);
    if (!data) co_return std::unexpected(std::move(data.error().text));
    for (const auto& job : data->jobs) add_catalog_row(list, job);
    jobs = data->jobs.size();
  }
  keep_page_rows(rows, first);
  co_return *jobs;
}

}  // namespace

runtime::Task<void> load_catalog(const HttpClient& client, const std::string& api_root, bool& reduced_query,
                                 const EventSender& events, const WakeHandle& wake) {
  auto endpoint = services::graphql_endpoint(api_root);
  if (!endpoint) {
    send_event(events, wake, event::CatalogFailed{std::move(endpoint.error())});
    co_return;
  }
  CatalogRows rows;
  CatalogPageRoom room;
  std::size_t offset = 0;
  for (;;) {
    const std::string_view query = reduced_query ? kReducedCatalogQuery : kFullCatalogQuery;
    const std::size_t keys_before = rows.rows.size();
    auto jobs = co_await load_catalog_page(client, *endpoint, query, offset, room, rows);
    if (!jobs) {
      if (!reduced_query && asks_for_reduced_query(jobs.error())) {
        reduced_query = true;
        continue;
      }
      send_event(events, wake, event::CatalogFailed{std::move(jobs.error())});
      co_return;
    }
    // A service that ignores the offset ends the load at the first page that brings no
    // new job.
    if (*jobs < kCatalogPageSize || rows.rows.size() == keys_before) break;
    // A full first page: room for as many rows as the load may read, taken once rather
    // than doubled (and every row moved) again and again. Rooms not reached are never
    // touched.
    if (offset == 0) {
      rows.rows.reserve(kCatalogOffsetLimit);
      rows.at.reserve(kCatalogOffsetLimit);
    }
    offset += *jobs;
    if (offset >= kCatalogOffsetLimit) break;
  }
  send_event(events, wake, event::CatalogLoaded{std::move(rows.rows)});
}

runtime::Task<void> load_repo_options(const HttpClient& client, const std::string& api_root, const std::string& user,
                                      const EventSender& events, const WakeHandle& wake) {
  auto endpoint = services::graphql_endpoint(api_root);
  if (!endpoint) {
    send_event(events, wake, event::RepoOptionsFailed{user, std::move(endpoint.error())});
    co_return;
  }
  std::vector<RepoOption> options;
  std::size_t offset = 0;
  for (;;) {
    auto page = co_await graphql_request(client, *endpoint, kRepoOptionsQuery, page_variables(offset),
                                         "Job repository options");
    if (!page) {
      send_event(events, wake, event::RepoOptionsFailed{user, std::move(page.error())});
      co_return;
    }
    for (const auto& repo : page->repos) {
      const std::string id(platform::text::trim(repo.id));
      const std::string owner(platform::text::trim(repo.author.username));
      if (id.empty() || owner.empty()) continue;
      std::string shown = repo.name ? std::string(platform::text::trim(*repo.name)) : std::string();
      if (shown.empty()) shown = id;
      const std::string type = repo.type.value_or("repo");
      RepoOption option;
      option.reference = owner == user ? id : fmt::format("@{}/{}", owner, id);
      option.display = fmt::format("@{}/{} \u00b7 {} \u00b7 {}", owner, id, shown, type);
      options.push_back(std::move(option));
    }
    if (page->repos.size() < kCatalogPageSize) break;
    offset += page->repos.size();
    if (offset >= kCatalogOffsetLimit) break;
  }
  std::stable_sort(options.begin(), options.end(),
                   [](const RepoOption& a, const RepoOption& b) { return a.display < b.display; });
  options.erase(std::unique(options.begin(), options.end(),
                            [](const RepoOption& a, const RepoOption& b) { return a.reference == b.reference; }),
                options.end());
  send_event(events, wake, event::RepoOptionsLoaded{user, std::move(options)});
}

}  // namespace kavro::apps::jobs::backend
