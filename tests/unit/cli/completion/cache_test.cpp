/*
 * Checks the file cache behind shell completion, the locks of its refresh workers, and the code
 * that turns answers and typed paths into candidates. A key, a scope and a profile give a record's
 * path, and a counter file for each account holds the current generation. A store succeeds only
 * under the generation its fetch began with, so a write command that steps the counter also ages
 * older records. Lookups judge a record by its age and may request a refresh, which a worker must
 * claim through lock files before it runs.
 */
#include "cli/completion/cache.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/completion/loaders.hpp"
#include "cli/completion/lookups.hpp"
#include "cli/completion/networked.hpp"
#include "cli/completion/refresh_locks.hpp"
#include "cli/completion/seeding.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace cache = kavro::cli::completion::cache;
namespace completion = kavro::cli::completion;
namespace fs = std::filesystem;
using completion::Candidate;
using kavro::services::config::Profile;

namespace {

// Points the cache at a temporary directory and supplies a profile whose credentials decide the
// account part of the file names.
class CompletionCache : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_CACHE_HOME", base_.string());
    // With this variable set the process would count as a refresh worker, and lookups would
    // withhold stale records.
    env_.set("KAVRO_COMPLETION_REFRESH_WORKER", std::nullopt);
    profile_.api_root = "http://127.0.0.1:1/v1/";
    profile_.config_path = base_ / "kavro.conf";
    profile_.token = "tok";
  }
  // The path follows from profile_ as it is at the moment of the call, so a test that edits the
  // profile should do so before it takes any paths.
  fs::path file(std::string_view key, cache::KeyScope scope = {}) { return *cache::path_for_key(key, scope, profile_); }
  static std::vector<Candidate> list(int n) {
    std::vector<Candidate> out;
    for (int i = 0; i < n; ++i) out.push_back(Candidate::make("v" + std::to_string(i), "d", "k"));
    return out;
  }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    kavro::testing::write_file(path, text);
    // The mode is set to that of the cache's own files, so that a test of the contents does not
    // also depend on the umask.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }

  kavro::testing::TempDir temp_{"cc"};
  // temp_ has to be declared before this member, because members are initialised in order of
  // declaration and this one takes its path from it.
  const fs::path base_ = temp_.path();
  kavro::testing::ScopedEnv env_;
  Profile profile_;
};

TEST_F(CompletionCache, FileNamesFollowKeyAndScope) {
  const fs::path tags = file("tags");
  EXPECT_EQ(tags.parent_path(), base_ / "kavro" / "completion-v1");
  // 32 characters for the account, a dash, 32 for the key and scope, and the five of ".json" make
  // 70.
  EXPECT_EQ(tags.filename().string().size(), 32 + 1 + 32 + 5);
  EXPECT_EQ(tags.filename().string().substr(0, 32), cache::account_id(profile_));
  // Unscoped keys ignore every scope; "groups" only the organisation.
  EXPECT_EQ(file("tags", {"u", "o", "g"}), tags);
  EXPECT_EQ(file("groups", {"u", std::nullopt, "g"}), file("groups"));
  EXPECT_NE(file("groups", {std::nullopt, "o", std::nullopt}), file("groups"));
  // Resource listings depend on the user, but an empty user counts as absent, so the next line
  // expects the same file again.
  EXPECT_NE(file("resource-plots-me--", {"u"}), file("resource-plots-me--"));
  EXPECT_EQ(file("resource-plots-me--", {""}), file("resource-plots-me--"));
  // An absent user is written as "me", while an absent organisation or group leaves its place
  // empty. The dashes stay, so the parts keep their positions.
  EXPECT_EQ(cache::resource_key("plots", {}), "resource-plots-me--");
  EXPECT_EQ(cache::resource_key("jobs", {"ann", "o", ""}), "resource-jobs-ann-o-");
  struct KeyCase {
    cache::KeyScope scope;
    const char* key;
  };
  for (const KeyCase& c : {KeyCase{{"", "", ""}, "resource-spaces-me--"},
                           KeyCase{{std::nullopt, std::nullopt, "g"}, "resource-spaces-me--g"},
                           KeyCase{{"ann", std::nullopt, "g"}, "resource-spaces-ann--g"},
                           KeyCase{{"ann", "o", "g"}, "resource-spaces-ann-o-g"},
                           KeyCase{{"", "o", std::nullopt}, "resource-spaces-me-o-"}}) {
    EXPECT_EQ(cache::resource_key("spaces", c.scope), c.key);
  }
  // Every mix of absent, empty and given parts, against the key's form written with fmt.
  const std::optional<std::string> parts[] = {std::nullopt, "", "x", "a-b · c"};
  auto text = [](const std::optional<std::string>& p, std::string_view absent) {
    return p && !p->empty() ? *p : std::string(absent);
  };
  // Four choices for each of three parts give 64 keys. Dashes, spaces and non-ASCII characters
  // inside a part pass unchanged.
  for (const auto& u : parts) {
    for (const auto& o : parts) {
      for (const auto& g : parts) {
        EXPECT_EQ(cache::resource_key("plots", {u, o, g}),
                  fmt::format("resource-{}-{}-{}-{}", "plots", text(u, "me"), text(o, ""), text(g, "")));
      }
    }
  }
  const std::string name = tags.filename().string();
  EXPECT_EQ(name[32], '-');
  EXPECT_TRUE(name.ends_with(".json")) << name;
  // The search starts behind the dash at index 32. The first character that is not a hex digit
  // must be the dot at 70 - 5 = 65, so the 32 characters between are all lower-case hex digits.
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 33), name.size() - 5) << name;
  // A changed credential is another account; the token never reaches the name.
  const std::string id = cache::account_id(profile_);
  Profile other = profile_;
  // Having no token at all must also give an account of its own, just as a different token does.
  other.token.reset();
  EXPECT_NE(cache::account_id(other), id);
  other.token = "tok2";
  EXPECT_NE(cache::account_id(other), id);
  EXPECT_EQ(tags.string().find("tok"), std::string::npos);
  {
    kavro::testing::ScopedEnv unset;
    // An empty XDG_CACHE_HOME is treated like an unset one, and the path falls back to ".cache"
    // under HOME.
    unset.set("XDG_CACHE_HOME", "").set("HOME", (base_ / "home").string());
    EXPECT_EQ(cache::path_for_key("tags", {}, profile_)->parent_path(), base_ / "home" / ".cache" / "kavro" / "completion-v1");
  }
}

