// The listing command end to end below the executor: options and a fake service in,
// requests, standard output and standard error out. The fake answers from the same
// fixture catalogues as the service double; tables are compared with golden files
// (KAVRO_UPDATE_GOLDEN=1 rewrites them).
#include "cli/listing.hpp"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "cli/listing/reference_listing.hpp"
#include "platform/json/parse.hpp"
#include "platform/runtime/async.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_signal.hpp"
#include "support/source_dir.hpp"
#include "support/temp_dir.hpp"

namespace kavro::cli::listing {
namespace {

namespace fs = std::filesystem;
namespace rc = services::resource_catalog;
using services::client::ApiFailure;
using Instant = common::time_format::Instant;

fs::path source_dir() { return kavro::test::source_dir(); }

// Reads in binary so that golden files compare byte for byte. A file that cannot be opened gives
// an empty string, so callers that care test for existence first.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The one current time of these tests: the listing is given it as now, and the fixtures' relative
// times are counted from it. Ages such as "2 hours ago" in the golden files therefore never
// change.
constexpr const char* kNow = "2025-06-15T12:00:00Z";

// The text must be a valid timestamp, because the parsed value is used without a test.
Instant at(std::string_view text) {
  auto t = common::time_format::parse_api_timestamp(text);
  return Instant{t->seconds} + t->fraction;
}

// "now-2h" and the like, as the double writes them.
Json resolve_times(Json entry) {
  // Entries that are no objects pass through as they are, since the malformed lists are sent
  // through here too.
  if (!entry.is_object()) return entry;
  // The whole text must be "now", a sign, digits and one unit letter. The expression is static
  // because it would otherwise be compiled again for each entry.
  static const std::regex relative(R"(^now([+-]\d+)([smhdw])$)");
  for (const char* key : {"created", "updated", "last_run_time"}) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) continue;
    std::smatch m;
    const std::string text = it->get<std::string>();
    // Other texts stay as written. A fixture can so give a real timestamp, or an unreadable time
    // such as "yesterday".
    if (!std::regex_match(text, m, relative)) continue;
    const char u = m[2].str()[0];
    // Seconds per unit, w being a week. "now-2h" becomes -2 * 3600 = -7200 seconds and so
    // 2025-06-15T10:00:00Z.
    const long long unit = u == 's' ? 1 : u == 'm' ? 60 : u == 'h' ? 3600 : u == 'd' ? 86400 : 604800;
    // The time is cut to whole seconds before formatting, because %S would print the fraction of a
    // finer time as well.
    const auto when = std::chrono::floor<std::chrono::seconds>(at(kNow)) + std::chrono::seconds(std::stoll(m[1]) * unit);
    *it = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", when);
  }
  return entry;
}

// An answer's text parsed as the program's client parses it: the entries of its list handed
// to `items`, when given, as they are read, and counted in `handed_over`.
std::expected<std::optional<Json>, ApiFailure> parse_answer(const std::string& text, platform::json::ItemHook* items,
                                                            std::size_t& handed_over) {
  platform::json::ParseOptions parse_options;
  // Declared outside the branch because the parse options keep a pointer to it, which must still
  // be valid when parse runs below.
  platform::json::ItemHook counted;
  if (items) {
    counted = *items;
    // Only the take step is replaced; the rest of the caller's hook was copied above. The original
    // take is captured by value and may be empty, hence the test before the call.
    counted.take = [&handed_over, take = items->take](Json& item) {
      ++handed_over;
      if (take) take(item);
    };
    parse_options.items = &counted;
  }
  auto parsed = platform::json::parse(text, parse_options);
  // The text itself travels in the failure as its body, with status 0 because no HTTP answer is
  // involved.
  if (!parsed) return std::unexpected(ApiFailure{"unparsable answer", text, 0});
  return std::optional<Json>(std::move((*parsed)["data"]));
}

struct Request {
  std::string query;
  std::optional<Json> variables;
};

// Plays the service's listing queries over the fixture catalogues.
struct FakeService {
  std::string username = "demo";
  bool knows_timezone = true;
  // Fails the page that starts at exactly this offset. Own listings answer before this is looked
  // at, so it affects author and all listings.
  std::optional<std::uint64_t> fail_at_offset;
  std::optional<ApiFailure> failure;  // every request fails with this
  std::optional<std::uint64_t> generate;  // that many synthetic entries instead of the fixtures
  bool debug = false;
  std::optional<Json> raw_items;  // the own listing's items exactly as given
  // Wins over raw_items when both are set, and may be something that is no array.
  std::optional<Json> raw_list;   // the own listing's list member exactly as given
  std::vector<Request> requests;
  std::size_t handed_over = 0;  // entries the listing took as their answer was parsed

  // Filled on first use, or beforehand by a test that wants its own entries. The transparent
  // comparison lets it be searched with a string_view.
  std::map<std::string, std::vector<Json>, std::less<>> catalogues;

  // The first call for a plural decides its entries, so generate must be set before then. The
  // returned reference stays valid while other catalogues are added, because a map does not move
  // its elements.
  const std::vector<Json>& catalogue(std::string_view plural) {
    if (auto it = catalogues.find(plural); it != catalogues.end()) return it->second;
    std::vector<Json> out;
    if (generate) {
      for (std::uint64_t i = 0; i < *generate; ++i) {
        // Numbers are padded to five digits and owners alternate: g00000 belongs to demo, g00001
        // to ada. The ids are all different, so de-duplication removes none of them.
        out.push_back(Json{{"id", fmt::format("g{:05}", i)}, {"author", {{"username", i % 2 ? "ada" : "demo"}}}});
      }
    } else {
      const auto path = source_dir() / "tests/service/fixtures/listing" / (std::string(plural) + ".json");
      for (auto& entry : Json::parse(read_file(path))) out.push_back(resolve_times(std::move(entry)));
    }
    return catalogues.emplace(std::string(plural), std::move(out)).first->second;
  }

  // The name must match exactly, case included. The shape is tested step by step first, so a
  // malformed entry simply belongs to no one instead of throwing.
  static bool by(const Json& entry, std::string_view user) {
    if (!entry.is_object() || !entry.contains("author") || !entry["author"].is_object()) return false;
    const auto& a = entry["author"];
    return a.contains("username") && a["username"].is_string() && a["username"].get<std::string>() == user;
  }

