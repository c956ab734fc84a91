#include "cli/groups/answer_rows.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <tuple>

#include "cli/comments/thread.hpp"
#include "cli/groups/answer_shape.hpp"
#include "cli/groups/answer_text.hpp"
#include "cli/groups/checks.hpp"
#include "cli/groups/reachable.hpp"
#include "cli/listing/counted_kinds.hpp"
#include "cli/listing/field_index.hpp"
#include "cli/listing/query.hpp"
#include "cli/listing/text.hpp"
#include "platform/text/ascii.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::groups {

namespace {

// An entry of the answer's `groups` (or of the first one's): its members but the lists a
// reader took item by item, for the same judgement of its key and name.
bool keyed_entry(const Json& shell, std::string_view name, std::uint64_t number, std::string_view label) {
  return !listing::invalid_keyed_entry(shell, name, number, "id", label);
}

// The rows of the group's resources read item by item from the answer's text, each made
// and let go as it is read. Declined (nothing) where the full reading could judge or
// choose otherwise.
void add_topic(ThreadAnswer& out, Json topic, const output::Palette& palette) {
  for (const Json& comment : items_of(member_of(topic, "comments"))) out.missing = out.missing || has_unfetched_replies(comment);
  Json one = Json::array();
  one.push_back(std::move(topic));
  if (out.topics++ != 0) out.text += "\n\n";
  out.text += render_group_thread(one, out.me, palette);
}

}  // namespace

std::size_t members_count(const Json& entry) {
  std::size_t n = 0;
  for (const char* list : {"founders", "admins", "superusers", "members"}) n += items_of(member_of(entry, list)).size();
  return n;
}

// Each kind's distinct resource references over the groups.
void set_resource_counts(Json& row, std::span<const Json* const> groups) {
  for (std::string_view kind : listing::kCountedFields) {
    std::set<std::string> refs;
    for (const Json* group : groups) {
      for (const Json& resource : items_of(member_of(*group, kind))) {
        if (auto ref = resource_ref(resource)) refs.insert(std::move(*ref));
      }
    }
    row[std::string(kind)] = refs.size();
  }
}

// The row of one of an organisation's groups: the group with the signed-in user's role in
// it, its member count and its resource counts.
namespace {

// Whether the resource's tags hold "fav" and "like".
std::pair<bool, bool> tag_marks(const Json& resource) {
  bool fav = false, like = false;
  for (const Json& tag : items_of(member_of(resource, "tags"))) {
    fav = fav || text_field(tag, "id") == "fav";
    like = like || text_field(tag, "id") == "like";
  }
  return {fav, like};
}

// group_resource_compact(group_resource_row(resource)) without the row as an object
// between, added to `rows`.
void add_group_resource(GroupResourceRows& rows, const Json& resource) {
  GroupResourceRows::Marks marks;
  const Json* author = member_of(resource, "author");
  if (const Json* pub = member_of(resource, "public"); pub && pub->is_boolean() && pub->get<bool>()) marks.shared[0] = true;
  for (const Json& share : items_of(member_of(resource, "shared"))) {
    const std::string type = platform::text::to_ascii_lower(text_field(share, "type"));
    if (type == "org" || type == "org_group") marks.shared[3] = true;
    else if (type == "user_group") marks.shared[2] = true;
  }
  std::tie(marks.fav, marks.like) = tag_marks(resource);
  rows.add({author ? text_field(*author, "username") : std::string_view(), text_field(resource, "id"),
            text_field(resource, "type"), text_field(resource, "name"), text_field(resource, "updated"),
            text_field(resource, "url"), text_field(resource, "summary"), text_field(resource, "last_run_time")},
           marks);
}

}  // namespace

