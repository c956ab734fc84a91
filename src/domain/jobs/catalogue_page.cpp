// A catalogue page read straight from its text. Every rule here mirrors a record reader
// of records.cpp (and of domain/records/sharing.cpp for shares, tags and the author): a
// member that reader names is read as it reads it, a member it does not name is passed
// over, and wherever it would fail (a repeated member, a wrong type, a null where none
// is allowed) this one declines, so that the full reading words the fault.
#include <array>
#include <cstdint>

#include "domain/jobs/records.hpp"
#include "platform/json/cursor.hpp"

namespace kavro::domain::jobs::records {

namespace catalogue_text {

using json::TextCursor;
using Step = TextCursor::Step;

// Calls `field(i)` for each member of the object whose key is names[i], passing over
// other members; declines a named member that comes twice. `seen` gets the members met.
template <std::size_t N, class Field>
bool members(TextCursor& c, const std::array<std::string_view, N>& names, std::uint32_t& seen, Field&& field) {
  static_assert(N <= 32);
  if (!c.object()) return false;
  seen = 0;
  std::size_t hint = 0;  // members usually come in the order asked for
  std::string_view key;
  for (;;) {
    const Step step = c.member(key);
    if (step == Step::end) return true;
    if (step == Step::declined) return false;
    std::size_t i = hint < N && names[hint] == key ? hint : N;
    for (std::size_t j = 0; i == N && j < N; ++j) {
      if (names[j] == key) i = j;
    }
    if (i == N) {
      if (!c.skip()) return false;
      continue;
    }
    if ((seen & (std::uint32_t{1} << i)) != 0) return false;
    seen |= std::uint32_t{1} << i;
    hint = i + 1;
    if (!field(i)) return false;
  }
}

// Calls `item(i)` for each item of the array, and answers how many there were.
template <class Item>
bool items(TextCursor& c, std::size_t& count, Item&& item) {
  if (!c.array()) return false;
  count = 0;
  for (;;) {
    const Step step = c.item();
    if (step == Step::end) return true;
    if (step == Step::declined || !item(count)) return false;
    ++count;
  }
}

// A vector read item by item into the elements it already has, so that their texts keep
// their room from one job to the next.
template <class T, class Read>
bool list(TextCursor& c, std::vector<T>& out, Read&& read) {
  std::size_t count = 0;
  const bool ok = items(c, count, [&](std::size_t i) {
    if (i == out.size()) out.emplace_back();
    return read(out[i]);
  });
  if (ok) out.resize(count);
  return ok;
}

bool optional_text(TextCursor& c, std::optional<std::string>& out) {
  if (c.null()) {
    out.reset();
    return true;
  }
  if (!out) out.emplace();
  return c.string(*out);
}

bool optional_u64(TextCursor& c, std::optional<std::uint64_t>& out) {
  if (c.null()) {
    out.reset();
    return true;
  }
  std::uint64_t value = 0;
  if (!c.u64(value)) return false;
  out = value;
  return true;
}

bool is_set(std::uint32_t seen, std::size_t i) { return (seen & (std::uint32_t{1} << i)) != 0; }

bool share(TextCursor& c, domain::records::GqlShare& out) {
  static constexpr std::array<std::string_view, 3> kNames{"id", "name", "type"};
  std::uint32_t seen = 0;
  if (!members(c, kNames, seen, [&](std::size_t i) {
        return c.string(i == 0 ? out.id : i == 1 ? out.name : out.type);
      })) {
    return false;
  }
  if (!is_set(seen, 0)) out.id.clear();
  if (!is_set(seen, 1)) out.name.clear();
  if (!is_set(seen, 2)) out.type.clear();
  return true;
}

bool tag(TextCursor& c, domain::records::GqlTag& out) {
  static constexpr std::array<std::string_view, 2> kNames{"id", "name"};
  std::uint32_t seen = 0;
  if (!members(c, kNames, seen, [&](std::size_t i) { return i == 0 ? c.string(out.id) : optional_text(c, out.name); })) {
    return false;
  }
  if (!is_set(seen, 0)) out.id.clear();
  if (!is_set(seen, 1)) out.name.reset();
  return true;
}

// A record of defaulted counts, each absent one zero.
template <std::size_t N>
bool counts(TextCursor& c, const std::array<std::string_view, N>& names, const std::array<std::uint64_t*, N>& out) {
  std::uint32_t seen = 0;
  if (!members(c, names, seen, [&](std::size_t i) { return c.u64(*out[i]); })) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!is_set(seen, i)) *out[i] = 0;
  }
  return true;
}