  std::expected<std::optional<Json>, ApiFailure> answer(std::string_view query, const std::optional<Json>& variables) {
    // Recorded before anything can fail, so the tests' request counts include refused queries.
    requests.push_back({std::string(query), variables});
    if (failure) return std::unexpected(*failure);
    // Imitates a service that does not know the field: a query that mentions timezone anywhere is
    // refused, with the field named in the error body. The same query without it is answered.
    if (!knows_timezone && query.find("timezone") != std::string_view::npos) {
      const std::string body = R"({"errors":[{"message":"Cannot query field \"timezone\" on type \"User\"."}]})";
      return std::unexpected(ApiFailure{"Exception: GraphQL error: [{'message': 'Cannot query field'}]", body, 0});
    }
    // An empty optional means that there is no data at all, which is different from an answer with
    // an empty list.
    if (debug) return std::optional<Json>();
    std::string plural;
    // The listed kind is found by its plural followed by " {" or "(", the two ways a query opens a
    // list. The search stops at the first match in the order of the kinds table, so a query that
    // asks for repositories and their images yields one main kind.
    for (const auto& kind : rc::kResourceKinds) {
      if (query.find(fmt::format("{} {{", kind.plural)) != std::string_view::npos ||
          query.find(fmt::format("{}(", kind.plural)) != std::string_view::npos) {
        plural = std::string(kind.plural);
        break;
      }
    }
    Json me = {{"username", username}};
    if (knows_timezone) me["timezone"] = "UTC";
    // Gives copies, so a caller may move entries out of the result. Without an author it gives the
    // whole catalogue.
    auto list = [&](std::string_view name, std::optional<std::string> author) {
      std::vector<Json> out;
      for (const auto& entry : catalogue(name)) {
        if (!author || by(entry, *author)) out.push_back(entry);
      }
      return out;
    };
    // True when images are asked for beside another kind; for a listing of images themselves they
    // are already the main list.
    const bool images = plural != "images" && query.find("images") != std::string_view::npos;
    Json data = Json::object();
    // An own listing gets its complete list inside "me", without paging.
    if (query.starts_with("query Me")) {
      if (raw_list) {
        me[plural] = *raw_list;
      } else if (raw_items) {
        me[plural] = Json::array();
        // Relative times are resolved here too, so a raw entry may say "now-1h".
        for (const auto& item : *raw_items) me[plural].push_back(resolve_times(item));
      } else {
        me[plural] = Json(list(plural, username));
      }
      if (images) me["images"] = Json(list("images", username));
      data["me"] = me;
      return data;
    }
    data["me"] = me;
    std::optional<std::string> author;
    if (variables && variables->contains("author")) author = (*variables)["author"].get<std::string>();
    // Missing paging variables mean the start of the catalogue and a limit far above any catalogue
    // used here. An author query without a limit therefore gets all of that author's entries at
    // once.
    const std::uint64_t offset = variables && variables->contains("offset") ? (*variables)["offset"].get<std::uint64_t>() : 0;
    const std::uint64_t limit =
        variables && variables->contains("limit") ? (*variables)["limit"].get<std::uint64_t>() : 1'000'000;
    if (fail_at_offset && offset == *fail_at_offset) {
      return std::unexpected(ApiFailure{"Exception: GraphQL error: [{'message': 'page unavailable'}]", std::nullopt, 0});
    }
    // With offset 200 and limit 200 over 250 entries this gives the 50 entries 200 to 249. An
    // offset at or past the end gives an empty array, not a failure.
    auto slice = [&](std::string_view name) {
      Json out = Json::array();
      if (author) {
        // The author is applied before the offset, so pages count that author's entries and not
        // the catalogue's. This list is a private copy and can be moved from; the branch below
        // must copy, since the catalogue is used again.
        auto all = list(name, author);
        for (std::uint64_t i = offset; i < all.size() && i < offset + limit; ++i) out.push_back(std::move(all[i]));
      } else {
        const auto& all = catalogue(name);
        for (std::uint64_t i = offset; i < all.size() && i < offset + limit; ++i) out.push_back(all[i]);
      }
      return out;
    };
    data[plural] = slice(plural);
    if (images) data["images"] = slice("images");
    return data;
  }

  // The sender refers to this object, which must outlive it and any request still running.
  QuerySender sender() {
    return [this](std::string_view query, std::optional<Json> variables) -> services::client::ApiTask<std::optional<Json>> {
      co_return answer(query, variables);
    };
  }

  // As the program's client answers: the answer's text parsed with the listing's item hook,
  // which takes the list's entries as they are read.
  ItemQuerySender item_sender() {
    return [this](std::string_view query, std::optional<Json> variables,
                  platform::json::ItemHook* items) -> services::client::ApiTask<std::optional<Json>> {
      auto data = answer(query, variables);
      // A failure or an absence of data has no text to parse and is passed on as it is.
      if (!data || !*data) co_return data;
      // The data is written out and parsed again under "data", so the hook meets the entries
      // during a real parse instead of being handed finished values.
      co_return parse_answer(Json{{"data", std::move(**data)}}.dump(), items, handed_over);
    };
  }
};

struct Outcome {
  std::expected<void, std::string> result;
  std::string out;
  std::string err;
};

// The file is unlinked at once, so it lives just as long as the descriptor and leaves nothing
// behind even if a test stops early. The name has to be a writable array because mkstemp fills in
// the X characters in place.
int temp_fd() {
  char name[] = "/tmp/kavro-listing-XXXXXX";
  const int fd = ::mkstemp(name);
  ::unlink(name);
  return fd;
}

