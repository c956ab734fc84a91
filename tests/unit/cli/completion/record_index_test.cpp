#include "cli/completion/record_index.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cli/completion/cache.hpp"
#include "cli/completion/finishing.hpp"
#include "platform/text/ascii.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace cache = kavro::cli::completion::cache;
namespace completion = kavro::cli::completion;
namespace fs = std::filesystem;
using completion::Candidate;
using completion::CandidateView;
using completion::CompletionShell;

namespace {

class CompletionIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_CACHE_HOME", base_.string());
    env_.set("KAVRO_COMPLETION_REFRESH_WORKER", std::nullopt);
    profile_.api_root = "http://127.0.0.1:1/v1/";
    profile_.config_path = base_ / "kavro.conf";
    profile_.token = "tok";
    record_ = *cache::path_for_key("users", {}, profile_);
  }

  // The stamp a reader takes of the record as it now stands.
  cache::RecordStamp stamp() const {
    struct stat st {};
    EXPECT_EQ(::stat(record_.c_str(), &st), 0);
    const std::string text = kavro::testing::read_file(record_);
    return cache::RecordStamp::of(st, text);
  }
  // Opened, and its lengths fit its pool, as a whole list needs them to.
  bool index_in_use() const {
    auto index = cache::RecordIndex::open(cache::index_path(record_), stamp());
    return index && index->map_for_walk() && index->lengths_fit();
  }

  // A narrowed word's search of the index keys selects what matching every candidate
  // selects, in the same order, for each word and both shells.
  void expect_key_search_agrees(const std::vector<std::string>& words, std::uint64_t now, const std::string& label) {
    for (const auto shell : {CompletionShell::Bash, CompletionShell::Zsh}) {
      for (const auto& word : words) {
        const completion::FinishingMatcher matcher(word, shell);
        const cache::KeepCandidate keep = [&](const CandidateView& c) { return matcher(c); };
        const auto searched = cache::read_record_viewing(record_, now, keep, matcher.held_text());
        const auto matched = cache::read_record_viewing(record_, now, keep);
        ASSERT_TRUE(searched && matched);
        EXPECT_EQ(completion::materialise(searched->candidates.list), completion::materialise(matched->candidates.list))
            << label << "word [" << word << "] shell " << static_cast<int>(shell);
        EXPECT_TRUE(searched->candidates.listing_order);
      }
    }
  }

  static cache::KeepCandidate keep_all() {
    return [](const CandidateView&) { return true; };
  }
  // What a previous version of the program leaves: the record alone, written in place of
  // whatever was there.
  void write_plain(const std::string& text) {
    const fs::path temp = record_.string() + ".plain";
    kavro::testing::write_file(temp, text);
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(temp, record_);
  }

  kavro::testing::TempDir temp_{"cidx"};
  const fs::path base_ = temp_.path();
  kavro::testing::ScopedEnv env_;
  kavro::services::config::Profile profile_;
  fs::path record_;
};

// Names and descriptions as the service may hand them over: escapes, control and
// multi-byte characters, marks, case twins, duplicates, directories, empty texts.
std::vector<Candidate> odd_candidates() {
  return {
      Candidate::make("zed", "Zed Last · user", "user"),
      Candidate::make("Alice", "Alice A · user", "user"),
      Candidate::make("alice", "another alice", "user"),
      Candidate::make("alice", "duplicate value", "user"),
      Candidate::make("al\"ice\\", "quote\tand\nline", "user"),
      Candidate::make("+bob", "marked · user", "user"),
      Candidate::make("@carol", "", ""),
      Candidate::make("dir/", "a directory", "directory"),
      Candidate::make("", "empty value", "user"),
      Candidate::make("\xC3\xA9lodie", "\xC3\x89lodie \xE2\x80\x83wide\xC2\x85space", "user"),
      Candidate::make("\x01" "ctl\x7F", "\xC2\x9F c1", "user"),
      Candidate::make("user9", "User Number 9", "user"),
      Candidate::make("user99", "User Number 99", "user"),
      Candidate::make("zed2", "last one", "user"),
  };
}

std::vector<Candidate> finished(std::vector<Candidate> list, const std::string& typed, CompletionShell shell) {
  completion::CompletionContext context;
  context.slot = completion::Slot::UserName;
  context.typed = typed;
  return completion::finish_candidates(context, std::move(list), shell, std::nullopt);
}