namespace {

// The signed-in user's role in a group: the first role list that names them.
std::string role_in(const Json& group, std::string_view me) {
  for (auto [name, list] : {std::pair{"founder", "founders"}, {"admin", "admins"}, {"superuser", "superusers"},
                            {"member", "members"}}) {
    const auto users = items_of(member_of(group, list));
    if (std::any_of(users.begin(), users.end(), [&](const Json& u) {
          return u.is_object() && u.contains("username") && u["username"].is_string() &&
                 u["username"].get_ref<const std::string&>() == me;
        })) {
      return name;
    }
  }
  return {};
}

// org_table_row(org_group_row(group, me)) made in one pass over the group's members, for
// the 100,000 groups of an organisation: the row's counts without a set per kind, its role
// without a search per role list. `refs` is room for one kind's resource references,
// kept from group to group.
class OrgGroupCompact {
 public:
  OrgTableRow operator()(const Json& group, std::string_view me) {
    OrgTableRow out;  // what the tree's functions make of anything but an object
    if (!group.is_object()) return out;
    std::array<bool, 4> names_me{};  // founders, admins, superusers, members
    for (const auto& [name, value] : group.get_ref<const Json::object_t&>()) {
      const std::string_view key = name;  // compared by length first
      if (key == "id") out.id = text_of(value);
      else if (key == "name") out.name = text_of(value);
      else if (key == "created") out.created = text_of(value);
      else if (key == "groups_count") listing::as_count(value, out.groups);
      else if (key == "public") out.is_public = is_true(value);
      else if (key == "is_open") out.is_open = is_true(value);
      else if (key == "enable_subdomain") out.enable_subdomain = is_true(value);
      else if (key == "allow_inbound_mail") out.allow_inbound_mail = is_true(value);
      else if (key == "mail_verify_spf") out.mail_verify_spf = is_true(value);
      else if (key == "mail_verify_dkim") out.mail_verify_dkim = is_true(value);
      else if (const auto role = role_list(key)) {
        const auto users = items_of(&value);
        out.members += users.size();
        names_me[*role] = std::any_of(users.begin(), users.end(), [&](const Json& u) {
          if (!u.is_object()) return false;
          const auto name = u.find("username");
          return name != u.end() && name->is_string() && name->get_ref<const std::string&>() == me;
        });
      } else if (const auto kind = listing::counted_column(key)) {
        out.counts[*kind] = distinct_refs(items_of(&value));
      }
    }
    static constexpr std::array<std::string_view, 4> kRoles{"founder", "admin", "superuser", "member"};
    for (std::size_t r = 0; r < kRoles.size(); ++r) {
      if (names_me[r]) {
        out.role = kRoles[r];
        break;
      }
    }
    return out;
  }

 private:
  static std::string text_of(const Json& value) { return value.is_string() ? value.get_ref<const std::string&>() : std::string(); }
  static bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }
  static std::optional<std::size_t> role_list(std::string_view key) {
    static constexpr std::array<std::string_view, 4> kLists{"founders", "admins", "superusers", "members"};
    const auto it = std::find(kLists.begin(), kLists.end(), key);
    return it == kLists.end() ? std::nullopt : std::optional(static_cast<std::size_t>(it - kLists.begin()));
  }
  // The number of distinct resource_ref texts among the resources.
  std::uint64_t distinct_refs(std::span<const Json> resources) {
    text_.clear();
    refs_.clear();
    for (const Json& resource : resources) {
      if (!resource.is_object()) continue;
      const auto author = resource.find("author");
      if (author == resource.end() || !author->is_object()) continue;
      const std::string_view username = text_field(*author, "username");
      const std::string_view id = text_field(resource, "id");
      if (username.empty() || id.empty()) continue;
      const std::size_t at = text_.size();
      text_ += username;
      text_ += '/';
      text_ += id;
      refs_.emplace_back(at, text_.size() - at);
    }
    if (refs_.size() < 2) return refs_.size();
    views_.clear();
    for (const auto& [at, size] : refs_) views_.push_back(std::string_view(text_).substr(at, size));
    std::sort(views_.begin(), views_.end());
    return static_cast<std::uint64_t>(std::unique(views_.begin(), views_.end()) - views_.begin());
  }
  std::string text_;
  std::vector<std::pair<std::size_t, std::size_t>> refs_;
  std::vector<std::string_view> views_;
};

}  // namespace

Json org_group_row(const Json& group, std::string_view me) {
  Json row = group;
  row["role"] = role_in(group, me);
  row["members_count"] = members_count(group);
  const Json* self = &group;
  set_resource_counts(row, std::span<const Json* const>(&self, 1));
  return row;
}