bool topic(TextCursor& c, GqlTopic& out) {
  static constexpr std::array<std::string_view, 3> kNames{"num_comments", "num_likes", "num_dislikes"};
  return counts(c, kNames, {&out.num_comments, &out.num_likes, &out.num_dislikes});
}

// A member read as an optional record: null or the record.
template <class T, class Read>
bool optional_record(TextCursor& c, std::optional<T>& out, Read&& read) {
  if (c.null()) {
    out.reset();
    return true;
  }
  if (!out) out.emplace();
  return read(*out);
}

enum Field : std::size_t {
  kId, kShortname, kName, kDescription, kSummary, kType, kUrl, kCreated, kUpdated, kPublic, kShared, kTags,
  kSocial, kTopics, kAuthor, kRunStats, kLastRunStatus, kLastRunTime, kLastRunDuration, kJobSteps, kCurrentStep,
  kSchedule, kTriggers, kEnabled, kEnabledUpdated, kFieldCount
};

constexpr std::array<std::string_view, kFieldCount> kJobFields{
    "id", "shortname", "name", "description", "summary", "type", "url", "created", "updated", "public", "shared",
    "tags", "social", "topics", "author", "run_stats", "last_run_status", "last_run_time", "last_run_duration",
    "job_steps", "current_step", "schedule", "triggers", "enabled", "enabled_updated"};

bool job_field(TextCursor& c, GqlJob& j, std::size_t field) {
  switch (field) {
    case kId: return c.string(j.id);
    case kShortname: return optional_text(c, j.shortname);
    case kName: return optional_text(c, j.name);
    case kDescription: return optional_text(c, j.description);
    case kSummary: return optional_text(c, j.summary);
    case kType: return optional_text(c, j.type);
    case kUrl: return optional_text(c, j.url);
    case kCreated: return c.string(j.created);
    case kUpdated: return c.string(j.updated);
    case kPublic: return c.boolean(j.is_public);
    case kShared: return list(c, j.shared, [&](domain::records::GqlShare& s) { return share(c, s); });
    case kTags: return list(c, j.tags, [&](domain::records::GqlTag& t) { return tag(c, t); });
    case kSocial: {
      static constexpr std::array<std::string_view, 1> kNames{"views"};
      return optional_record(c, j.social, [&](GqlSocial& s) { return counts(c, kNames, {&s.views}); });
    }
    case kTopics:
      return optional_record(c, j.topics, [&](std::vector<GqlTopic>& topics) {
        return list(c, topics, [&](GqlTopic& t) { return topic(c, t); });
      });
    case kAuthor: {
      static constexpr std::array<std::string_view, 1> kNames{"username"};
      std::uint32_t seen = 0;
      if (!members(c, kNames, seen, [&](std::size_t) { return c.string(j.author.username); })) return false;
      if (!is_set(seen, 0)) j.author.username.clear();
      return true;
    }
    case kRunStats: {
      static constexpr std::array<std::string_view, 5> kNames{"total", "success", "failed", "canceled", "running"};
      return optional_record(c, j.run_stats, [&](GqlRunStats& s) {
        return counts(c, kNames, {&s.total, &s.success, &s.failed, &s.canceled, &s.running});
      });
    }
    case kLastRunStatus: return optional_text(c, j.last_run_status);
    case kLastRunTime: return optional_text(c, j.last_run_time);
    case kLastRunDuration: {
      if (c.null()) {
        j.last_run_duration.reset();
        return true;
      }
      double value = 0;
      if (!c.f64(value)) return false;
      j.last_run_duration = value;
      return true;
    }
    case kJobSteps: return optional_u64(c, j.job_steps);
    case kCurrentStep: return optional_u64(c, j.current_step);
    case kSchedule: return optional_text(c, j.schedule);
    case kTriggers:
      return optional_record(c, j.triggers, [&](std::vector<std::string>& triggers) {
        return list(c, triggers, [&](std::string& t) { return c.string(t); });
      });
    case kEnabled: return optional_text(c, j.enabled);
    case kEnabledUpdated: return optional_text(c, j.enabled_updated);
    default: return false;
  }
}