TEST_F(CompletionIndex, AnswersMatchTheRecordForEveryWordAndShell) {
  const auto candidates = odd_candidates();
  const std::uint64_t now = cache::unix_now();
  ASSERT_TRUE(cache::write_record(record_, candidates, 0, now));
  ASSERT_TRUE(fs::exists(cache::index_path(record_)));
  ASSERT_TRUE(index_in_use());
  const auto whole = cache::read_record(record_, now);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->candidates, candidates);

  // The empty word, an exact name, no match, a prefix of the last name, case and marks,
  // description words, bytes outside ASCII.
  const std::string words[] = {"",      "alice", "ALICE", "zz",    "zed",      "ze",     "+b",   "b",
                               "user9", "Num",   "dup",   "\xC3\xA9", "\xC3\x89", "wide",   "space", "al\"",
                               "dir",   "@",     "last",  "\x01",  "c1",       "zed2x"};
  for (const auto shell : {CompletionShell::Bash, CompletionShell::Zsh, CompletionShell::Fish, CompletionShell::None}) {
    for (const auto& word : words) {
      const cache::KeepCandidate keep = [&](const CandidateView& c) {
        return completion::finishing_match(c, word, shell);
      };
      auto selected = cache::read_record_selecting(record_, now, keep);
      ASSERT_TRUE(selected);
      EXPECT_EQ(selected->written_at, whole->written_at);
      EXPECT_EQ(selected->generation, whole->generation);
      EXPECT_EQ(finished(selected->candidates, word, shell), finished(whole->candidates, word, shell))
          << "word [" << word << "] shell " << static_cast<int>(shell);
    }
  }
  // The full list comes in answer order, so the finishing step has nothing to sort.
  auto all = cache::read_record_selecting(record_, now, keep_all());
  ASSERT_TRUE(all);
  EXPECT_TRUE(std::ranges::is_sorted(all->candidates, [](const Candidate& a, const Candidate& b) {
    return completion::completion_order_less(a, b, "");
  }));
  EXPECT_EQ(all->candidates.size(), candidates.size());
}

// The search for the word's held text leaves out only candidates the matcher refuses: the
// selection is the one matching every candidate gives, in the same order, with words that
// fall in a value, a description, a kind, across two candidates' texts, or nowhere.
TEST_F(CompletionIndex, SearchingTheHeldTextSelectsWhatMatchingEveryCandidateSelects) {
  std::vector<Candidate> candidates = odd_candidates();
  for (int i = 0; i < 300; ++i) {
    candidates.push_back(Candidate::make("user" + std::to_string(i * 37), "User Number " + std::to_string(i) + " \xC2\xB7 user",
                                         i % 5 ? "user" : "org"));
  }
  const std::uint64_t now = cache::unix_now();
  ASSERT_TRUE(cache::write_record(record_, candidates, 0, now));
  ASSERT_TRUE(index_in_use());
  expect_key_search_agrees({"user1",  "USER99", "user", "Number 2", "org",  "rg",   "userorg", "er9",
                            "@user9", "+b",     "b",    "alice",    "\xC3\xA9", "wide", "c1",      "nothing",
                            "9 ",     "last",   "@",    "u",        "Zed2",  "dir",
                            // Longer than the 8 bytes of text each key carries: the rest
                            // is read from the text, the end of which can come first.
                            "user11063", "USER1106", "user10360", "user110630", "Number 29", "number 299 \xC2\xB7",
                            "number 299 \xC2\xB7 user", "number 299 \xC2\xB7 userx", "User Numbe", "user Number 1"},
                           now, "");
  // A record read for want of an index gives no order to rely on.
  ::unlink(cache::index_path(record_).c_str());
  const auto parsed = cache::read_record_viewing(record_, now, keep_all());
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->candidates.listing_order);
}