// Rewinds first, since writing left the position at the end of the file. It also closes the
// descriptor, so a descriptor can be drained once.
std::string drain(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Fixed time, width and palette.
ListingEnvironment test_environment(int out, int err, bool colours) {
  ListingEnvironment env;
  env.out_fd = out;
  env.err_fd = err;
  env.now = at(kNow);
  env.width = 120;
  env.palette = colours ? output::kColourPalette : output::kPlainPalette;
  return env;
}

// `hooked`: the service's answers are parsed as the program's client parses them, handing
// the list's entries over as they are read.
Outcome run_listing(services::resource_catalog::Kind kind, const argv::RawCliArgs& options, FakeService& service, bool colours = false,
                    std::optional<int> out_fd = std::nullopt, bool hooked = false) {
  const int out = out_fd.value_or(temp_fd());
  const int err = temp_fd();
  const ListingEnvironment env = test_environment(out, err, colours);
  services::config::Profile profile;
  auto runtime = platform::runtime::Runtime::current_thread();
  const QuerySender send = service.sender();
  const ItemQuerySender send_items = service.item_sender();
  auto result = hooked ? platform::runtime::block_on(runtime, run_with_items(kind, options, profile, send_items, env))
                       : platform::runtime::block_on(runtime, run_with(kind, options, profile, send, env));
  // Output is read after the listing has finished. A descriptor passed in by the caller remains
  // the caller's: it is neither read nor closed, and out stays empty.
  Outcome outcome{std::move(result), out_fd ? std::string() : drain(out), drain(err)};
  return outcome;
}

void expect_golden(const std::string& name, const std::string& actual) {
  const auto path = source_dir() / "tests/unit/cli/listing/golden" / (name + ".txt");
  // In update mode the file is written and nothing is compared, so such a run says nothing about
  // correctness.
  if (const char* update = std::getenv("KAVRO_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  // A failed ASSERT leaves this helper alone; the calling test goes on, and so do its loops over
  // further kinds.
  ASSERT_TRUE(fs::exists(path)) << path << " is missing; run with KAVRO_UPDATE_GOLDEN=1";
  EXPECT_EQ(actual, read_file(path)) << "golden " << name;
}

class Listing : public ::testing::Test {
 protected:
  // Pins the process to UTC, so the output does not depend on the machine's time zone.
  void SetUp() override { env_.set("TZ", "UTC"); }
  kavro::testing::ScopedEnv env_;
  // A write to a pipe without a reader raises SIGPIPE, which would end the test process. Ignored,
  // it comes back as a write error that the listing can handle, as OutputFailures needs.
  const kavro::testing::ScopedSignal ignore_pipe_{SIGPIPE, SIG_IGN};
  FakeService service;
  argv::RawCliArgs options;
};

TEST_F(Listing, GoldenTablesOfEveryKind) {
  for (const auto& kind : rc::kResourceKinds) {
    // A new fake for each kind keeps the request log at one entry, so requests[0] is this kind's
    // query.
    FakeService fresh;
    const auto outcome = run_listing(kind.kind, options, fresh);
    ASSERT_TRUE(outcome.result) << kind.plural << ": " << outcome.result.error();
    EXPECT_EQ(outcome.err, "");
    expect_golden(std::string("own-") + std::string(kind.plural), outcome.out);
    ASSERT_EQ(fresh.requests.size(), 1u);
    EXPECT_TRUE(fresh.requests[0].query.starts_with("query Me {"));
    EXPECT_FALSE(fresh.requests[0].variables);
  }
}

TEST_F(Listing, GoldenTablesWithColours) {
  for (services::resource_catalog::Kind kind : {rc::Kind::Plot, rc::Kind::Job, rc::Kind::Repo, rc::Kind::Computer}) {
    FakeService fresh;
    const auto outcome = run_listing(kind, options, fresh, true);
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    expect_golden(std::string("colour-own-") + std::string(rc::kind_row(kind).plural), outcome.out);
  }
}

TEST_F(Listing, AllListingsDeduplicateAndNameOwners) {
  options.all = true;
  options.for_user = argv::OptionalValue::of("ada");  // ignored by an all listing
  const auto plots = run_listing(rc::Kind::Plot, options, service);
  ASSERT_TRUE(plots.result) << plots.result.error();
  expect_golden("all-plots", plots.out);
  ASSERT_EQ(service.requests.size(), 1u);
  EXPECT_TRUE(service.requests[0].query.starts_with("query ListAllResources("));
  // An all listing reads pages of 200. The first page holds fewer entries than that, so no second
  // request follows.
  EXPECT_EQ(service.requests[0].variables->dump(), R"({"limit":200,"offset":0})");

  FakeService repos;
  options.list = true;
  const auto ids = run_listing(rc::Kind::Repo, options, repos);
  ASSERT_TRUE(ids.result) << ids.result.error();
  // An all listing writes the owner in front of each id, because ids from several owners are
  // mixed.
  EXPECT_EQ(ids.out, "@demo/webapp\n@demo/ml-pod\n@demo/builder\n@demo/misc\n@ada/ada-repo\n");
  EXPECT_NE(repos.requests[0].query.find("author { username }"), std::string::npos);
  EXPECT_EQ(repos.requests[0].query.find("images"), std::string::npos);  // identifier mode asks no images
}

// The all option has no effect on computers: the query is still the one for the signed-in user's
// own.
TEST_F(Listing, ComputersIgnoreAll) {
  options.all = true;
  const auto outcome = run_listing(rc::Kind::Computer, options, service);
  ASSERT_TRUE(outcome.result);
  EXPECT_TRUE(service.requests[0].query.starts_with("query Me {"));
}

TEST_F(Listing, AuthorListingIsOneRequestWithTheAuthorOnly) {
  options.for_user = argv::OptionalValue::of("ada");
  const auto outcome = run_listing(rc::Kind::Job, options, service);
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  ASSERT_EQ(service.requests.size(), 1u);
  EXPECT_TRUE(service.requests[0].query.starts_with("query List($author: String, $limit: Int, $offset: Int) {"));
  // No limit and no offset are sent although the query declares them, so the answer is the
  // author's complete list and one request is enough.
  EXPECT_EQ(service.requests[0].variables->dump(), R"({"author":"ada"})");
  EXPECT_NE(outcome.out.find("ada-job"), std::string::npos);
  EXPECT_EQ(outcome.out.find("nightly-etl"), std::string::npos);

  FakeService empty_user;
  options.for_user = argv::OptionalValue::of("");  // an empty -u counts as absent
  ASSERT_TRUE(run_listing(rc::Kind::Job, options, empty_user).result);
  EXPECT_TRUE(empty_user.requests[0].query.starts_with("query Me {"));
}

TEST_F(Listing, IdentifierModeAsksLittleAndPrintsOneIdALine) {
  options.list = true;
  const auto outcome = run_listing(rc::Kind::Job, options, service);
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(outcome.out, "nightly-etl\nadhoc\nfour-fields\nreport\n");
  ASSERT_EQ(service.requests.size(), 1u);
  // Compared in full because the point is what is left out: identifier mode asks for no time zone
  // and no status or schedule members.
  EXPECT_EQ(service.requests[0].query,
            "query Me {\n  me {\n    username\n    jobs {\n    id name type updated\n    tags { id }\n    }\n  }\n}");

  FakeService filtered;
  // A filter may read any column, so the query grows to the full set even though just ids are
  // printed.
  options.filters = {"type=python"};
  const auto with_filter = run_listing(rc::Kind::Job, options, filtered);
  ASSERT_TRUE(with_filter.result) << with_filter.result.error();
  EXPECT_EQ(with_filter.out, "nightly-etl\nadhoc\n");
  EXPECT_NE(filtered.requests[0].query.find("last_run_status"), std::string::npos);
  EXPECT_NE(filtered.requests[0].query.find("timezone"), std::string::npos);

  FakeService plots;
  options.filters.clear();
  const auto visual = run_listing(rc::Kind::Plot, options, plots);
  ASSERT_TRUE(visual.result);
  EXPECT_EQ(visual.out, "sales-q1\ntraffic\nold-chart\nbad-name\n");
}

TEST_F(Listing, DebugModePrintsNothingElse) {
  // The option without a value turns on debug mode, and the fake then answers with no data. The
  // listing must accept that as success and print nothing.
  options.gql = argv::OptionalValue::bare();
  options.list = true;
  service.debug = true;
  const auto outcome = run_listing(rc::Kind::Job, options, service);
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(outcome.out, "");
  ASSERT_EQ(service.requests.size(), 1u);
  EXPECT_NE(service.requests[0].query.find("last_run_status"), std::string::npos);  // not identifier mode
  FakeService all;
  all.debug = true;
  options.all = true;
  ASSERT_TRUE(run_listing(rc::Kind::Plot, options, all).result);
  // Without data there is no page length to go by, and paging must stop instead of asking on.
  EXPECT_EQ(all.requests.size(), 1u);  // later pages are not fetched
}

TEST_F(Listing, FilterFailureEndsTheListingWithItsText) {
  options.filters = {"nosuchcolumn=1"};
  // One visual and one other kind, whose filters work on different row types; both must fail with
  // a text and without partial output.
  for (services::resource_catalog::Kind kind : {rc::Kind::Plot, rc::Kind::Job}) {
    FakeService fresh;
    const auto outcome = run_listing(kind, options, fresh);
    ASSERT_FALSE(outcome.result);
    EXPECT_FALSE(outcome.result.error().empty());
    EXPECT_EQ(outcome.out, "");
  }
}

TEST_F(Listing, TimezoneRetry) {
  service.knows_timezone = false;
  const auto outcome = run_listing(rc::Kind::Job, options, service);
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  ASSERT_EQ(service.requests.size(), 2u);
  // The first query asks for the time zone and is refused; the second is sent without it and its
  // answer is listed as usual.
  EXPECT_NE(service.requests[0].query.find("    timezone\n"), std::string::npos);
  EXPECT_EQ(service.requests[1].query.find("timezone"), std::string::npos);
  EXPECT_NE(outcome.out.find("nightly-etl"), std::string::npos);

  // A second failure is final and reported unchanged.
  FakeService broken;
  broken.failure = ApiFailure{"Exception: GraphQL error: x",
                              R"({"errors":[{"message":"Unknown field `timezone`"}]})", 0};
  const auto failed = run_listing(rc::Kind::Job, options, broken);
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error(), "Exception: GraphQL error: x");
  // The error body names timezone, so one retry is made. It fails in the same way and no third
  // request follows.
  EXPECT_EQ(broken.requests.size(), 2u);

  // Other kinds never retry.
  FakeService spaces;
  spaces.failure = broken.failure;
  ASSERT_FALSE(run_listing(rc::Kind::Space, options, spaces).result);
  // The same failure, but this kind does not treat it as a reason to retry.
  EXPECT_EQ(spaces.requests.size(), 1u);
}

TEST_F(Listing, TimezoneRetryOfAnAllListing) {
  options.all = true;
  service.knows_timezone = false;
  // With 250 entries the second page holds 50 and ends the paging. The retry repeats offset 0, so
  // the refused request costs no entries, and the later page is asked for without another refusal.
  service.generate = 250;
  const auto outcome = run_listing(rc::Kind::Job, options, service);
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  ASSERT_EQ(service.requests.size(), 3u);  // the refused first page, then two pages
  EXPECT_EQ(service.requests[1].variables->dump(), R"({"limit":200,"offset":0})");
  EXPECT_EQ(service.requests[2].variables->dump(), R"({"limit":200,"offset":200})");
}

TEST_F(Listing, FailuresEndTheListingWithoutOutput) {
  // Status 404 is what puts "Resource not found: " before the message; failures with status 0 are
  // reported by their message alone.
  service.failure = ApiFailure{"no such thing", std::nullopt, 404};
  const auto missing = run_listing(rc::Kind::Plot, options, service);
  ASSERT_FALSE(missing.result);
  EXPECT_EQ(missing.result.error(), "Resource not found: no such thing");

  FakeService later;
  later.generate = 500;
  // Of 500 entries the pages at 0 and 200 arrive and the one at 400 fails. The 400 entries already
  // read are not printed, so a listing is complete or absent, never silently partial.
  later.fail_at_offset = 400;
  options.all = true;
  const auto failed = run_listing(rc::Kind::Plot, options, later);
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error(), "Exception: GraphQL error: [{'message': 'page unavailable'}]");
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(later.requests.size(), 3u);
}

TEST_F(Listing, ACutShortListingSaysSoOnStandardError) {
  options.all = true;
  options.list = true;
  // One hundred pages of 200 reach offset 20,000 with 400 entries still unread. The listing prints
  // the 20,000 it has and succeeds; the warning goes to standard error so that a pipe receives ids
  // alone.
  service.generate = 20'400;
  const auto outcome = run_listing(rc::Kind::Space, options, service);
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(service.requests.size(), 100u);
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 20'000);
  EXPECT_EQ(outcome.err,
            "Warning: the listing stopped at the service's paging limit (offset 20000); more spaces may exist than "
            "are shown.\n");

  FakeService exact;
  // The hundredth page starts at 19,800 and holds 199 entries. A short page proves that the end
  // was reached, so there is nothing to warn about.
  exact.generate = 19'999;
  const auto complete = run_listing(rc::Kind::Space, options, exact);
  ASSERT_TRUE(complete.result);
  EXPECT_EQ(complete.err, "");
}

TEST_F(Listing, AnswersWithoutTheListAreEmptyListings) {
  struct Empty : FakeService {};
  Empty service2;
  service2.username = "nobody";  // owns nothing
  const auto outcome = run_listing(rc::Kind::Space, options, service2);
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(outcome.out.find("lab"), std::string::npos);

  FakeService odd;
  // The answer's data is an array where an object is expected. That counts as an answer without
  // the list, not as a failure.
  const QuerySender not_an_object = [](std::string_view, std::optional<Json>) -> services::client::ApiTask<std::optional<Json>> {
    co_return std::optional<Json>(Json::array());
  };
  auto runtime = platform::runtime::Runtime::current_thread();
  ListingEnvironment env;
  env.out_fd = temp_fd();
  env.err_fd = temp_fd();
  services::config::Profile profile;
  auto result = platform::runtime::block_on(runtime, run_with(rc::Kind::Plot, options, profile, not_an_object, env));
  EXPECT_TRUE(result);
  const std::string table = drain(env.out_fd);
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2) << table;  // titles and rule only
  ::close(env.err_fd);
}