void OrgIdRows::add(std::size_t role, const Json& entry) {
  by_role_.at(role).push_back(
      Entry{std::string(text_field(entry, "id")), platform::text::to_ascii_lower(text_field(entry, "name"))});
}

std::vector<std::string> OrgIdRows::ids() && {
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (std::vector<Entry>& role : by_role_) {
    std::vector<Entry> kept;
    for (Entry& entry : role) {
      if (taken.emplace(entry.id).second) kept.push_back(std::move(entry));
    }
    std::vector<Entry>().swap(role);
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (Entry& entry : kept) out.push_back(std::move(entry.id));
  }
  return out;
}

// The rows of the first organisation's groups read group by group from the answer's text,
// each held as what its table shows. Declined (nothing) where the full reading could judge
// otherwise; `me` is the signed-in user's name, which must come before the groups.
namespace {

// Each of the first organisation's groups, judged, as it is read; false where declined.
bool each_org_group(std::string_view body, std::string& me, const std::function<void(const Json& group)>& take) {
  bool me_read = false;
  std::uint64_t outer = 0;
  const bool read = answer_text::each_data_member(body, [&](std::string_view key, answer_text::TextCursor& c) {
    if (key == "me") {
      Json value;
      if (!answer_text::value(c, value) || !value.is_object()) return false;
      me_read = true;
      me = std::string(text_field(value, "username"));
      return true;
    }
    if (key != "groups") return c.skip();
    if (!me_read) return false;
    return answer_text::each_item(c, [&](answer_text::TextCursor& o) {
      const std::uint64_t number = ++outer;
      if (number > 1) {
        Json entry;
        return answer_text::value(o, entry) && !listing::invalid_keyed_entry(entry, "groups", number, "id", "");
      }
      Json shell = Json::object();
      const bool first = answer_text::each_member(o, [&](std::string_view k, answer_text::TextCursor& g) {
        if (k != "groups") return answer_text::value(g, shell[std::string(k)]);
        if (g.peek() == 'n') return g.null();
        std::uint64_t inner = 0;
        Json group;  // each group in turn, in the storage of the one before
        return answer_text::each_item(g, [&](answer_text::TextCursor& i) {
          if (!answer_text::value(i, group) || listing::invalid_keyed_entry(group, "groups", ++inner, "id", "name")) {
            return false;
          }
          take(group);
          return true;
        });
      });
      return first && !listing::invalid_keyed_entry(shell, "groups", number, "id", "");
    });
  });
  // No organisation in the answer: the tree's reading says it is not there.
  return read && me_read && outer > 0;
}

}  // namespace

std::optional<std::vector<OrgTableRow>> read_org_groups(std::string_view body, std::string& me) {
  std::vector<OrgTableRow> rows;
  // Room for a long listing at once: rows grown step by step moved into fresh memory at each
  // step. Room never written costs nothing.
  rows.reserve(kLongListingRows);
  OrgGroupCompact compact;
  if (!each_org_group(body, me, [&](const Json& group) { rows.push_back(compact(group, me)); })) {
    return std::nullopt;
  }
  return rows;
}