// The same over generated lists and words: texts made of letters of both cases, digits,
// marks, ASCII and Unicode white space and characters outside ASCII, and words cut from
// those texts or made the same way.
TEST_F(CompletionIndex, SearchingTheKeysSelectsWhatMatchingEveryCandidateSelectsOverGeneratedLists) {
  const std::vector<std::string> pieces = {"a",  "b",  "A",  "B",  "1",  " ",  "  ", "+",  "@",  "/",
                                           "=",  "\t", "\n", "\xC2\xA0", "\xE2\x80\x83", "\xC3\xA9", "\xC3\x89",
                                           "\xC2\xB7", "ab", "user"};
  std::mt19937 random(20261216);
  auto text = [&](std::size_t most) {
    std::string out;
    for (std::size_t n = random() % (most + 1); n > 0; --n) out += pieces[random() % pieces.size()];
    return out;
  };
  const std::uint64_t now = cache::unix_now();
  for (int round = 0; round < 12; ++round) {
    std::vector<Candidate> candidates;
    for (int i = 0; i < 150; ++i) candidates.push_back(Candidate::make(text(5), text(8), text(2)));
    ASSERT_TRUE(cache::write_record(record_, candidates, 0, now));
    ASSERT_TRUE(index_in_use());
    std::vector<std::string> words;
    for (int i = 0; i < 40; ++i) words.push_back(text(3));
    for (int i = 0; i < 40; ++i) {
      const auto& c = candidates[random() % candidates.size()];
      const std::string& from = random() % 2 ? c.value : c.description;
      const std::size_t at = from.empty() ? 0 : random() % from.size();
      words.push_back(from.substr(at, 1 + random() % 4));
    }
    expect_key_search_agrees(words, now, "round " + std::to_string(round) + " ");
  }
}

// Key texts are ordered eight bytes at a time with their capitals folded: texts that differ
// in case, on either side of an eight-byte stretch, in the bytes beside 'A' and 'Z', outside
// ASCII or only in length are found as matching every candidate finds them.
TEST_F(CompletionIndex, KeysThatDifferAroundEightByteStretchesAreFound) {
  const std::vector<std::string> texts = {
      "abcdefgh",         "ABCDEFGH",          "abcdefg",           "abcdefgH",         "abcdefghi",
      "ABCDEFGHI",        "abcdefgh@",         "abcdefgh[",         "abcdefgh`",        "abcdefgh{",
      "abcdefgZ",         "abcdefg@",          "abcdefg[",          "abcdefg\xC3\x81",  "abcdefg\xC3\xA1",
      "abcdefghijklmnoP", "abcdefghijklmnop",  "abcdefghijklmnoq",  "abcdefghijklmno",  "abcdefghijklmnopq",
      "ABCDEFGHIJKLMNOPQ", "Generated plots number 12", "generated plots number 123", "generated plots number 13",
      "x"};
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    candidates.push_back(Candidate::make(texts[i], "item " + texts[texts.size() - 1 - i] + " \xC2\xB7 line", "plot"));
  }
  const std::uint64_t now = cache::unix_now();
  ASSERT_TRUE(cache::write_record(record_, candidates, 0, now));
  ASSERT_TRUE(index_in_use());
  std::vector<std::string> words;
  for (const auto& text : texts) {
    for (const std::size_t length : {std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{16}, text.size()}) {
      const std::string word = text.substr(0, length);
      words.push_back(word);
      words.push_back(kavro::platform::text::to_ascii_upper(word));
    }
  }
  expect_key_search_agrees(words, now, "");
}

// A whole list handed over in batches is the list laid out: across batch boundaries, with
// repeated values (which the index then does not vouch for) and without.
TEST_F(CompletionIndex, AWholeListInBatchesIsTheListLaidOut) {
  const std::uint64_t now = cache::unix_now();
  std::vector<Candidate> distinct;
  for (int i = 0; i < 700; ++i) distinct.push_back(Candidate::make("u" + std::to_string(i), "d", "user"));
  std::vector<Candidate> repeated = odd_candidates();
  repeated.insert(repeated.end(), distinct.begin(), distinct.end());
  struct Case {
    std::vector<Candidate> list;
    bool distinct_values;
  } cases[] = {{distinct, true}, {repeated, false}, {{}, true}, {odd_candidates(), false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(cache::write_record(record_, c.list, 0, now));
    ASSERT_TRUE(index_in_use());
    auto batched = cache::read_record_viewing(record_, now, {}, {}, true);
    const auto laid_out = cache::read_record_viewing(record_, now, {});
    ASSERT_TRUE(batched && laid_out);
    EXPECT_TRUE(batched->candidates.list.empty());
    ASSERT_TRUE(batched->candidates.batches);
    EXPECT_EQ(batched->candidates.distinct_values, c.distinct_values) << c.list.size();
    batched->candidates.lay_out();
    EXPECT_EQ(completion::materialise(batched->candidates.list), completion::materialise(laid_out->candidates.list))
        << c.list.size();
  }
  // Without an index the record is read whole, as before.
  ::unlink(cache::index_path(record_).c_str());
  const auto parsed = cache::read_record_viewing(record_, now, {}, {}, true);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->candidates.batches);
  EXPECT_EQ(parsed->candidates.list.size(), odd_candidates().size());
}