// Entries of every wrong shape the service could send and a listing still reads (the
// identifying members are the test below).
Json malformed_items() {
  // The first four entries are no objects. The fifth is an object whose other members have wrong
  // types, while its id is empty text and its name null, which are still accepted. The last entry
  // is good and shows that reading went on to the end.
  return Json::parse(R"([
    "not a record", 17, null, [1, 2],
    {"id": "", "name": null, "type": null, "updated": 17, "public": "yes", "author": "demo",
     "shared": "everyone", "tags": {"id": "fav"}, "social": {"views": 2.5}, "topics": [3, {"num_comments": -1}],
     "schedule": 12, "triggers": "api", "enabled": [], "run_count": "many", "job_steps": -2, "current_step": 1.5,
     "last_run_time": {"t": 1}, "cpu": {"cores": 2}, "labels": 7, "status": false, "images": "x"},
    {"id": "ok", "name": "Fine", "updated": "now-1h", "author": {"username": "demo"}}])");
}

TEST_F(Listing, MalformedRowsGiveEmptyCellsNeverAFailure) {
  service.raw_items = malformed_items();
  for (const auto& kind : rc::kResourceKinds) {
    FakeService fresh;
    fresh.raw_items = service.raw_items;
    const auto outcome = run_listing(kind.kind, options, fresh);
    ASSERT_TRUE(outcome.result) << kind.plural << ": " << outcome.result.error();
    // The good entry must appear in spite of the broken ones before it.
    EXPECT_NE(outcome.out.find("ok"), std::string::npos) << kind.plural;
    if (kind.kind == rc::Kind::Job) expect_golden("malformed-jobs", outcome.out);
    if (kind.kind == rc::Kind::Plot) expect_golden("malformed-plots", outcome.out);
  }
  // The filters see the same documents and fail only on their own terms.
  options.filters = {"fav=*"};
  FakeService filtered;
  filtered.raw_items = service.raw_items;
  EXPECT_TRUE(run_listing(rc::Kind::Job, options, filtered).result);
}