TEST_F(CompletionCache, GenerationCounterOfAFile) {
  // The counter is worked out from the path text alone, so this folder need not exist.
  const fs::path d = "/c";
  struct Case {
    fs::path file;
    fs::path counter;
  } cases[] = {
      {d / "ABCDEF0123456789ABCDEF0123456789-x.json", d / ".generation-ABCDEF0123456789ABCDEF0123456789"},
      {d / ".generation-0123456789abcdef0123456789abcdef", d / ".generation-0123456789abcdef0123456789abcdef"},
      {d / ".generation", d / ".generation"},
      {d / "short-x.json", d / ".generation"},
      {d / "0123456789abcdef0123456789abcdefx.json", d / ".generation"},
      {d / "0123456789abcdef0123456789abcdef-x.retry", d / ".generation"},
      // A trailing separator leaves no file name: the folder's own counter.
      {"/c/0123456789abcdef0123456789abcdef-x.json/", d / ".generation"},
      {"/c/.generation-0123456789abcdef0123456789abcdef/", d / ".generation"},
      {"/c/d/", "/c/.generation"},
  };
  // Only 32 hex digits, a dash and the ending ".json" select an account's counter, and the case of
  // the digits is kept. A counter's path maps to itself, so a caller may pass either a record or
  // its counter. Other names share ".generation" in the folder.
  for (const auto& c : cases) EXPECT_EQ(cache::generation_path(c.file), c.counter) << c.file;
}

TEST_F(CompletionCache, CounterTextReadsOrIsZero) {
  const fs::path record = file("tags");
  ASSERT_TRUE(cache::check_path(record));
  const fs::path counter = cache::generation_path(record);
  EXPECT_EQ(cache::read_generation(record), 0u);  // missing
  struct Case {
    std::string text;
    std::uint64_t value;
  } cases[] = {{"00000000000000ff\n", 255}, {" FF \n", 255}, {"+FF", 255}, {"\xC2\xA0" "ff\n", 255}, {"0x10", 0},     {"1ffffffffffffffff", 0},
               {"xyz", 0},                  {"", 0},         {"+", 0},     {std::string(65, '1'), 0}};
  // The text is a hex number that may have white space around it and a plus sign before it, so "
  // FF \n" reads as 255. Everything else reads as 0, including a "0x" prefix, a value beyond 64
  // bits and overlong text.
  for (const auto& c : cases) {
    write(counter, c.text);
    EXPECT_EQ(cache::read_generation(record), c.value) << c.text;
  }
  ASSERT_TRUE(cache::write_generation(counter, 0xab));
  // The number is padded to 16 digits and ends with a line feed.
  EXPECT_EQ(kavro::testing::read_file(counter), "00000000000000ab\n");
  // Zero is what a missing or unreadable counter gives, so a step must never land on it. Nor may
  // it repeat the current value, or records from before the step would still look current. The
  // rounds would catch a bad value that turns up only now and then.
  for (std::uint64_t current : {0ull, 1ull, ~0ull}) {
    for (int i = 0; i < 50; ++i) {
      const auto n = cache::next_generation(current);
      EXPECT_NE(n, 0u);
      EXPECT_NE(n, current);
    }
  }
}