TEST_F(CompletionIndex, JudgesTheRecordAsTheRecordReaderDoes) {
  const std::uint64_t now = 1'000'000;
  struct Case {
    std::uint64_t written_at;
    bool step_generation;
  } cases[] = {{now, false}, {now - 20, false}, {now + 300, false}, {now + 301, false}, {now - 5, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(cache::write_record(record_, odd_candidates(), cache::read_generation(record_), c.written_at));
    if (c.step_generation) cache::advance_generation(profile_);
    ASSERT_TRUE(index_in_use());
    const auto whole = cache::read_record(record_, now);
    const auto selected = cache::read_record_selecting(record_, now, keep_all());
    ASSERT_EQ(selected.has_value(), whole.has_value()) << c.written_at;
    if (whole) {
      EXPECT_EQ(selected->written_at, whole->written_at);
      EXPECT_EQ(cache::record_age(*selected, now), cache::record_age(*whole, now));
    }
  }
  // More candidates than a record holds: the index keeps the same first ones.
  std::vector<Candidate> many;
  for (int i = 0; i < 20010; ++i) many.push_back(Candidate::make("v" + std::to_string(20010 - i), "", "k"));
  ASSERT_TRUE(cache::write_record(record_, many, cache::read_generation(record_), now));
  ASSERT_TRUE(index_in_use());
  auto selected = cache::read_record_selecting(record_, now, keep_all());
  auto whole = cache::read_record(record_, now);
  ASSERT_TRUE(selected && whole);
  EXPECT_EQ(finished(selected->candidates, "", CompletionShell::Zsh), finished(whole->candidates, "", CompletionShell::Zsh));
}

// Anything but the index of this very record file is ignored, and the record answers.
TEST_F(CompletionIndex, AnIndexOfAnythingElseFallsBackToTheRecord) {
  const std::uint64_t now = cache::unix_now();
  const std::vector<Candidate> old_list = {Candidate::make("old", "from the index", "user")};
  const std::string newer = completion::cache_record_text(0, now, {Candidate::make("new", "from the record", "user")});
  const fs::path index = cache::index_path(record_);
  auto answer = [&] {
    auto r = cache::read_record_selecting(record_, now, keep_all());
    return r ? r->candidates : std::vector<Candidate>{Candidate::make("<none>", "", "")};
  };
  // The answer to a narrowed word, which searches the index's keys.
  auto narrowed = [&](std::string_view word) {
    const completion::FinishingMatcher matcher(word, CompletionShell::Zsh);
    const cache::KeepCandidate keep = [&](const CandidateView& c) { return matcher(c); };
    auto r = cache::read_record_viewing(record_, now, keep, matcher.held_text());
    return r ? completion::materialise(r->candidates.list) : std::vector<Candidate>{Candidate::make("<none>", "", "")};
  };
  auto reset = [&] {
    ASSERT_TRUE(cache::write_record(record_, old_list, 0, now));
    ASSERT_TRUE(index_in_use());
  };
  const std::string good_index = [&] {
    reset();
    return kavro::testing::read_file(index);
  }();
  auto set_index = [&](const std::string& bytes) {
    fs::remove(index);
    kavro::testing::write_file(index, bytes);
    fs::permissions(index, fs::perms::owner_read | fs::perms::owner_write);
  };

  // A record written since (by a previous version of the program, without an index).
  reset();
  write_plain(newer);
  EXPECT_EQ(answer(), cache::read_record(record_, now)->candidates);
  EXPECT_EQ(answer()[0].value, "new");

  // The same record file changed in place to the same size and time: its first bytes differ.
  reset();
  {
    struct stat st {};
    ASSERT_EQ(::stat(record_.c_str(), &st), 0);
    std::string text = kavro::testing::read_file(record_);
    text.replace(text.find("\"generation\":0"), 14, "\"generation\":7");
    const int fd = ::open(record_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    EXPECT_FALSE(index_in_use());
    auto read = cache::read_record_selecting(record_, now, keep_all());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->generation, 7u);
  }

  // Where the parts of an index of one candidate begin: the header, then the lengths (12
  // bytes), where the candidate starts (4), the keys (20 bytes each), the pool.
  constexpr std::size_t kLengthsAt = 168, kStartsAt = kLengthsAt + 12, kKeysAt = kStartsAt + 4, kKeyBytes = 20;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"missing", ""},
      {"cut short by a third", good_index.substr(0, good_index.size() - good_index.size() / 3)},
      {"one byte short", good_index.substr(0, good_index.size() - 1)},
      {"one byte more", good_index + "x"},
      {"foreign magic", "X" + good_index.substr(1)},
      {"a length past the pool", [&] {
         std::string b = good_index;
         b[kLengthsAt] ^= 0x40;
         return b;
       }()},
      {"empty file", std::string()},
  };
  for (const auto& c : cases) {
    reset();
    if (std::string_view(c.what) == "missing") {
      fs::remove(index);
    } else {
      set_index(c.bytes);
    }
    EXPECT_FALSE(index_in_use()) << c.what;
    EXPECT_EQ(answer(), old_list) << c.what;  // the record's own candidates
    EXPECT_EQ(narrowed("ind"), old_list) << c.what;
  }
  // A narrowed word reads keys and candidates found by them, each checked as it is read:
  // one that points outside the index drops the index, and the record answers.
  struct Damage {
    const char* what;
    std::size_t at;
    char value;
  } damages[] = {
      {"a key past the pool", kKeysAt + 1, 0x40},
      {"a key longer than the pool", kKeysAt + kKeyBytes + 5, 0x10},
      {"a key of no candidate", kKeysAt + 8, 0x05},
      {"a candidate starting past the pool", kStartsAt + 2, 0x01},
  };
  for (const auto& d : damages) {
    for (const char* word : {"old", "from", "the", "ind", "o"}) {
      reset();
      std::string bytes = good_index;
      ASSERT_LT(d.at, bytes.size());
      bytes[d.at] = static_cast<char>(bytes[d.at] ^ d.value);
      set_index(bytes);
      EXPECT_EQ(narrowed(word), old_list) << d.what << " " << word;
    }
  }
  // The record that does not parse answers nothing, index or not.
  reset();
  {
    const std::string torn = kavro::testing::read_file(record_).substr(0, 20);
    const int fd = ::open(record_.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, torn.data(), torn.size()), static_cast<ssize_t>(torn.size()));
    ::close(fd);
    EXPECT_FALSE(cache::read_record_selecting(record_, now, keep_all()));
  }

  // An index others could have written, or a link, is not believed.
  reset();
  fs::permissions(index, fs::perms::group_write, fs::perm_options::add);
  EXPECT_FALSE(index_in_use());
  reset();
  fs::rename(index, base_ / "elsewhere.index");
  fs::create_symlink(base_ / "elsewhere.index", index);
  EXPECT_FALSE(index_in_use());
  EXPECT_EQ(answer(), old_list);
}