// An identifying member that is there but no text: no row can say which resource it is,
// so the answer is invalid, whatever the kind.
TEST_F(Listing, IdentifyingMembersThatAreNoTextFailTheListing) {
  // The {} in a failure text is filled with the kind's plural. Entries are counted from one and a
  // good entry is placed first, so the broken one is always entry 2.
  const struct {
    const char* entry;
    const char* failure;
  } cases[] = {
      {R"({"id": 5, "name": "n"})", "`id` of entry 2 of `{}`: invalid type: integer `5`, expected a string"},
      // Every listing asks for the id: without one (null or left out) there is no row.
      {R"({"id": null, "name": "n"})", "`id` of entry 2 of `{}`: invalid type: null, expected a string"},
      {R"({"name": "n"})", "`id` of entry 2 of `{}`: missing field `id`"},
      {R"({"id": "x", "name": ["wrong"]})", "`name` of entry 2 of `{}`: invalid type: sequence, expected a string"},
      {R"({"id": "x", "author": {"username": false}})",
       "`author.username` of entry 2 of `{}`: invalid type: boolean `false`, expected a string"},
  };
  // The table, the identifiers, and both with a filter that the broken entry fails: the
  // entry is judged whether or not its row would be kept.
  const struct {
    bool list;
    std::vector<std::string> filters;
  } forms[] = {{false, {}}, {true, {}}, {false, {"id=ok"}}, {true, {"id=ok"}}};
  for (const auto& kind : rc::kResourceKinds) {
    for (const auto& c : cases) {
      for (const auto& form : forms) {
        for (const bool hooked : {false, true}) {  // the answer handed over whole, or entry by entry as parsed
          options.list = form.list;
          options.filters = form.filters;
          FakeService fresh;
          // The good entry passes the filter "id=ok" and the broken one does not, so with that
          // filter a listing that skipped filtered entries would wrongly succeed.
          fresh.raw_items = Json::array({Json::parse(R"({"id": "ok", "name": "Fine"})"), Json::parse(c.entry)});
          const auto outcome = run_listing(kind.kind, options, fresh, false, std::nullopt, hooked);
          const std::string where = fmt::format("{} {} -l={} -f={} hooked={}", kind.plural, c.entry, form.list,
                                                form.filters.size(), hooked);
          ASSERT_FALSE(outcome.result) << where;
          // fmt::runtime is needed because the pattern comes from the table and is not known when
          // compiling.
          EXPECT_EQ(outcome.result.error(),
                    "GraphQL response was invalid: " + fmt::format(fmt::runtime(c.failure), kind.plural))
              << where;
          EXPECT_EQ(outcome.out, "") << where;
        }
      }
    }
  }
}

// What the plain reference listing (reference_listing.hpp) prints for the entries the
// service gives a listing with these options: the whole catalogue, de-duplicated, for an
// all listing, else the signed-in user's entries (or `raw_items`).
Outcome reference_listing(services::resource_catalog::Kind kind, const argv::RawCliArgs& options, FakeService& service, bool colours) {
  // The scope comes from the program's own settings, so kinds that ignore the all option are
  // treated as own listings here too. This comparison therefore does not test the choice of scope;
  // the Settings test does.
  const ListingSettings settings = listing_settings(kind, options);
  const auto& row = rc::kind_row(kind);
  reference::ListingRequest request;
  request.kind = &row;
  request.username = service.username;
  request.timezone = "UTC";
  request.all = settings.all_listing;
  request.print_ids = options.list;
  request.filters = options.filters;
  request.palette = colours ? output::kColourPalette : output::kPlainPalette;
  request.now = at(kNow);
  auto entries = [&](std::string_view plural) {
    std::vector<Json> out;
    for (const auto& entry : service.catalogue(plural)) {
      // In an own listing entries are matched exactly as the fake matches them, so both sides
      // start from the same set.
      if (settings.all_listing || FakeService::by(entry, service.username)) out.push_back(entry);
    }
    return settings.all_listing ? reference::all_listing_items(out) : out;
  };
  if (service.raw_items) {
    for (const auto& item : *service.raw_items) request.items.push_back(resolve_times(item));
  } else {
    request.items = entries(row.plural);
  }
  // Images go in separately, because a repository row takes part of its content from them.
  if (kind == rc::Kind::Repo) request.images = entries("images");
  auto listing = reference::listing(request);
  if (!listing) return Outcome{std::unexpected(listing.error()), "", ""};
  std::vector<output::NamedRow> names;
  for (const auto& [owner, id] : listing->names) names.push_back({owner, id});
  const int out = temp_fd();
  if (!options.list) {
    (void)output::print_table(listing->rows, std::move(listing->columns), 120, services::config::Profile{}.striped,
                              request.palette, out);
  } else if (!row.is_visual) {
    (void)output::print_lines(listing->ids, out);
  } else if (settings.all_visual_listing) {
    (void)output::print_owner_names(names, out);
  } else {
    (void)output::print_names(names, out);
  }
  return Outcome{{}, drain(out), ""};
}