std::optional<std::vector<std::string>> read_org_group_ids(std::string_view body, std::string& me) {
  std::vector<std::pair<std::string, std::string>> keyed;  // folded name, id
  if (!each_org_group(body, me, [&](const Json& group) {
        keyed.emplace_back(platform::text::to_ascii_lower(text_field(group, "name")), std::string(text_field(group, "id")));
      })) {
    return std::nullopt;
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> ids;
  ids.reserve(keyed.size());
  for (auto& [name, id] : keyed) {
    ids.push_back(std::move(id));
    std::string().swap(name);
  }
  return ids;
}

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kRoleLists{
    {{"founders", "founder"}, {"admins", "admin"}, {"superusers", "superuser"}, {"members", "member"}}};

// The members of one record (an organisation, or one of its groups) read member by member
// from its text, in the order the full reading takes them: the role lists, then the
// invited ones (held until the role lists end), then the resources counted. A role list
// after the resources, or out of order, is declined.
template <typename Members>
class RecordMembers {
 public:
  explicit RecordMembers(Members& members) : members_(members) {}

  // One member of the record; false declines. `resources` reads the resource kinds here (a
  // group's own); otherwise they are kept like any other member.
  bool member(std::string_view key, answer_text::TextCursor& g, bool resources) {
    const auto list = std::find_if(kRoleLists.begin(), kRoleLists.end(), [&](const auto& l) { return l.first == key; });
    if (list != kRoleLists.end()) {
      const std::size_t index = static_cast<std::size_t>(list - kRoleLists.begin());
      if (index < next_list_ || invited_taken_) return false;
      next_list_ = index + 1;
      if (g.peek() == 'n') return g.null();
      std::uint64_t n = 0;
      return answer_text::each_item(g, [&](answer_text::TextCursor& u) {
        Json user;
        if (!answer_text::value(u, user) || listing::invalid_keyed_entry(user, list->first, ++n, "username", "name")) {
          return false;
        }
        members_.take(user, list->second);
        return true;
      });
    }
    if (key == "invited" && invited_taken_) return false;
    const auto kind = listing::counted_column(key);
    if (!resources || !kind) return answer_text::value(g, shell_[std::string(key)]);
    if (!take_invited()) return false;
    // A list of another shape counts nothing, as in the full reading.
    if (g.peek() != '[') return g.skip();
    return answer_text::each_item(g, [&](answer_text::TextCursor& r) {
      Json resource;
      if (!answer_text::value(r, resource)) return false;
      members_.scan_resource(*kind, resource);
      return true;
    });
  }

  // The invited lists are judged as the full reading judges them, and taken after the roles.
  bool take_invited() {
    if (invited_taken_) return true;
    invited_taken_ = true;
    if (const Json* invited = member_of(shell_, "invited")) {
      for (std::string_view role : {"admins", "superusers", "members"}) {
        const Json* list = member_of(*invited, role);
        if (listing::invalid_listing_shape(list, role)) return false;
        std::uint64_t n = 0;
        for (const Json& user : items_of(list)) {
          if (listing::invalid_keyed_entry(user, role, ++n, "username", "name")) return false;
        }
      }
    }
    members_.take_invited(shell_);
    return true;
  }

  // The record's members that were kept.
  const Json& shell() const { return shell_; }

 private:
  Members& members_;
  Json shell_ = Json::object();
  std::size_t next_list_ = 0;
  bool invited_taken_ = false;
};

// The members of the answer's first organisation, or of its first group `group`, read
// from the text, each held as the collector keeps it. Declined (false) where the full
// reading could judge or take otherwise; `me` is the signed-in user's name, which must
// come first, and makes the collector.
template <typename Members>
bool each_org_member(std::string_view body, std::string& me, std::optional<std::string_view> group,
                     std::optional<Members>& members) {
  // The organisation's own members, its groups' resources counted.
  auto read_org = [&](answer_text::TextCursor& o) {
    RecordMembers<Members> record(*members);
    const bool read = answer_text::each_member(o, [&](std::string_view key, answer_text::TextCursor& g) {
      if (key != "groups") return record.member(key, g, false);
      if (!record.take_invited()) return false;
      if (g.peek() == 'n') return g.null();
      std::uint64_t inner = 0;
      return answer_text::each_item(g, [&](answer_text::TextCursor& i) {
        Json entry;
        if (!answer_text::value(i, entry) || listing::invalid_keyed_entry(entry, "groups", ++inner, "id", "name")) {
          return false;
        }
        members->scan(entry);
        return true;
      });
    });
    return read && record.take_invited() && !listing::invalid_keyed_entry(record.shell(), "groups", 1, "id", "");
  };
  // One of the organisation's groups: the first whose id is `group` gives the members; the
  // others are judged by their id and name alone.
  bool chosen = false;
  auto read_group = [&](answer_text::TextCursor& c, std::uint64_t number) {
    RecordMembers<Members> record(*members);
    Json keyed = Json::object();
    bool id_read = false, this_one = false;
    const bool read = answer_text::each_member(c, [&](std::string_view key, answer_text::TextCursor& g) {
      if (key == "id" || key == "name") {
        Json& value = keyed[std::string(key)];
        if (!answer_text::value(g, value)) return false;
        if (key == "id") {
          id_read = true;
          this_one = !chosen && value.is_string() && value.get_ref<const std::string&>() == *group;
          chosen = chosen || this_one;
        }
        return true;
      }
      // Whether the lists are the members wanted is known only from the id, read first.
      if (!id_read) return false;
      if (!this_one) return g.skip();
      return record.member(key, g, true);
    });
    return read && (!this_one || record.take_invited()) &&
           !listing::invalid_keyed_entry(keyed, "groups", number, "id", "name");
  };
  auto read_org_of_group = [&](answer_text::TextCursor& o) {
    Json shell = Json::object();
    const bool read = answer_text::each_member(o, [&](std::string_view key, answer_text::TextCursor& g) {
      if (key != "groups") return answer_text::value(g, shell[std::string(key)]);
      if (g.peek() == 'n') return g.null();
      std::uint64_t inner = 0;
      return answer_text::each_item(g, [&](answer_text::TextCursor& i) { return read_group(i, ++inner); });
    });
    return read && !listing::invalid_keyed_entry(shell, "groups", 1, "id", "");
  };
  std::uint64_t outer = 0;
  return answer_text::each_data_member(body, [&](std::string_view key, answer_text::TextCursor& c) {
           if (key == "me") {
             Json value;
             if (!answer_text::value(c, value) || !value.is_object()) return false;
             me = std::string(text_field(value, "username"));
             members.emplace(me);
             return true;
           }
           if (key != "groups") return c.skip();
           if (!members) return false;
           return answer_text::each_item(c, [&](answer_text::TextCursor& o) {
             const std::uint64_t number = ++outer;
             if (number == 1) return group ? read_org_of_group(o) : read_org(o);
             Json entry;
             return answer_text::value(o, entry) && !listing::invalid_keyed_entry(entry, "groups", number, "id", "");
           });
         }) &&
         members.has_value() && outer > 0 && (!group || chosen);
}

}  // namespace