// Whatever bytes an index holds past its stamp, every reading stays inside them: damaged
// copies (bytes changed in the counts, the tables or the pool, or cut short) are opened
// from memory of their exact size, where the address sanitizer sees any read past it.
TEST_F(CompletionIndex, DamagedIndexesAreReadInsideTheirBytes) {
  std::vector<Candidate> candidates = odd_candidates();
  for (int i = 0; i < 40; ++i) candidates.push_back(Candidate::make("user" + std::to_string(i), "User Number " + std::to_string(i), "user"));
  ASSERT_TRUE(cache::write_record(record_, candidates, 0, cache::unix_now()));
  const std::string good = kavro::testing::read_file(cache::index_path(record_));
  const cache::RecordStamp now_stamp = stamp();
  ASSERT_TRUE(cache::RecordIndex::over(good, now_stamp));
  constexpr std::size_t kCountsAt = 144;  // count, flags, pool size, key count, then the tables
  std::mt19937 random(1216);
  int opened = 0, walked = 0;
  for (int round = 0; round < 3000; ++round) {
    std::size_t size = good.size();
    if (round % 10 == 0) size = kCountsAt + 24 + random() % (good.size() - kCountsAt - 24);
    auto bytes = std::make_unique<char[]>(size);
    std::memcpy(bytes.get(), good.data(), size);
    for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
      const std::size_t at = kCountsAt + random() % (size - kCountsAt);
      bytes[at] = static_cast<char>(random() % 256);
    }
    const auto index = cache::RecordIndex::over(std::string_view(bytes.get(), size), now_stamp);
    if (!index) continue;
    ++opened;
    std::size_t seen = 0;
    for (const char* word : {"a", "user", "user1", "zed", "num", "\xC3\xA9", "z"}) {
      const auto found = index->select_views_starting(word, [&](const CandidateView& c) {
        seen += c.value.size() + c.description.size() + c.kind.size();
        return true;
      });
      if (found) seen += found->size();
    }
    if (index->lengths_fit()) {
      ++walked;
      cache::RecordIndex::Cursor cursor;
      CandidateView some[7];
      while (const std::size_t n = index->read_views(cursor, some)) {
        for (std::size_t i = 0; i < n; ++i) seen += some[i].value.size() + some[i].description.size() + some[i].kind.size();
      }
    }
    EXPECT_GE(seen, 0u);
  }
  // The damage mostly lands where opening cannot see it, so the readings ran.
  EXPECT_GT(opened, 1000);
  EXPECT_GT(walked, 500);
}