// A member the job did not have takes the value its reader gives an absent one.
void absent_field(GqlJob& j, std::size_t field) {
  switch (field) {
    case kId: j.id.clear(); break;
    case kShortname: j.shortname.reset(); break;
    case kName: j.name.reset(); break;
    case kDescription: j.description.reset(); break;
    case kSummary: j.summary.reset(); break;
    case kType: j.type.reset(); break;
    case kUrl: j.url.reset(); break;
    case kCreated: j.created.clear(); break;
    case kUpdated: j.updated.clear(); break;
    case kPublic: j.is_public = false; break;
    case kShared: j.shared.clear(); break;
    case kTags: j.tags.clear(); break;
    case kSocial: j.social.reset(); break;
    case kTopics: j.topics.reset(); break;
    case kAuthor: j.author.username.clear(); break;
    case kRunStats: j.run_stats.reset(); break;
    case kLastRunStatus: j.last_run_status.reset(); break;
    case kLastRunTime: j.last_run_time.reset(); break;
    case kLastRunDuration: j.last_run_duration.reset(); break;
    case kJobSteps: j.job_steps.reset(); break;
    case kCurrentStep: j.current_step.reset(); break;
    case kSchedule: j.schedule.reset(); break;
    case kTriggers: j.triggers.reset(); break;
    case kEnabled: j.enabled.reset(); break;
    case kEnabledUpdated: j.enabled_updated.reset(); break;
    default: break;
  }
}

bool job(TextCursor& c, GqlJob& j) {
  std::uint32_t seen = 0;
  if (!members(c, kJobFields, seen, [&](std::size_t i) { return job_field(c, j, i); })) return false;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (!is_set(seen, i)) absent_field(j, i);
  }
  return true;
}

// "data": its jobs handed over one by one; "repos", which a catalogue page never asks
// for, only when empty.
bool data(TextCursor& c, GqlJob& scratch, const std::function<void(const GqlJob&)>& each, std::size_t& jobs) {
  static constexpr std::array<std::string_view, 2> kNames{"jobs", "repos"};
  std::uint32_t seen = 0;
  jobs = 0;
  return members(c, kNames, seen, [&](std::size_t i) {
    std::size_t count = 0;
    if (i == 1) return items(c, count, [](std::size_t) { return false; });
    return items(c, jobs, [&](std::size_t) {
      if (!job(c, scratch)) return false;
      each(scratch);
      return true;
    });
  });
}

}  // namespace catalogue_text

std::optional<std::size_t> read_catalogue_page(std::string_view body, GqlJob& scratch,
                                               const std::function<void(const GqlJob&)>& each) {
  using namespace catalogue_text;
  static constexpr std::array<std::string_view, 2> kNames{"data", "errors"};
  TextCursor c(body);
  std::uint32_t seen = 0;
  std::size_t jobs = 0;
  const bool ok = members(c, kNames, seen, [&](std::size_t i) {
    std::size_t count = 0;
    // Errors, even beside data, make the page a failure the full reading words.
    if (i == 1) return items(c, count, [](std::size_t) { return false; });
    return data(c, scratch, each, jobs);
  });
  if (!ok || !is_set(seen, 0) || !c.at_end()) return std::nullopt;
  return jobs;
}

}  // namespace kavro::domain::jobs::records