TEST_F(CompletionCache, RecordsReadStrictlyAndMissOtherwise) {
  const fs::path record = file("tags");
  ASSERT_TRUE(cache::check_path(record));
  // The clock is passed in, so the limits can be tested to the second. A record may be dated up to
  // 300 seconds ahead: 1000300 is read and 1000301 is not.
  const std::uint64_t now = 1'000'000;
  const std::string good = R"({"version":3,"generation":0,"written_at":1000000,"candidates":[{"value":"a","description":"","kind":"tag"}]})";
  // Member order, white space and unknown members do not matter. A repeated or missing member,
  // another version, a number of the wrong form, invalid UTF-8 or text behind the record makes the
  // whole file a miss, so a damaged record is never served in part.
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {good, true},
      {good + " \n", true},
      {R"( { "extra":[1,{"x":null}], "candidates":[{"kind":"k","value":"\u00e9\ud83d\ude00","description":"d","z":1}],"written_at":5,"generation":0,"version":3})", true},
      {good.substr(0, good.size() / 2), false},  // torn
      {"", false},
      {good + "x", false},
      {R"({"version":2,"generation":0,"written_at":1000000,"candidates":[]})", false},
      {R"({"version":3,"generation":0,"written_at":1000000,"candidates":[{"value":"a","description":""}]})", false},
      {R"({"version":3,"version":3,"generation":0,"written_at":1000000,"candidates":[]})", false},
      {R"({"version":3,"generation":0,"written_at":1000300,"candidates":[]})", true},
      {R"({"version":3,"generation":0,"written_at":1000301,"candidates":[]})", false},
      {R"({"version":3.0,"generation":0,"written_at":1,"candidates":[]})", false},
      {R"({"version":3,"generation":-1,"written_at":1,"candidates":[]})", false},
      {"{\"version\":3,\"generation\":0,\"written_at\":1,\"candidates\":[{\"value\":\"\xff\",\"description\":\"\",\"kind\":\"\"}]}", false},
      // Ignored members may nest 128 deep, counting the record itself, and no deeper.
      {R"({"deep":)" + std::string(127, '[') + std::string(127, ']') + R"(,"version":3,"generation":0,"written_at":1,"candidates":[]})", true},
      {R"({"deep":)" + std::string(128, '[') + std::string(128, ']') + R"(,"version":3,"generation":0,"written_at":1,"candidates":[]})", false},
  };
  for (const auto& c : cases) {
    write(record, c.text);
    EXPECT_EQ(cache::read_record(record, now).has_value(), c.readable) << c.text;
  }
  // A link or a directory in the file's place is a miss, never followed.
  fs::remove(record);
  // The target is a good record, so the miss can only come from the link itself.
  write(base_ / "target.json", good);
  fs::create_symlink(base_ / "target.json", record);
  EXPECT_FALSE(cache::read_record(record, now));
  fs::remove(record);
  // The directory takes the same name, which is why the link is removed first and the directory is
  // removed before the next file is written.
  fs::create_directory(record);
  EXPECT_FALSE(cache::read_record(record, now));
  fs::remove(record);
  // A file others may read is made the owner's alone before it is read.
  write(record, good);
  fs::permissions(record, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  ASSERT_TRUE(cache::read_record(record, now));
  EXPECT_EQ(fs::status(record).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Only a process that may give files away can make one that is not ours.
TEST_F(CompletionCache, FilesOfAnotherAccountAreRefused) {
  const fs::path record = file("tags");
  cache::store_candidates(record, list(1), 0);
  const fs::path lock = completion::refresh_lock_path(record);
  write(lock, R"({"owner":"a","claimed_at":1})");
  // Both files must change hands for the test to mean anything, so one failure is enough to skip
  // it.
  if (::chown(record.c_str(), 65534, 65534) != 0 || ::chown(lock.c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "files cannot be given to another account here";
  }
  EXPECT_FALSE(cache::read_record(record));
  // A lock that is not ours holds nothing back, and is never made ours in place.
  EXPECT_FALSE(completion::lock_is_live(lock, cache::unix_now()));
  // lstat looks at the entry itself. An unchanged owner shows that the liveness check neither
  // replaced the lock nor took it over.
  struct stat st {};
  ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

TEST_F(CompletionCache, WritesAreConditionalAndCapped) {
  const fs::path record = file("users");
  // Generation 0 matches the counter that does not exist yet, so this first store goes through.
  cache::store_candidates(record, list(25000), 0);
  auto read = cache::read_record(record);
  ASSERT_TRUE(read);
  // Of the 25000 candidates 20002 come back, so a huge account cannot make the record grow without
  // limit.
  EXPECT_EQ(read->candidates.size(), 20002u);
  EXPECT_EQ(read->generation, 0u);
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  // The file is open to its owner alone, and so is the folder below, whatever the umask.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(record.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The account's generation moved on after the fetch began: nothing is stored.
  cache::advance_generation(profile_);
  const std::uint64_t g = cache::read_generation(record);
  // Were the new generation 0, the outdated store in the next line would be a valid one and the
  // test would show nothing.
  ASSERT_NE(g, 0u);
  cache::store_candidates(record, list(1), 0);
  EXPECT_EQ(cache::read_record(record)->candidates.size(), 20002u);
  // ... and what was stored before reads as at least 21 seconds old.
  const std::uint64_t now = cache::unix_now();
  // 21 seconds is the first age at which a lookup asks for a refresh, so an outdated record can
  // still be served but is soon replaced.
  EXPECT_GE(cache::record_age(*cache::read_record(record, now), now), 21u);

  // A failure is recent for five seconds of the same generation; a good store ends it.
  cache::record_failure(record, g, now);
  EXPECT_TRUE(cache::failure_is_recent(record, now));
  EXPECT_TRUE(cache::failure_is_recent(record, now + 4));
  // The five seconds end just before now + 5. A failure dated after the given time, as in the next
  // check, does not count as recent either.
  EXPECT_FALSE(cache::failure_is_recent(record, now + 5));
  EXPECT_FALSE(cache::failure_is_recent(record, now - 1));
  cache::store_candidates(record, list(2), g);
  EXPECT_FALSE(fs::exists(cache::sibling(record, "retry.json")));
  EXPECT_EQ(cache::read_record(record)->candidates, list(2));
  // This failure is as fresh as can be, so only the step of the generation can make it lapse.
  // After a write command a new fetch is therefore not held back.
  cache::record_failure(record, g, now);
  cache::advance_generation(profile_);
  EXPECT_FALSE(cache::failure_is_recent(record, now));
  // A directory where the guard belongs stops every write.
  const fs::path guard = cache::generation_path(record).string() + ".guard";
  // The earlier writes may have left a guard file under this name, and it has to go before the
  // directory can be created.
  fs::remove(guard);
  fs::create_directory(guard);
  // The store uses the current generation, so the guard alone can be what stops it. The two
  // candidates from the earlier store must still be there.
  const std::uint64_t g2 = cache::read_generation(record);
  cache::store_candidates(record, list(3), g2);
  EXPECT_EQ(cache::read_record(record)->candidates.size(), 2u);
}

TEST_F(CompletionCache, WriteCommandsPatchTheirListing) {
  // The name is set before the paths are taken, and it is the author shown for a created plot
  // further down.
  profile_.username = "bob";
  const fs::path plots = file("resource-plots-me--");
  const fs::path users = file("users");
  cache::store_candidates(plots, {Candidate::make("p1", "p1 · plot", "plot"), Candidate::make("p2", "p2 · plot", "plot")}, 0);
  cache::store_candidates(users, list(1), 0);
  kavro::cli::argv::RawCliArgs del;
  del.delete_ = true;
  // The spaces around the name must be trimmed, or "p1" would not be found in the listing.
  del.plot = kavro::cli::argv::OptionalValue::of(" p1 ");
  // This steps the generation and also writes the patched plot listing under the new one. The
  // plots therefore still read as fresh, at 20 seconds or less, while the untouched users read as
  // at least 21 seconds old.
  cache::invalidate_after_write(del, profile_);
  const std::uint64_t now = cache::unix_now();
  auto patched = cache::read_record(plots, now);
  ASSERT_TRUE(patched);
  EXPECT_EQ(patched->candidates, (std::vector{Candidate::make("p2", "p2 · plot", "plot")}));
  EXPECT_LE(cache::record_age(*patched, now), 20u);
  EXPECT_GE(cache::record_age(*cache::read_record(users, now), now), 21u);

  kavro::cli::argv::RawCliArgs create;
  create.create = true;
  create.plot = kavro::cli::argv::OptionalValue::of("p2");
  cache::invalidate_after_write(create, profile_);
  // Creating an id that is already listed replaces its entry rather than adding a second one, and
  // the description is built anew with the profile's user.
  EXPECT_EQ(cache::read_record(plots)->candidates, (std::vector{Candidate::make("p2", "p2 · plot · @bob", "plot")}));
  // With a user scope a creation only steps the generation.
  create.for_user = kavro::cli::argv::OptionalValue::of("ann");
  const auto before = cache::read_record(plots)->candidates;
  cache::invalidate_after_write(create, profile_);
  // The listing in the file is the profile's own, so a plot created for "ann" must not appear in
  // it. The next check shows that the listing has merely become due for a refresh.
  EXPECT_EQ(cache::read_record(plots)->candidates, before);
  EXPECT_GE(cache::record_age(*cache::read_record(plots, now), now), 21u);
}

TEST_F(CompletionCache, LookupsServeFreshStaleAndMissing) {
  completion::CompletionScope scope;
  scope.config_path = (base_ / "none.conf").string();
  scope.api_url = "http://127.0.0.1:1/v1/";
  // The path is derived from the same scope that the lookups use. The fixture's profile_ could
  // belong to another account and so to another file.
  auto path = [&] { return *cache::path_for_key("users", {}, *completion::load_profile(scope)); };
  ASSERT_TRUE(completion::load_profile(scope));
  const std::uint64_t now = cache::unix_now();
  // The pending request outlives a single lookup, so it is cleared first, or a leftover could pass
  // for one made here.
  completion::request_refresh({});
  EXPECT_FALSE(cache::cached_candidates_at("users", scope, now));  // missing: nothing, no refresh
  EXPECT_FALSE(completion::take_refresh_request());
  // At 20 seconds a record is still fresh and served without a refresh. At 21 seconds, in the next
  // step, it is served and its path is handed over as the file to refresh.
  ASSERT_TRUE(cache::write_record(path(), list(2), 0, now - 20));
  EXPECT_EQ(cache::cached_candidates_at("users", scope, now)->size(), 2u);
  EXPECT_FALSE(completion::take_refresh_request());
  ASSERT_TRUE(cache::write_record(path(), list(2), 0, now - 21));
  EXPECT_EQ(cache::cached_candidates_at("users", scope, now)->size(), 2u);
  EXPECT_EQ(completion::take_refresh_request(), path());
  // After eight days a record is too old to be shown at all, and it is treated like a missing one.
  ASSERT_TRUE(cache::write_record(path(), list(2), 0, now - 8 * 86400));
  EXPECT_FALSE(cache::cached_candidates_at("users", scope, now));
  EXPECT_FALSE(completion::take_refresh_request());
  // After a recent failure: a missing record is an empty answer, and no refresh.
  fs::remove(path());
  cache::record_failure(path(), 0, now);
  // This is a present but empty list, unlike the absent value of a plain miss. The caller can tell
  // that it has its answer and need not fetch again.
  EXPECT_EQ(cache::cached_candidates_at("users", scope, now), std::vector<Candidate>{});
  EXPECT_FALSE(completion::take_refresh_request());
  // Inside a worker a stale record is never served.
  ASSERT_TRUE(cache::write_record(path(), list(2), 0, now - 30));
  env_.set("KAVRO_COMPLETION_REFRESH_WORKER", "1");
  EXPECT_FALSE(cache::cached_candidates_at("users", scope, now));
}

TEST_F(CompletionCache, LockLivenessClaimAndRelease) {
  const fs::path record = file("tags");
  ASSERT_TRUE(cache::check_path(record));
  const fs::path lock = completion::refresh_lock_path(record);
  // The guard is named after the record, so each record has a guard of its own for its lock.
  EXPECT_EQ(completion::lock_guard_path(lock).filename().string(), record.stem().string() + ".refresh.guard");
  const std::uint64_t now = cache::unix_now();
  // A claim lasts 30 seconds: 29 seconds old is live and 30 is not. A clock that differs a little
  // is allowed for, so 29 seconds ahead is live and 31 is not. An array of owner and time is read
  // like the object.
  struct Case {
    std::string text;
    bool live;
  } cases[] = {
      {fmt::format(R"({{"owner":"a","claimed_at":{}}})", now - 29), true},
      {fmt::format(R"({{"owner":"a","claimed_at":{}}})", now - 30), false},
      {fmt::format(R"({{"owner":"a","claimed_at":{}}})", now + 29), true},
      {fmt::format(R"({{"owner":"a","claimed_at":{}}})", now + 31), false},
      {fmt::format(R"(["a",{}])", now), true},
      {"not a record", true},  // just written
  };
  for (const auto& c : cases) {
    write(lock, c.text);
    EXPECT_EQ(completion::lock_is_live(lock, now), c.live) << c.text;
  }
  // Claimed by another process after `now` was taken (a slow start, a second rolled
  // over): still live, or two workers would refresh one file.
  fs::last_write_time(lock, fs::file_time_type::clock::now() + std::chrono::seconds(2));
  // The lock still holds "not a record" from the last case, so its modification time decides. Two
  // seconds ahead counts as just written, while a minute in either direction, as tested below,
  // does not.
  EXPECT_TRUE(completion::lock_is_live(lock, now));
  const auto minute_ago = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  fs::last_write_time(lock, minute_ago);
  EXPECT_FALSE(completion::lock_is_live(lock, now));
  fs::last_write_time(lock, fs::file_time_type::clock::now() + std::chrono::minutes(1));
  EXPECT_FALSE(completion::lock_is_live(lock, now));
  fs::remove(lock);

  // A claim takes two locks, one for the record and one of the two worker slots. The owner text is
  // what later entitles the holder to release them.
  auto first = completion::claim_refresh_locks(record, now);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->slot.path.filename(), ".refresh-worker-0.lock");
  EXPECT_EQ(first->refresh.owner.size(), 32u);
  // Slot 1 is still free here, so it is the lock of the record that refuses the second claim.
  EXPECT_FALSE(completion::claim_refresh_locks(record, now));  // one worker per file
  auto second = completion::claim_refresh_locks(file("users"), now);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->slot.path.filename(), ".refresh-worker-1.lock");
  // Both slots taken: the third file's refresh lock is given back at once.
  EXPECT_FALSE(completion::claim_refresh_locks(file("shares"), now));
  // Were this lock left behind, the file could not be refreshed until it lapsed, although no
  // worker is busy with it.
  EXPECT_FALSE(fs::exists(completion::refresh_lock_path(file("shares"))));
  // A lapsed lock is taken over; its former owner cannot delete it.
  auto later = completion::claim_refresh_locks(record, now + 30);
  ASSERT_TRUE(later);
  // The path is right but the owner is the former one, so the lock must survive. The release with
  // the new owner removes it.
  completion::release_lock(first->refresh.path, first->refresh.owner);
  EXPECT_TRUE(fs::exists(lock));
  completion::release_lock(later->refresh.path, later->refresh.owner);
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(CompletionCache, TokenOptionsNeverReachAWorkersWords) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> kept;
    std::optional<std::string> token;
  } cases[] = {
      {{"--token=s3", "-t"}, {"-t"}, "s3"},
      {{"--token", "s3", "-t"}, {"-t"}, "s3"},
      {{"--tok", "-t"}, {"-t"}, std::nullopt},
      {{"--toke=a", "--token=b", "x"}, {"x"}, "b"},
      {{"--to", "x"}, {"--to", "x"}, std::nullopt},
  };
  // Shortened forms down to "--tok" count as the option, but "--to" does not and stays. A
  // following word that begins with a dash is not taken as the value, so "-t" is kept. Of several
  // tokens the last one wins.
  for (const auto& c : cases) {
    auto out = completion::strip_token_options(c.words);
    EXPECT_EQ(out.words, c.kept);
    EXPECT_EQ(out.token, c.token);
  }
}

// Several processes at once: one claim of a file wins, never more than two workers, and
// a writer killed in the middle of its writes leaves a whole record behind.
TEST_F(CompletionCache, ProcessesCoordinateThroughFilesOnly) {
  const std::uint64_t now = cache::unix_now();
  // Runs the body in six child processes at nearly the same moment and returns how many of them
  // reported success. Each child blocks on a read from the first pipe until its last write end is
  // closed, and then sends one character through the second.
  auto race = [&](auto body) {
    int go[2];
    int results[2];
    EXPECT_EQ(::pipe(go), 0);
    EXPECT_EQ(::pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        // A child has to close its own copy of the write end, or its read would wait for itself
        // and never see the end of the pipe.
        char c;
        ::close(go[1]);
        (void)!::read(go[0], &c, 1);
        // The child reports and then leaves through _exit. It must not return into the test runner
        // or run the exit handlers and stdio buffers it inherited.
        const char won = body(i) ? '1' : '0';
        (void)!::write(results[1], &won, 1);
        ::_exit(0);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // every child starts now
    ::close(results[1]);
    // The loop ends once every write end is closed, which is why the parent gave up its own copy
    // first. The children are waited for only afterwards.
    int wins = 0;
    char c;
    while (::read(results[0], &c, 1) == 1) wins += c == '1';
    ::close(results[0]);
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    return wins;
  };
  // The winner exits without releasing anything. Its lock files outlive the process, and the next
  // race relies on that.
  EXPECT_EQ(race([&](int) { return completion::claim_refresh_locks(file("tags"), now).has_value(); }), 1);
  // The winner above holds slot 0; of six claims for six files only one finds slot 1.
  EXPECT_EQ(race([&](int i) { return completion::claim_refresh_locks(file("k" + std::to_string(i)), now).has_value(); }), 1);

  // The small first record makes the final count meaningful, since three candidates would mean
  // that none of the writer's records had arrived.
  const fs::path record = file("users");
  cache::store_candidates(record, list(3), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    for (int round = 0;; ++round) {
      // The length changes from 5000 to 5006 and round again, so successive records differ in size
      // and a mixture of two would not parse.
      cache::store_candidates(record, list(5000 + round % 7), 0);
      if (round == 3) (void)!::write(ready[1], "x", 1);
    }
  }
  char c;
  // The writer signals after its fourth store. The kill therefore falls into a running series of
  // writes, with at least one large record already in place.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  auto left = cache::read_record(record);
  // A torn record would be a miss here, so a readable one shows that the file was replaced as a
  // whole.
  ASSERT_TRUE(left);
  EXPECT_GE(left->candidates.size(), 5000u);
}

TEST(CompletionLoaders, AnswersBecomeCandidates) {
  using Json = nlohmann::ordered_json;
  auto values = [](const std::vector<Candidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.value);
    return out;
  };
  // Names are trimmed and merged, so "fav" appears once, while "follow" and empty names are left
  // out. "archived", "ignore", "like" and "wip" are not in the answer and are added by the
  // function, and the result is sorted.
  EXPECT_EQ(values(completion::tag_candidates_from(Json::parse(
                R"({"tags":[{"id":"+mine"},{"name":"=Public"},{"id":"follow"},{"id":"fav"},{"id":" fav "},{"id":""}]})"))),
            (std::vector<std::string>{"+mine", "=Public", "archived", "fav", "ignore", "like", "wip"}));
  // The sample has one organisation in two spellings and roles, and a group without an id that
  // still has a subgroup.
  const Json roles = Json::parse(R"({"me":{
    "founder":[{"id":"acme","type":"org","name":"Acme","groups":[{"id":"core"}]}],
    "member":[{"id":"ACME","type":"org"},{"id":"mine","type":"user_group","owner":"ann","groups":[{"id":"sub"}]},
              {"id":"","type":"user_group","groups":[{"id":"only"}]}]}})");
  auto orgs = completion::group_candidates_from(roles, completion::OrganisationsOnly{});
  // "acme" and "ACME" are merged without regard to case, and the founder entry, which comes first,
  // gives the description.
  ASSERT_EQ(orgs.size(), 1u);
  EXPECT_EQ(orgs[0].description, "Acme · founder");
  // Subgroups are listed next to their group, and "only" is offered although its parent has no
  // usable id.
  EXPECT_EQ(values(completion::group_candidates_from(roles, completion::UserGroupsOnly{})),
            (std::vector<std::string>{"mine", "only", "sub"}));
  EXPECT_EQ(values(completion::group_candidates_from(roles, completion::GroupsOfOrganisation{"ACME"})),
            (std::vector<std::string>{"core"}));
  // The fixed targets come first. An organisation is written with "+", a user's group with "@" and
  // its owner, and "~" goes before the group name.
  EXPECT_EQ(values(completion::share_candidates_from(roles)),
            (std::vector<std::string>{"public", "chat", "+acme", "+acme~core", "@ann~mine"}));
  // The id is trimmed, and the author in the row takes precedence over the name passed in. With
  // the last argument true, as further down, the author becomes part of the value.
  auto row = completion::resource_row_candidate(Json::parse(R"({"id":" abc ","type":"plot","author":{"username":"ann"}})"),
                                                kavro::services::resource_catalog::Kind::Plot, "bob", false);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value, "abc");
  EXPECT_EQ(row->description, "abc · plot · @ann");
  // An id that is not text gives no candidate, and the number is not converted.
  EXPECT_FALSE(completion::resource_row_candidate(Json::parse(R"({"id":5})"), kavro::services::resource_catalog::Kind::Plot, std::nullopt, false));
  EXPECT_EQ(completion::resource_row_candidate(Json::parse(R"({"id":"p1","author":{"username":"ann"}})"),
                                               kavro::services::resource_catalog::Kind::Plot,
                                               std::nullopt, true)->value, "@ann/p1");
  // This loader takes the raw text. Either "id" or "invite_id" will do, an entry with neither is
  // skipped, and an answer that is not a list gives no candidates.
  auto invites = completion::invitation_candidates_from(R"([{"id":"7","group":"core"},{"invite_id":"9"},{}])");
  ASSERT_EQ(invites.size(), 2u);
  EXPECT_EQ(invites[0].description, "core");
  EXPECT_EQ(invites[1].description, "pending invitation");
  EXPECT_TRUE(completion::invitation_candidates_from(R"({"a":1})").empty());
  // "ready" and "ready-1" pass, but "Ready" does not. Each label that is not empty gives one
  // reference, without its spaces and leading colons, and a doubled "@" shrinks to one. An image
  // without a repository is named by its author and id.
  EXPECT_EQ(values(completion::image_reference_candidates_from(Json::parse(R"({"images":[
      {"id":"i1","status":"ready","repo":" @@acme/base ","labels":[" prod ","","::latest"]},
      {"id":"i2","status":"Ready","repo":"x"},
      {"id":"img1","status":"ready-1","author":{"username":"ann"}}]})"))),
            (std::vector<std::string>{"@acme/base:prod", "@acme/base:latest", "@ann/img1"}));
  auto users = cache::users_response_candidates(Json::parse(R"({"users":[{"username":" alice ","name":"Alice A"},{"username":" "}]})"));
  // The second user name is blank after trimming and is dropped.
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0], Candidate::make("alice", "Alice A · user", "user"));
}

}  // namespace