// What a narrowed search of `index` for `word` selects, keeping every candidate: each
// candidate's value and description; nothing when the search refuses the index.
std::optional<std::vector<std::string>> found_texts(const cache::RecordIndex& index, const char* word) {
  auto found = index.select_views_starting(word, [](const CandidateView&) { return true; });
  if (!found) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& c : *found) out.push_back(std::string(c.value) + '\t' + std::string(c.description));
  return out;
}

// A narrowed search reads the keys from the file rather than the mapping; over damaged
// copies it finds what the same search over the bytes in memory finds, and refuses what
// that refuses.
TEST_F(CompletionIndex, DamagedIndexesSearchedInTheFileAnswerAsInMemory) {
  std::vector<Candidate> candidates = odd_candidates();
  for (int i = 0; i < 40; ++i) candidates.push_back(Candidate::make("user" + std::to_string(i), "User Number " + std::to_string(i), "user"));
  ASSERT_TRUE(cache::write_record(record_, candidates, 0, cache::unix_now()));
  const std::string good = kavro::testing::read_file(cache::index_path(record_));
  const cache::RecordStamp now_stamp = stamp();
  const fs::path copy = record_.parent_path() / "copy.index";
  constexpr std::size_t kCountsAt = 144;
  std::mt19937 random(1217);
  int compared = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
      bytes[kCountsAt + random() % (bytes.size() - kCountsAt)] = static_cast<char>(random() % 256);
    }
    kavro::testing::write_file(copy, bytes);
    ::chmod(copy.c_str(), 0600);
    const auto in_memory = cache::RecordIndex::over(bytes, now_stamp);
    const auto in_file = cache::RecordIndex::open(copy, now_stamp);
    ASSERT_EQ(in_memory.has_value(), in_file.has_value()) << round;
    if (!in_memory) continue;
    for (const char* word : {"a", "user", "user1", "zed", "num", "\xC3\xA9", "z"}) {
      EXPECT_EQ(found_texts(*in_file, word), found_texts(*in_memory, word)) << round << " " << word;
      ++compared;
    }
  }
  EXPECT_GT(compared, 300);
}