// The program's listing prints what the plain reference listing prints, over the fixture
// catalogues and the malformed entries: every kind, own and all listings, both palettes,
// identifiers, filters on worked-out members and on the entries' own; with the answers
// handed over whole and entry by entry as they are parsed.
TEST_F(Listing, ReferenceRowsAreTheProgramsRows) {
  // The defaults describe a plain own listing, so a variant names just what it changes.
  struct Variant {
    bool all = false;
    bool list = false;
    bool colours = false;
    std::vector<std::string> filters;
    bool malformed = false;
  };
  const Variant variants[] = {
      {},
      {.colours = true},
      {.list = true},
      {.all = true},
      {.all = true, .colours = true},
      {.all = true, .list = true},
      {.filters = {"name~a"}},
      {.all = true, .filters = {"e"}},
      {.list = true, .filters = {"fav=*"}},
      {.filters = {"shared=P"}},
      {.all = true, .list = true, .filters = {"p=-", "updated~20"}},
      {.filters = {"status~s", "trigger=A"}},
      {.malformed = true},
      {.colours = true, .filters = {"id~o"}, .malformed = true},
      {.filters = {"nosuchcolumn=1"}},
      // Members the table never shows, which only a filter reads.
      {.filters = {"summary~e"}},
      {.all = true, .filters = {"uri~1"}},
  };
  for (const auto& kind : rc::kResourceKinds) {
    for (const auto& v : variants) {
      argv::RawCliArgs options;
      options.all = v.all;
      options.list = v.list;
      options.filters = v.filters;
      // Reference and program each get their own fake, so neither can be affected by the other's
      // requests or catalogues.
      FakeService reference_service;
      if (v.malformed) reference_service.raw_items = malformed_items();
      const std::string what = fmt::format("{} all={} list={} colours={} filters={} malformed={}", kind.plural, v.all,
                                           v.list, v.colours, fmt::join(v.filters, " "), v.malformed);
      const auto expected = reference_listing(kind.kind, options, reference_service, v.colours);
      for (const bool hooked : {false, true}) {
        FakeService program_service;
        if (v.malformed) program_service.raw_items = malformed_items();
        const auto program = run_listing(kind.kind, options, program_service, v.colours, std::nullopt, hooked);
        // Some variants fail for some kinds, such as a filter on a column the kind lacks. Both
        // sides must then fail, with the same text; there is no output to compare, so the loop
        // moves on.
        ASSERT_EQ(program.result.has_value(), expected.result.has_value())
            << what << " hooked=" << hooked << (program.result ? std::string() : program.result.error());
        if (!program.result) {
          EXPECT_EQ(program.result.error(), expected.result.error()) << what << " hooked=" << hooked;
          continue;
        }
        EXPECT_EQ(program.out, expected.out) << what << " hooked=" << hooked;
      }
    }
  }
}

// A listing whose entries were taken apart as they were parsed stores the same completion
// candidates as one that read them from the whole answer; an answer whose list is no list
// fails the same way.
TEST_F(Listing, EntriesHandedOverWhileParsedSeedTheSameCompletions) {
  const kavro::testing::TempDir cache("listing-cache");
  // The cache is moved to a temporary directory, so the test neither reads nor changes the user's
  // own.
  env_.set("XDG_CACHE_HOME", cache.path().string());
  // The candidate records (their indexes beside them name the record's file by its inode).
  auto cached = [&] {
    // Collects the records by relative path, so the comparison covers which files exist as well as
    // what they hold.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(cache.path())) {
      if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
      // The time of writing differs whenever the two runs straddle a second: compare the rest.
      static const std::regex written_at(R"("written_at":\d+)");
      files[entry.path().lexically_relative(cache.path()).string()] =
          std::regex_replace(read_file(entry.path()), written_at, R"("written_at":0)");
    }
    // The cache is emptied after reading. Without this the second run would find the first run's
    // files, and a run that stored nothing would still compare equal.
    fs::remove_all(cache.path() / "kavro");
    return files;
  };
  for (services::resource_catalog::Kind kind :
       {rc::Kind::Plot, rc::Kind::Doc, rc::Kind::Job, rc::Kind::Space, rc::Kind::Repo, rc::Kind::Computer}) {
    for (const bool malformed : {false, true}) {
      FakeService whole, parsed;
      if (malformed) whole.raw_items = parsed.raw_items = malformed_items();
      ASSERT_TRUE(run_listing(kind, options, whole).result);
      const auto from_whole = cached();
      ASSERT_TRUE(run_listing(kind, options, parsed, false, std::nullopt, true).result);
      const auto from_parsed = cached();
      // Two empty results would be equal too, so at least one file is required.
      EXPECT_FALSE(from_whole.empty());
      EXPECT_EQ(from_whole, from_parsed) << rc::kind_row(kind).plural << " malformed=" << malformed;
    }
  }

  FakeService not_a_list;
  // The list member is an object where an array belongs. It offers no list entries to hand over,
  // so both ways of reading must report the shape itself, naming `plots`.
  not_a_list.raw_list = Json{{"id", "x"}};
  const auto whole = run_listing(rc::Kind::Plot, options, not_a_list);
  FakeService not_a_list_parsed;
  not_a_list_parsed.raw_list = Json{{"id", "x"}};
  const auto parsed = run_listing(rc::Kind::Plot, options, not_a_list_parsed, false, std::nullopt, true);
  ASSERT_FALSE(whole.result);
  ASSERT_FALSE(parsed.result);
  EXPECT_EQ(whole.result.error(), parsed.result.error());
  EXPECT_TRUE(whole.result.error().starts_with("GraphQL response was invalid: `plots`")) << whole.result.error();
}