#include "cli/completion/tree.hpp"

namespace {

namespace tree = kavro::cli::completion::tree;

TEST(CompletionTree, WordsSplitIntoDirectoryAndPrefix) {
  using completion::Slot;
  using K = kavro::services::resource_catalog::Kind;
  // Builds the context for one typed word. The parts left out stay empty, which is how the cases
  // below leave out the resource name or the user.
  auto ctx = [](Slot slot, std::string word, std::optional<kavro::services::resource_catalog::Kind> kind = {}, std::optional<std::string> name = {},
                std::optional<std::string> user = {}) {
    completion::CompletionContext c;
    c.slot = slot;
    c.typed = std::move(word);
    c.kind = kind;
    c.resource_name = std::move(name);
    c.scope.user = std::move(user);
    return c;
  };
  // A request pairs the directory to list with the typed text to put back before each result.
  // "users/ann/pl" is cut at its last slash, so "users/ann" is listed and the unfinished "pl" is
  // not sent. In a resource path the directory lies below the resource's own folder, and special
  // characters are escaped in the request but not in the text put back.
  struct Case {
    completion::CompletionContext context;
    std::optional<tree::TreeRequest> request;
  } cases[] = {
      {ctx(Slot::ApiPath, "users/ann/pl"), tree::TreeRequest{"users/ann", "users/ann/"}},
      {ctx(Slot::ApiPath, "/abc"), tree::TreeRequest{"", "/"}},
      {ctx(Slot::ApiPath, "abc"), tree::TreeRequest{"", ""}},
      {ctx(Slot::ResourcePath, "data/", K::Plot, "p1", "ann"), tree::TreeRequest{"users/ann/vis/plots/p1/data", "data/"}},
      {ctx(Slot::ResourcePath, "x", K::Job, "j1"), tree::TreeRequest{"code/jobs/j1", ""}},
      {ctx(Slot::ResourcePath, "x", K::Job), std::nullopt},
      // Typed names are one segment each, as the command will send them.
      {ctx(Slot::ResourcePath, "a#b/", K::Plot, "p#1", "a/b"), tree::TreeRequest{"users/a%2Fb/vis/plots/p%231/a%23b", "a#b/"}},
      {ctx(Slot::ResourcePath, "x", K::Plot, ".."), std::nullopt},
      {ctx(Slot::ResourcePath, "x", K::Plot, "p1", ".."), std::nullopt},
      {ctx(Slot::ResourcePath, "../x", K::Plot, "p1"), std::nullopt},
      {ctx(Slot::Tag, "a/b"), std::nullopt},
  };
  // A missing resource name, a ".." in any part, or a slot that takes no path gives no request, so
  // completion cannot climb out of the resource's folder.
  for (const auto& c : cases) EXPECT_EQ(tree::split_tree_word(c.context), c.request) << c.context.typed;
}

TEST(CompletionTree, DirectoryEntriesBecomeSegments) {
  using Json = nlohmann::ordered_json;
  // The segment comes from the "uri" if there is one and otherwise from the "name". A directory
  // ends in one slash, even if its name already had one.
  struct Case {
    std::string entry;
    std::string base;
    std::optional<std::string> value;
  } cases[] = {
      {R"({"type":"dir","uri":"/users/ann/data/","name":"data"})", "users/ann", "data/"},
      {R"({"type":"file","uri":"users/ann/x.txt"})", "users/ann", "x.txt"},
      {R"({"type":"file","uri":"users/ann"})", "users/ann", std::nullopt},
      {R"({"type":"file","uri":"users/ann/a/b"})", "users/ann", std::nullopt},
      {R"({"type":"file","uri":"users/ann/.."})", "users/ann", std::nullopt},
      {R"({"type":"file","uri":"other/x"})", "users/ann", std::nullopt},
      {R"({"type":"system_dir","name":"sys/"})", "users/ann", "sys/"},
      {R"({"type":"blob","name":"x"})", "", std::nullopt},
      {R"({"type":"file","name":"a?b"})", "", std::nullopt},
      {"{\"type\":\"file\",\"name\":\"a\\u0085b\"}", "", std::nullopt},
      {R"({"type":"link","uri":"top"})", "", "top"},
  };
  for (const auto& c : cases) {
    // Only direct children of the base count, so the base itself, "a/b" below it, ".." and paths
    // elsewhere are refused. So are unknown types and names with "?" or a control character.
    auto got = tree::entry_candidate(Json::parse(c.entry), c.base);
    EXPECT_EQ(got ? std::optional(got->value) : std::nullopt, c.value) << c.entry;
  }
  // An empty name leaves no segment to offer.
  auto described = tree::entry_candidate(Json::parse(R"({"type":"file","name":""})"), "");
  EXPECT_FALSE(described);
  described = tree::entry_candidate(Json::parse(R"({"type":"file","uri":"f"})"), "");
  ASSERT_TRUE(described);
  // This entry holds just a type and a path, so the type has to serve as the description.
  EXPECT_EQ(described->description, "file");
  EXPECT_EQ(described->kind, "file");
}

}  // namespace