std::optional<std::deque<MemberRow>> read_org_members(std::string_view body, std::string& me,
                                                      std::optional<std::string_view> group) {
  std::optional<MemberCollector> members;
  if (!each_org_member(body, me, group, members)) return std::nullopt;
  return members->finish();
}

std::optional<IdLines> read_org_member_ids(std::string_view body, std::string& me,
                                           std::optional<std::string_view> group) {
  std::optional<MemberIds> members;
  if (!each_org_member(body, me, group, members)) return std::nullopt;
  return std::move(*members).finish();
}

namespace {

// Each resource of the group `wanted`, judged, as it is read from the text; false where declined.
bool each_group_resource(std::string_view body, std::string_view plural, std::string_view wanted,
                         const std::function<void(const Json& resource)>& take) {
  bool chosen = false;
  auto read_inner = [&](answer_text::TextCursor& c, std::uint64_t number) {
    Json shell = Json::object();
    bool id_read = false, this_one = false;
    const bool read = answer_text::each_member(c, [&](std::string_view key, answer_text::TextCursor& g) {
      if (key == plural) {
        if (!id_read) return false;
        if (!this_one) return g.skip();
        if (g.peek() == 'n') return g.null();
        std::uint64_t n = 0;
        Json resource;  // each entry is read into the storage of the one before
        return answer_text::each_item(g, [&](answer_text::TextCursor& r) {
          if (!answer_text::value(r, resource) || listing::invalid_listing_entry(resource, plural, ++n)) return false;
          take(resource);
          return true;
        });
      }
      Json& member = shell[std::string(key)];
      if (!answer_text::value(g, member)) return false;
      if (key == "id") {
        id_read = true;
        this_one = !chosen && member.is_string() && member.get_ref<const std::string&>() == wanted;
        chosen = chosen || this_one;
      }
      return true;
    });
    return read && keyed_entry(shell, "groups", number, "name");
  };
  std::uint64_t outer = 0;
  return answer_text::each_data_member(body, [&](std::string_view key, answer_text::TextCursor& c) {
    if (key == "me") {
      Json me;
      return answer_text::value(c, me) && me.is_object();
    }
    if (key != "groups") return c.skip();
    return answer_text::each_item(c, [&](answer_text::TextCursor& o) {
      const std::uint64_t number = ++outer;
      if (number > 1) {
        Json entry;
        return answer_text::value(o, entry) && keyed_entry(entry, "groups", number, "");
      }
      Json shell = Json::object();
      const bool first = answer_text::each_member(o, [&](std::string_view k, answer_text::TextCursor& g) {
        if (k != "groups") return answer_text::value(g, shell[std::string(k)]);
        if (g.peek() == 'n') return g.null();
        std::uint64_t inner = 0;
        return answer_text::each_item(g, [&](answer_text::TextCursor& i) { return read_inner(i, ++inner); });
      });
      return first && keyed_entry(shell, "groups", number, "");
    });
  }) && outer > 0 && chosen;
}

}  // namespace