// Entries of the own and one author's listings of jobs, spaces, repositories and computers
// that are reduced to their rows as their answer is parsed make the rows the whole answer
// makes: over a fixture
// with favourites, likes, equal and unreadable times, repeated schedules, repositories
// whose images say how they build (the answer gives the images after the entries), and
// filters on own and worked-out members.
TEST_F(Listing, EntriesHandedOverWhileParsedMakeTheWholeAnswersRows) {
  auto varied = [](FakeService& service, std::string_view plural) {
    // Works on a copy of the fixture's entries, adds to it and stores it back. Later calls of
    // catalogue find the stored list and do not read the fixture again.
    std::vector<Json> entries = service.catalogue(plural);
    // tie-a and tie-b share a time and a schedule, so their order cannot come from the time alone.
    // "when" has a time that cannot be read, "starred" carries two tags, and "other" belongs to
    // ada and must not be listed.
    const char* extra[] = {
        R"({"id": "tie-a", "name": "Tie A", "type": "image", "updated": "now-5h", "author": {"username": "demo"},
            "schedule": "0 3 * * *", "enabled": "false", "status": "ready", "tags": [{"id": "like"}]})",
        R"({"id": "tie-b", "name": "Tie B", "type": "pod", "updated": "now-5h", "author": {"username": "demo"},
            "schedule": "0 3 * * *", "status": "failed", "tags": [{"id": "like"}], "social": {"views": 123456}})",
        R"({"id": "when", "name": "Unreadable time", "type": "code", "updated": "yesterday",
            "author": {"username": "demo"}, "schedule": "*/5 * * * *", "topics": [{"num_comments": 4}]})",
        R"({"id": "starred", "name": "Starred", "updated": "now-30d", "author": {"username": "demo"},
            "tags": [{"id": "fav"}, {"id": "like"}], "shared": [{"type": "org"}], "public": true})",
        R"({"id": "other", "name": "Someone else's", "updated": "now-1m", "author": {"username": "ada"}})",
    };
    for (const char* entry : extra) entries.push_back(resolve_times(Json::parse(entry)));
    service.catalogues[std::string(plural)] = std::move(entries);
    if (plural == "repos") {
      std::vector<Json> images = service.catalogue("images");
      // Tied to one of the added repositories by its "repo" member, so that repository has an
      // image whose state can reach its row.
      images.push_back(resolve_times(Json::parse(
          R"({"id": "tie-a-img", "repo": "@demo/tie-a", "status": "building", "labels": ["edge"],
              "author": {"username": "demo"}, "updated": "now-1h"})")));
      service.catalogues["images"] = std::move(images);
    }
  };
  // Both runs of a variant use the same options and differ just in how the answer is delivered.
  const struct {
    std::vector<std::string> filters;
    bool list = false;
    bool colours = false;
    bool author = false;  // `-u demo`: the entries under "data" rather than "me"
  } variants[] = {
      {},
      {.colours = true},
      {.author = true},
      {.filters = {"fav=+"}, .list = true, .author = true},
      {.list = true},
      {.filters = {"name~t"}},
      {.filters = {"fav=+"}, .list = true},
      {.filters = {"shared=@"}},
      {.filters = {"e", "updated~20"}, .colours = true},
      {.filters = {"schedule~3", "p=-"}},
      {.filters = {"status~s"}},
      {.filters = {"id~t", "updated~20"}, .list = true},
  };
  for (services::resource_catalog::Kind kind : {rc::Kind::Job, rc::Kind::Space, rc::Kind::Repo, rc::Kind::Computer}) {
    const std::string_view plural = rc::kind_row(kind).plural;
    for (const auto& v : variants) {
      argv::RawCliArgs options;
      options.list = v.list;
      options.filters = v.filters;
      if (v.author) options.for_user = argv::OptionalValue::of("demo");
      const std::string what = fmt::format("{} -l={} colours={} author={} -f {}", plural, v.list, v.colours, v.author,
                                           fmt::join(v.filters, " "));
      FakeService whole, parsed;
      varied(whole, plural);
      varied(parsed, plural);
      const auto expected = run_listing(kind, options, whole, v.colours);
      const auto streamed = run_listing(kind, options, parsed, v.colours, std::nullopt, true);
      ASSERT_TRUE(expected.result) << what << ": " << expected.result.error();
      ASSERT_TRUE(streamed.result) << what << ": " << streamed.result.error();
      EXPECT_EQ(streamed.out, expected.out) << what;
      EXPECT_EQ(streamed.err, expected.err) << what;
      // Guards against a variant whose two outputs agree merely because both are empty.
      EXPECT_NE(expected.out, "") << what;
      const auto& listed = parsed.catalogue(plural);
      const auto own = static_cast<std::size_t>(
          std::count_if(listed.begin(), listed.end(), [](const Json& entry) { return FakeService::by(entry, "demo"); }));
      // The hook must have taken each of demo's entries exactly once. An entry of ada's, an image
      // counted as an entry, or a fall back to reading the whole answer would all change the
      // number.
      EXPECT_EQ(parsed.handed_over, own) << what;
    }
  }
}