// Candidates a word finds far apart in the index (hundreds of places between them, their
// texts pages apart) are read from the file one by one, and come out as the same search
// over the bytes in memory gives them.
TEST_F(CompletionIndex, WidelySpreadCandidatesReadFromTheFileAsInMemory) {
  std::vector<Candidate> candidates;
  candidates.push_back(Candidate::make("alpha", "zeta first", "user"));
  for (int i = 0; i < 2000; ++i) {
    candidates.push_back(Candidate::make("m" + std::to_string(10000 + i), std::string(40, 'd'), "user"));
  }
  candidates.push_back(Candidate::make("zulu", "zeta last", "user"));
  ASSERT_TRUE(cache::write_record(record_, candidates, 0, cache::unix_now()));
  const std::string bytes = kavro::testing::read_file(cache::index_path(record_));
  ASSERT_GT(bytes.size(), 2000u * 40u);
  const auto in_memory = cache::RecordIndex::over(bytes, stamp());
  const auto in_file = cache::RecordIndex::open(cache::index_path(record_), stamp());
  ASSERT_TRUE(in_memory && in_file);
  // "m1000": ten neighbours read at once; "m100": a hundred neighbours whose texts take
  // more than a page, read one by one; "zeta" and "m": far apart.
  for (const char* word : {"zeta", "m1000", "m100", "alpha", "zulu", "m"}) {
    const auto from_file = found_texts(*in_file, word);
    ASSERT_TRUE(from_file) << word;
    EXPECT_EQ(from_file, found_texts(*in_memory, word)) << word;
    if (std::string_view(word) == "zeta") {
      EXPECT_EQ(*from_file, (std::vector<std::string>{"alpha\tzeta first", "zulu\tzeta last"}));
    }
  }
}

// Bytes that are not UTF-8 reach the record as U+FFFD; the index holds what the record
// holds, and text that is no record gets no index at all.
TEST_F(CompletionIndex, IndexHoldsWhatTheRecordHolds) {
  const std::uint64_t now = cache::unix_now();
  ASSERT_TRUE(cache::write_record(record_, {Candidate::make("bad\xFF", "\xC0 desc", "k")}, 0, now));
  ASSERT_TRUE(index_in_use());
  const auto whole = cache::read_record(record_, now);
  const auto selected = cache::read_record_selecting(record_, now, keep_all());
  ASSERT_TRUE(whole && selected);
  EXPECT_EQ(whole->candidates[0].value, "bad\xEF\xBF\xBD");
  EXPECT_EQ(selected->candidates, whole->candidates);
  EXPECT_FALSE(cache::index_text(stamp(), "{}"));
  EXPECT_FALSE(cache::index_text(stamp(), "not a record"));
}

// A writer indexes the candidates it just wrote without reading its text back: the index
// is byte for byte the one a reading of the text gives, over odd texts, bytes that are no
// UTF-8 and more candidates than a record keeps.
TEST_F(CompletionIndex, AnIndexOfTheWrittenCandidatesIsTheIndexOfTheirText) {
  std::vector<Candidate> many;
  for (std::size_t i = 0; i < completion::kMaxCandidates + 3; ++i) {
    many.push_back(Candidate::make("plot" + std::to_string(i * 7919 % 100003), "Plot number " + std::to_string(i) + " · line",
                                   "plot"));
  }
  const std::vector<Candidate> lists[] = {odd_candidates(), {Candidate::make("bad\xFF", "\xC0 desc", "k")}, many, {}};
  for (const auto& list : lists) {
    const std::string text = completion::cache_record_text(42, 1700000000, list);
    cache::RecordStamp stamp;
    stamp.inode = 7;
    stamp.size = text.size();
    stamp.head = text.substr(0, cache::kIndexHeadBytes);
    const auto read_back = cache::index_text(stamp, text);
    const auto direct = cache::index_of_written(stamp, text, 42, 1700000000, list);
    ASSERT_TRUE(read_back && direct) << list.size();
    EXPECT_TRUE(*direct == *read_back) << list.size() << " candidates";
  }
}

// A writer that keeps replacing the record never lets a reader see half of either file:
// every answer is one whole list or the other.
TEST_F(CompletionIndex, ReadersSeeWholeListsWhileWritersReplaceThem) {
  auto list = [](int n) {
    std::vector<Candidate> out;
    for (int i = 0; i < n; ++i) out.push_back(Candidate::make("n" + std::to_string(i), "d", "k"));
    return out;
  };
  cache::store_candidates(record_, list(300), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    for (int round = 0;; ++round) {
      cache::store_candidates(record_, list(round % 2 == 0 ? 300 : 700), 0);
      if (round == 3) (void)!::write(ready[1], "x", 1);
    }
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  for (int i = 0; i < 300; ++i) {
    auto read = cache::read_record_selecting(record_, cache::unix_now(), keep_all());
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->candidates.size() == 300 || read->candidates.size() == 700) << read->candidates.size();
    const auto n = static_cast<int>(read->candidates.size());
    EXPECT_EQ(finished(read->candidates, "", CompletionShell::Zsh), finished(list(n), "", CompletionShell::Zsh));
  }
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
}

}  // namespace