std::optional<GroupResourceRows> read_group_resources(std::string_view body, std::string_view plural,
                                                     std::string_view wanted) {
  GroupResourceRows rows;
  // The rows' texts are the answer's, unescaped, and never longer: room never written costs
  // nothing.
  rows.reserve_text(body.size());
  if (!each_group_resource(body, plural, wanted, [&](const Json& r) { add_group_resource(rows, r); })) {
    return std::nullopt;
  }
  return rows;
}

std::optional<IdLines> read_group_resource_ids(std::string_view body, std::string_view plural, std::string_view wanted) {
  IdLines lines;
  std::vector<listing::FavUpdatedKey> keys;
  std::string line;
  if (!each_group_resource(body, plural, wanted, [&](const Json& resource) {
        const Json* author = member_of(resource, "author");
        line.assign(author ? text_field(*author, "username") : std::string_view());
        line += '/';
        line += text_field(resource, "id");
        lines.add(line);
        const auto [fav, like] = tag_marks(resource);
        keys.push_back(group_resource_order_key(fav, like, text_field(resource, "updated")));
      })) {
    return std::nullopt;
  }
  lines.sort([&](std::uint32_t a, std::uint32_t b) { return listing::cmp_fav_updated_keys(keys[a], keys[b]); });
  return lines;
}

// The answer read topic by topic, each rendered and let go as it is read: threads of
// thousands of topics are then never a tree many times their text. Declined (nothing)
// where the answer is not of the plain form the full reading below handles alike.
std::optional<ThreadAnswer> read_thread_text(std::string_view body, const GroupChoice& choice,
                                             const output::Palette& palette) {
  bool me_read = false, groups_read = false;
  ThreadAnswer first, owned;
  bool owned_found = false;
  std::size_t index = 0;
  auto read_group = [&](answer_text::TextCursor& c) {
    const bool is_first = index++ == 0;
    bool owner_read = false, topics_read = false;
    std::string owner;
    return answer_text::each_member(c, [&](std::string_view key, answer_text::TextCursor& g) {
      if (key == "owner") {
        if (topics_read) return false;
        Json value;
        if (!answer_text::value(g, value)) return false;
        owner_read = true;
        owner = value.is_string() ? value.get<std::string>() : std::string();
        return true;
      }
      if (key != "topics") return g.skip();
      topics_read = true;
      const std::string_view wanted = choice.owner.empty() ? std::string_view(first.me) : std::string_view(choice.owner);
      // Whether this group is the one owned is known only from its owner, read first.
      const bool owns = !choice.org && !owned_found && owner_read && !wanted.empty() && owner == wanted;
      if (!choice.org && !owned_found && !owner_read) return false;
      if (owns) owned_found = true;
      if (!is_first && !owns) return g.skip();
      ThreadAnswer topics;
      topics.me = first.me;
      if (!answer_text::each_item(g, [&](answer_text::TextCursor& t) {
            Json topic;
            // A fault is left to the full reading, which words it.
            if (!answer_text::value(t, topic) || cli::comments::invalid_creators(topic, topics.topics + 1)) return false;
            add_topic(topics, std::move(topic), palette);
            return true;
          })) {
        return false;
      }
      if (owns) owned = topics;
      if (is_first) first = std::move(topics);
      return true;
    }) && topics_read;
  };
  const bool read = answer_text::each_data_member(body, [&](std::string_view key, answer_text::TextCursor& c) {
    if (key == "me") {
      Json me;
      if (!answer_text::value(c, me) || !me.is_object()) return false;
      me_read = true;
      first.me = std::string(text_field(me, "username"));
      return true;
    }
    if (key != "groups") return c.skip();
    if (!me_read) return false;
    groups_read = true;
    return answer_text::each_item(c, read_group);
  });
  if (!read || !me_read || !groups_read) return std::nullopt;
  if (choice.org || owned_found) {
    ThreadAnswer& chosen = choice.org ? first : owned;
    chosen.me = first.me;
    chosen.found = index > 0;
    return std::move(chosen);
  }
  if (!choice.owner.empty() || index == 0) {
    ThreadAnswer none;
    none.me = first.me;
    none.found = false;
    return none;
  }
  return first;
}