// An entry no row can be made of fails a listing whose entries are handed over as they are
// parsed just as it fails one of the whole answer: also when a filter would hide it, when
// it comes after many good ones, and after a repeated list (of which only the last counts);
// a broken image list is named before a broken entry, as the whole answer names it.
TEST_F(Listing, BrokenEntriesFailListingsHandedOverWhileParsed) {
  const std::string good = R"({"id": "ok", "name": "Fine", "author": {"username": "demo"}})";
  const std::string bad = R"({"id": 7, "name": "Hidden", "author": {"username": "demo"}})";
  std::string many = "[";
  // Puts the broken entry at place 301, far behind entries that were already turned into rows,
  // which must not be printed after all.
  for (int i = 0; i < 300; ++i) many += good + ",";
  many += bad + "]";
  // In the fifth case the text closes the first list and opens a second one under the same name.
  // The failure names entry 2, not 3, because counting starts again with the list that replaces
  // the first.
  const struct {
    std::string list;  // the own list's text
    std::vector<std::string> filters;
    const char* images = nullptr;  // the "images" member's text, for repositories
    const char* failure;           // with {} for the plural
  } cases[] = {
      {"[" + good + "," + bad + "]", {"id=ok"}, nullptr, "`id` of entry 2 of `{}`: invalid type: integer `7`, expected a string"},
      {"[" + bad + "]", {"name=nothing"}, nullptr, "`id` of entry 1 of `{}`: invalid type: integer `7`, expected a string"},
      {many, {}, nullptr, "`id` of entry 301 of `{}`: invalid type: integer `7`, expected a string"},
      {many, {"runs=5"}, nullptr, "`id` of entry 301 of `{}`: invalid type: integer `7`, expected a string"},
      {"[" + good + "], \"{plural}\": [" + good + "," + bad + "]", {"id=ok"}, nullptr,
       "`id` of entry 2 of `{}`: invalid type: integer `7`, expected a string"},
      {"[" + good + "," + bad + "]", {}, R"({"id": "x"})",
       "`images`: invalid type: map, expected a sequence"},
  };
  for (services::resource_catalog::Kind kind : {rc::Kind::Job, rc::Kind::Space, rc::Kind::Repo, rc::Kind::Computer}) {
    const std::string plural(rc::kind_row(kind).plural);
    for (const auto& c : cases) {
      // Image lists are asked for with repositories alone, so the case has no meaning for the
      // other kinds.
      if (c.images && kind != rc::Kind::Repo) continue;
      std::string list = c.list;
      // The number 8 is the length of "{plural}". The loop ends because the inserted name does not
      // contain the placeholder again.
      for (std::size_t at; (at = list.find("{plural}")) != std::string::npos;) list.replace(at, 8, plural);
      // The answer is put together as text because a Json object cannot hold the same key twice,
      // which the repeated list needs. In a repository's answer the images follow the entries, so
      // a broken image list is met last and must still be the failure reported.
      std::string text = R"({"data": {"me": {"username": "demo", "timezone": "UTC", ")" + plural + "\": " + list;
      if (kind == rc::Kind::Repo) text += std::string(", \"images\": ") + (c.images ? c.images : "[]");
      text += "}}}";
      argv::RawCliArgs options;
      options.filters = c.filters;
      const std::string expected = "GraphQL response was invalid: " + fmt::format(fmt::runtime(c.failure), plural);
      for (const bool hooked : {false, true}) {
        std::size_t handed_over = 0;
        ItemQuerySender send = [&](std::string_view, std::optional<Json>,
                                   platform::json::ItemHook* items) -> services::client::ApiTask<std::optional<Json>> {
          // Without the hook the same text is parsed whole. Both deliveries thus read identical
          // bytes and must give the same failure.
          co_return parse_answer(text, hooked ? items : nullptr, handed_over);
        };
        const int out = temp_fd();
        auto runtime = platform::runtime::Runtime::current_thread();
        const auto result = platform::runtime::block_on(
            runtime, run_with_items(kind, options, services::config::Profile{}, send, test_environment(out, out, false)));
        const std::string what = fmt::format("{} {} -f {} hooked={}", plural, c.failure, fmt::join(c.filters, " "), hooked);
        ASSERT_FALSE(result) << what;
        EXPECT_EQ(result.error(), expected) << what;
        EXPECT_EQ(drain(out), "") << what;
        // Shows that the two runs really took different paths: entries are handed over exactly
        // when the hook is used.
        EXPECT_EQ(handed_over > 0, hooked) << what;
      }
    }
  }
}

TEST_F(Listing, OutputFailures) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);  // the reader went away: a quiet success
  options.list = true;
  // Writing to a pipe whose reading end is closed fails, but it just means that the reader has had
  // enough, as with head. The listing treats it as success.
  const auto piped = run_listing(rc::Kind::Job, options, service, false, pipe_fds[1]);
  EXPECT_TRUE(piped.result);
  ::close(pipe_fds[1]);

  // Opening /dev/full works and writing to it fails with "no space left", which gives a real write
  // error without filling a disk. Where the device does not exist, the rest of the test is
  // skipped.
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  FakeService again;
  const auto ids = run_listing(rc::Kind::Job, options, again, false, full);
  ASSERT_FALSE(ids.result);
  // The identifier and table forms name different things in their message, so each is checked.
  EXPECT_EQ(ids.result.error(), "Could not write resource IDs: No space left on device (os error 28)");
  options.list = false;
  FakeService table;
  const auto listed = run_listing(rc::Kind::Plot, options, table, false, full);
  ASSERT_FALSE(listed.result);
  EXPECT_EQ(listed.result.error(), "Could not write resource list: No space left on device (os error 28)");
  ::close(full);
}

TEST(ListingOptions, ScopeOptionsCopyGivenTexts) {
  argv::RawCliArgs options;
  options.for_user = argv::OptionalValue::of("ada");
  options.org = argv::OptionalValue::of("");
  options.group = argv::OptionalValue::bare();
  options.profile = "work";
  options.ca_bundle = std::filesystem::path("/etc/ca.pem");
  options.api_url = "";
  options.token = argv::OptionalValue::bare();
  // An option given empty, or given bare where a text is expected, counts as absent: org and
  // api_url are empty here and group is bare. The token keeps its own form instead, so that a bare
  // token can be told from one that was not given.
  const ScopeOptions scope = scope_options(options);
  EXPECT_EQ(scope.for_user, "ada");
  EXPECT_FALSE(scope.org);
  EXPECT_FALSE(scope.group);
  EXPECT_EQ(scope.profile, "work");
  EXPECT_EQ(scope.ca_bundle, "/etc/ca.pem");
  EXPECT_FALSE(scope.api_url);
  EXPECT_FALSE(scope.config_path);
  EXPECT_TRUE(scope.token.is_bare());
}

TEST(ListingOptions, Settings) {
  argv::RawCliArgs options;
  options.all = true;
  EXPECT_EQ(listing_settings(rc::Kind::Plot, options).plan.scope, Scope::All);
  EXPECT_TRUE(listing_settings(rc::Kind::Plot, options).all_visual_listing);
  EXPECT_TRUE(listing_settings(rc::Kind::Job, options).all_listing);
  EXPECT_FALSE(listing_settings(rc::Kind::Job, options).all_visual_listing);
  // Images keep the own scope even with the all option, unlike plots and jobs.
  EXPECT_EQ(listing_settings(rc::Kind::Image, options).plan.scope, Scope::Own);
  options.list = true;
  EXPECT_TRUE(listing_settings(rc::Kind::Repo, options).plan.identifier_mode);
  // Printing identifiers needs nothing from the images, so they are left out of the query.
  EXPECT_FALSE(listing_settings(rc::Kind::Repo, options).plan.include_images);
  options.gql = argv::OptionalValue::bare();
  // Debug mode overrides the list option: identifier mode goes off again and the images return, so
  // the full query is the one used.
  EXPECT_FALSE(listing_settings(rc::Kind::Repo, options).plan.identifier_mode);
  EXPECT_TRUE(listing_settings(rc::Kind::Repo, options).plan.include_images);
  options.gql = argv::OptionalValue::of("query { x }");
  // With a text as its value, the option does not switch debug mode on; only the bare form does.
  EXPECT_FALSE(listing_settings(rc::Kind::Repo, options).plan.debug);
}

}  // namespace
}  // namespace kavro::cli::listing