// The same from the answer as a tree; its faults refused as the listings refuse them.
std::expected<ThreadAnswer, std::string> thread_of(Json data, const GroupChoice& choice, const output::Palette& palette) {
  ThreadAnswer out;
  const Json* me_value = member_of(data, "me");
  out.me = std::string(me_value ? text_field(*me_value, "username") : "");
  if (auto invalid = listing::invalid_listing_shape(member_of(data, "groups"), "groups")) {
    return std::unexpected(std::move(*invalid));
  }
  const auto groups = items_of(member_of(data, "groups"));
  const Json* chosen = groups.empty() ? nullptr : &groups.front();
  if (!choice.org) {
    const std::string_view wanted = choice.owner.empty() ? std::string_view(out.me) : std::string_view(choice.owner);
    const auto own = std::find_if(groups.begin(), groups.end(),
                                  [&](const Json& g) { return !wanted.empty() && text_field(g, "owner") == wanted; });
    if (own != groups.end()) chosen = &*own;
    // Another user's group that the answer does not hold is not the first one it holds.
    else if (!choice.owner.empty()) chosen = nullptr;
  }
  out.found = chosen != nullptr;
  const Json* listed = chosen ? member_of(*chosen, "topics") : nullptr;
  // A thread that is no list is a broken answer, not a group without topics.
  if (auto invalid = listing::invalid_listing_shape(listed, "topics")) return std::unexpected(std::move(*invalid));
  if (listed && listed->is_array()) {
    std::uint64_t number = 0;
    for (const Json& topic : *listed) {
      if (auto invalid = cli::comments::invalid_creators(topic, ++number)) return std::unexpected(std::move(*invalid));
      add_topic(out, topic, palette);
    }
  }
  return out;
}


std::expected<std::vector<Json>, std::string> org_group_rows(const Json& data, std::string_view me) {
  if (auto invalid = invalid_org_groups(data)) return std::unexpected(std::move(*invalid));
  std::vector<Json> rows;
  const auto groups = items_of(member_of(data, "groups"));
  for (const Json& group : items_of(groups.empty() ? nullptr : member_of(groups.front(), "groups"))) {
    // An entry that is not a group is left out rather than shown as an empty row.
    if (!group.is_object()) continue;
    rows.push_back(org_group_row(group, me));
  }
  return rows;
}

std::expected<std::vector<Json>, std::string> group_resource_rows(const Json& data, std::string_view plural,
                                                                 std::string_view wanted) {
  if (auto invalid = invalid_org_groups(data)) return std::unexpected(std::move(*invalid));
  std::vector<Json> rows;
  const auto org_groups = items_of(member_of(data, "groups"));
  if (org_groups.empty()) return rows;
  for (const Json& group : items_of(member_of(org_groups.front(), "groups"))) {
    const Json* id = member_of(group, "id");
    if (!id || !id->is_string() || id->get_ref<const std::string&>() != wanted) continue;
    if (auto invalid = listing::invalid_listing_member(member_of(group, plural), plural)) {
      return std::unexpected(std::move(*invalid));
    }
    for (const Json& resource : items_of(member_of(group, plural))) rows.push_back(group_resource_row(resource));
    break;
  }
  return rows;
}

}  // namespace kavro::cli::groups
