#pragma once
// A file tree whose folders are listed one at a time, as the service answers:
// the listings by folder path, which folders are open, which are being listed
// and which failed, and the flat lines a tree pane draws (box-drawing
// prefixes, a search that keeps the folders above each match).
//
// Paths are the entry names joined by "/" from the top folder, without a
// leading or trailing "/"; the top folder's path is empty. The tree does not
// know what an entry is: the view says how to read its name and whether it
// is a folder (TreeAccess), and stores each listing in the order it wants it
// shown. Finding the lines walks every loaded listing, so they are kept
// until the search text, `generation` or the open folders change; every
// change of the listings or of `expanded` goes through the methods below (or
// raises `generation` by hand), which is what makes that cache sound. The
// lines of no search follow a folder opened, closed or listed by walking that
// folder's lines again and putting them in place of its old ones, so opening
// a folder costs what its own listing costs however many are open already.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::view_contract::lazy_tree {

// The pieces a line's prefix is made of. Every piece has the same width.
struct TreeGlyphs {
  std::string_view branch;  // an entry with later siblings
  std::string_view last;    // the last entry of its folder
  std::string_view pipe;    // a level whose folder has later siblings
  std::string_view blank;   // a level whose folder was the last of its own
};
inline constexpr TreeGlyphs kNarrowGlyphs{"├─ ", "└─ ", "│  ", "   "};
inline constexpr TreeGlyphs kWideGlyphs{"├── ", "└── ", "│   ", "    "};

// ---- Path and query helpers (no entries involved) ----

// The search text a typed query stands for: trimmed, leading "/" dropped,
// trimmed again, ASCII letters lower-cased. Empty means no search.
std::string search_text(std::string_view query);

// The path of `name` inside `folder` ("/" at either end of the folder ignored).
std::string child_path(std::string_view folder, std::string_view name);
// The same into `out`, whose memory is reused from one entry to the next.
void assign_child_path(std::string& out, std::string_view folder, std::string_view name);

// The folder above a path: the text before its last "/" once trailing "/"
// are ignored; empty for a top-level path (or one whose only "/" leads).
std::string parent_path(std::string_view path);

// Whether `path`, ASCII letters lower-cased, contains `lowered` (already lower-case).
bool path_contains(std::string_view path, std::string_view lowered);
// `text` with ASCII letters lower-cased, added to `out`.
void append_lowered(std::string& out, std::string_view text);

// ---- Lines ----

template <class Entry>
struct TreeLine {
  std::string path;
  Entry entry;
  std::string prefix;
  std::size_t depth = 0;
};

// What the tree asks about the view's entries.
template <class Entry>
struct TreeAccess {
  std::string_view (*name)(const Entry&) = nullptr;
  bool (*is_folder)(const Entry&) = nullptr;
  // Whether an entry at a path is a hit for a non-empty search text (lower-case);
  // without it an entry is a hit when its path contains the text, letter case aside,
  // or the text `searched_beside` gives for it does (a content type).
  bool (*matches)(std::string_view path, const Entry&, std::string_view search) = nullptr;
  std::string_view (*searched_beside)(const Entry&) = nullptr;
  const TreeGlyphs* glyphs = &kNarrowGlyphs;
};

// The lines a tree shows, as places in the stored listings: for each line the entry,
// its depth, the position of its folder's line and whether it ends its folder. A line's
// path and prefix are made when they are asked for, so a search over a large folder
// copies no entry and builds text only for the lines a pane draws (a first letter that
// keeps most of 100,000 files stays within a frame).
//
// The lines point into the tree's listings: they hold while the tree's `generation`
// does, and a holder drops them before the tree changes (as it would an iterator).
template <class Entry>
class ShownLines {
 public:
  static constexpr std::size_t kTop = ~std::size_t{0};
  struct Slot {
    const Entry* entry = nullptr;
    std::size_t parent = kTop;  // the folder's line; kTop for the top folder's entries
    std::uint32_t depth = 0;
    bool last = false;     // no later line shares the folder
    std::size_t end = 0;   // the first line after this one's entries (and theirs)
  };

  // `slots` in tree order, each folder's line before its entries; `last` and `end` are
  // worked out here.
  ShownLines(TreeAccess<Entry> access, std::vector<Slot> slots) : access_(access), slots_(std::move(slots)) {
    finish(0, slots_.size());
  }

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  const std::vector<Slot>& slots() const { return slots_; }

  const Entry& entry(std::size_t i) const { return *slots_[i].entry; }
  std::size_t depth(std::size_t i) const { return slots_[i].depth; }
  std::string_view name(std::size_t i) const { return access_.name(*slots_[i].entry); }

  // The entry names joined from the top folder down.
  std::string path(std::size_t i) const {
    if (slots_[i].parent == kTop) return child_path({}, name(i));
    std::vector<std::size_t> chain;
    for (std::size_t at = i; at != kTop; at = slots_[at].parent) chain.push_back(at);
    std::string out, folder;
    for (std::size_t k = chain.size(); k-- > 0;) {
      folder.swap(out);
      assign_child_path(out, folder, name(chain[k]));
    }
    return out;
  }

  // Each level above the line shows whether its folder there was the last of its own.
  std::string prefix(std::size_t i) const {
    const TreeGlyphs& glyphs = *access_.glyphs;
    const std::size_t depth = slots_[i].depth;
    if (depth == 0) return std::string(slots_[i].last ? glyphs.last : glyphs.branch);
    std::vector<bool> ended(depth, false);
    std::size_t level = depth;
    for (std::size_t at = slots_[i].parent; at != kTop && level > 0; at = slots_[at].parent) ended[--level] = slots_[at].last;
    std::string out;
    out.reserve((depth + 1) * glyphs.pipe.size());
    for (std::size_t l = 0; l < depth; ++l) out.append(ended[l] ? glyphs.blank : glyphs.pipe);
    out.append(slots_[i].last ? glyphs.last : glyphs.branch);
    return out;
  }

  // The whole line, made now.
  TreeLine<Entry> operator[](std::size_t i) const { return TreeLine<Entry>{path(i), entry(i), prefix(i), depth(i)}; }

  // Whether the line holds a search text (as search_text() gives it) itself, rather than
  // only leading to lines that do; every line holds the empty text.
  bool hit(std::size_t i, std::string_view search) const {
    if (search.empty()) return true;
    const std::string at = path(i);
    if (access_.matches) return access_.matches(at, entry(i), search);
    if (path_contains(at, search)) return true;
    return access_.searched_beside && path_contains(access_.searched_beside(entry(i)), search);
  }

  // The position of the first line with `path`, if any. Only the folders whose path can
  // lead to it are looked into.
  std::optional<std::size_t> find(std::string_view path) const {
    std::vector<std::size_t> found;
    find_paths(path, 0, slots_.size(), {}, 1, found);
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  class const_iterator {
   public:
    using value_type = TreeLine<Entry>;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const ShownLines* lines, std::size_t at) : lines_(lines), at_(at) {}
    value_type operator*() const { return (*lines_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    const ShownLines* lines_ = nullptr;
    std::size_t at_ = 0;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, slots_.size()); }

 private:
  template <class>
  friend class LazyTree;

  // `last` and `end` of the lines [from, to): the whole list, or the entries below the
  // line from - 1 (every parent there is from - 1 or a line of the range).
  void finish(std::size_t from, std::size_t to) {
    // A walk from the end meets each folder's last line first, and each line's entries
    // before the line itself.
    std::vector<bool> seen(to - from + 1, false);
    for (std::size_t i = to; i-- > from;) {
      Slot& slot = slots_[i];
      const std::size_t folder = slot.parent == kTop ? 0 : slot.parent + 1 - from;
      slot.last = !seen[folder];
      seen[folder] = true;
      slot.end = std::max(slot.end, i + 1);
      if (slot.parent != kTop && slot.parent >= from) {
        Slot& above = slots_[slot.parent];
        above.end = std::max(above.end, slot.end);
      }
    }
  }

  // The lines with `path` among the lines [from, to), which are the entries of the folder
  // whose path is `folder`, in order, up to `limit` of them.
  void find_paths(std::string_view path, std::size_t from, std::size_t to, const std::string& folder, std::size_t limit,
                  std::vector<std::size_t>& found) const {
    std::string own;
    for (std::size_t i = from; i < to && found.size() < limit; i = slots_[i].end) {
      const std::string_view entry_name = name(i);
      // A name without "/" ends its path: most lines fail that before a path is made.
      const bool may_end = entry_name.find('/') != std::string_view::npos || path.ends_with(entry_name);
      const bool has_lines = slots_[i].end > i + 1;
      if (!may_end && !has_lines) continue;
      assign_child_path(own, folder, entry_name);
      if (may_end && own == path) found.push_back(i);
      if (!has_lines || found.size() >= limit || own == path) continue;
      // Every path below starts with this one, its "/" at either end dropped, and a "/".
      std::string_view base = own;
      while (!base.empty() && base.front() == '/') base.remove_prefix(1);
      while (!base.empty() && base.back() == '/') base.remove_suffix(1);
      if (base.empty() || (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/')) {
        find_paths(path, i + 1, slots_[i].end, own, limit, found);
      }
    }
  }

  // The entries below the folder line `at` replaced by `fresh` (each parent already given
  // as its place once `fresh` stands right after `at`): the lines after them move, and
  // the lines above them end where they now end.
  void replace_below(std::size_t at, std::vector<Slot> fresh) {
    const std::size_t old_end = slots_[at].end;
    const std::size_t old_count = old_end - at - 1;
    const std::size_t count = fresh.size();
    if (count > old_count) {
      slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(old_end), count - old_count, Slot{});
    } else if (count < old_count) {
      slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(at + 1 + count),
                   slots_.begin() + static_cast<std::ptrdiff_t>(old_end));
    }
    std::move(fresh.begin(), fresh.end(), slots_.begin() + static_cast<std::ptrdiff_t>(at + 1));
    const std::size_t new_end = at + 1 + count;
    if (count != old_count) {
      // new_end - old_end, in the size type's arithmetic: adding it moves a place by the change.
      const std::size_t shift = new_end - old_end;
      for (std::size_t i = new_end; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        if (slot.parent != kTop && slot.parent >= old_end) slot.parent += shift;
        slot.end += shift;
      }
      for (std::size_t up = slots_[at].parent; up != kTop; up = slots_[up].parent) slots_[up].end += shift;
    }
    slots_[at].end = new_end;
    finish(at + 1, new_end);
  }

  TreeAccess<Entry> access_;
  std::vector<Slot> slots_;
};

// Lines are shared rather than rebuilt: a caller that holds them keeps them whole while
// the tree builds others (within the listings' lifetime, see ShownLines).
template <class Entry>
using TreeLines = std::shared_ptr<const ShownLines<Entry>>;

// The position of the first line with `path`, if any.
template <class Entry>
std::optional<std::size_t> find_line(const ShownLines<Entry>& lines, std::string_view path) {
  return lines.find(path);
}

template <class Entry>
class LazyTree {
 public:
  using Line = TreeLine<Entry>;
  using Lines = TreeLines<Entry>;

  explicit LazyTree(TreeAccess<Entry> access) : access_(access) {}

  std::map<std::string, std::vector<Entry>> listings;  // folder path -> entries, in shown order
  std::set<std::string> expanded;                      // folders shown open
  std::set<std::string> loading;                       // asked for, not answered yet
  std::map<std::string, std::string> errors;           // folder path -> why its listing failed
  std::uint64_t generation = 0;                        // raised by every change of the above

  // Forgets every listing, open folder, loading mark and failure (another
  // commit, another space): everything below starts over.
  void reset() {
    listings.clear();
    expanded.clear();
    loading.clear();
    errors.clear();
    index_.clear();
    forget_noted();
    spares_.clear();
    spares_.shrink_to_fit();
    ++generation;  // no folder noted: every line is found again
  }

  // A listing is being asked for: loading, no longer failed.
  void mark_loading(const std::string& folder) {
    loading.insert(folder);
    errors.erase(folder);
  }

  // Stores a listing (replacing an earlier one of the same folder), already in shown order.
  void store_listing(const std::string& folder, std::vector<Entry> entries) {
    // The lines of no search still point into the listing it replaces until they follow
    // the change: it is kept till then.
    if (noting()) {
      if (auto earlier = listings.find(folder); earlier != listings.end()) retired_.push_back(std::move(earlier->second));
    }
    const auto stored = listings.insert_or_assign(folder, std::move(entries)).first;
    // Made now, while the entries are fresh in the cache, so the first letter typed after
    // a large listing arrived is no slower than the next.
    if (!access_.matches) index_.insert_or_assign(folder, make_index(stored->second));
    warm_spares();
    loading.erase(folder);
    errors.erase(folder);
    changed(folder);
  }

  void fail_listing(const std::string& folder, std::string message) {
    loading.erase(folder);
    errors.insert_or_assign(folder, std::move(message));
  }

  // Opens a folder; true when its listing still has to be asked for (not
  // loaded and not being loaded).
  bool expand(const std::string& folder) {
    expanded.insert(folder);
    changed(folder);
    return !listings.contains(folder) && !loading.contains(folder);
  }

  void collapse(const std::string& folder) {
    expanded.erase(folder);
    changed(folder);
  }

  // Opens the loaded folders above a path, so that its line shows without a search (a
  // search looks into closed folders too).
  void reveal(std::string_view path) {
    std::vector<std::string> above;
    for (std::string up = parent_path(path); !up.empty(); up = parent_path(up)) above.push_back(up);
    // From the top down, so each folder opens inside one already shown.
    for (auto up = above.rbegin(); up != above.rend(); ++up) {
      if (listings.contains(*up) && !expanded.contains(*up)) {
        expanded.insert(*up);
        changed(*up);
      }
    }
  }

  bool is_loaded(const std::string& folder) const { return listings.contains(folder); }
  // Whether an entry is a folder, as the view's TreeAccess says.
  bool is_folder(const Entry& entry) const { return access_.is_folder(entry); }

  // The lines for a search text as search_text() gives it (empty: no search).
  // Rebuilt only when the search text, `generation` or `expanded` changed
  // since the last call; otherwise the same shared lines.
  Lines lines(std::string_view search) const {
    if (cache_ && cache_->generation == generation && cache_->search == search && cache_->expanded == expanded)
      return cache_->lines;
    if (search.empty() && follow_changes()) {
      cache_ = unfiltered_;
      return cache_->lines;
    }
    std::vector<Slot> found;
    if (search.empty()) {
      walk(std::string(), 0, ShownLines<Entry>::kTop, found);
    } else {
      found = take_spare();
      std::string folder;
      find_hits(folder, 0, ShownLines<Entry>::kTop, search, found);
    }
    // A typed letter often keeps the very lines already shown (every name holds an
    // "e"), or those of no search at all (the first letter of a name every entry of a
    // large folder shares): those are handed out again rather than made anew.
    auto holds_found = [&](const std::optional<Cache>& c) {
      return c && c->generation == generation && c->expanded == expanded && same_entries(found, c->lines->slots());
    };
    if (holds_found(cache_)) {
      give_back(std::move(found));
    } else if (holds_found(unfiltered_)) {
      give_back(std::move(found));
      set_cache(*unfiltered_);
    } else {
      set_cache(Cache{std::string(), generation, expanded,
                      std::make_shared<ShownLines<Entry>>(access_, std::move(found))});
    }
    cache_->search = std::string(search);
    if (search.empty()) {
      std::shared_ptr<ShownLines<Entry>> earlier = unfiltered_ ? std::move(unfiltered_->lines) : nullptr;
      unfiltered_ = cache_;
      recycle(std::move(earlier));
      noted_.clear();
      noted_whole_ = true;
      retired_.clear();
    }
    return cache_->lines;
  }

 private:
  using Slot = typename ShownLines<Entry>::Slot;

  struct Cache {
    std::string search;
    std::uint64_t generation = 0;
    std::set<std::string> expanded;
    std::shared_ptr<ShownLines<Entry>> lines;
  };

  // The folders changed since the lines of no search were found, while they are few.
  static constexpr std::size_t kNotedFolders = 64;

  // ---- Room for the lines of a search ----
  //
  // A search over a large folder finds tens of thousands of lines; memory the process has
  // not written yet costs a page fault a page when first written (about 10 µs each on a
  // virtual machine, over 10 ms for the lines of 100,000 files), which would make the
  // first letters typed after a large listing arrived the slowest. So the lines of a
  // search are found in room written once when a listing is stored, and the room of lines
  // nobody holds any more is kept for the next search: one for the lines shown, one for
  // those being found.
  static constexpr std::size_t kSpares = 2;

  void warm_spares() {
    std::size_t total = 0;
    for (const auto& [folder, entries] : listings) total += entries.size();
    while (spares_.size() < kSpares) spares_.emplace_back();
    for (std::vector<Slot>& room : spares_) {
      if (room.capacity() >= total) continue;
      // Grown by doubling at least, so that folders opened one by one cost their own size.
      const std::size_t size = std::max(total, 2 * room.capacity());
      room.clear();
      room.resize(size);  // written now
      room.clear();
    }
  }

  std::vector<Slot> take_spare() const {
    if (spares_.empty()) return {};
    std::vector<Slot> room = std::move(spares_.back());
    spares_.pop_back();
    return room;
  }

  void give_back(std::vector<Slot> room) const {
    if (room.capacity() == 0) return;
    room.clear();
    if (spares_.size() < kSpares) {
      spares_.push_back(std::move(room));
      return;
    }
    auto smallest = std::min_element(spares_.begin(), spares_.end(), [](const auto& a, const auto& b) {
      return a.capacity() < b.capacity();
    });
    if (smallest->capacity() < room.capacity()) *smallest = std::move(room);
  }

  // Lines only `lines` still holds give their room back.
  void recycle(std::shared_ptr<ShownLines<Entry>> lines) const {
    if (lines && lines.use_count() == 1) give_back(std::move(lines->slots_));
  }

  void set_cache(Cache fresh) const {
    std::shared_ptr<ShownLines<Entry>> earlier = cache_ ? std::move(cache_->lines) : nullptr;
    cache_ = std::move(fresh);
    recycle(std::move(earlier));
  }

  // Whether the next change can still be noted.
  bool noting() const { return unfiltered_ && noted_whole_ && noted_.size() < kNotedFolders; }

  // A change of `folder`'s listing or of whether it is open.
  void changed(const std::string& folder) {
    if (noting()) {
      noted_.push_back(folder);
    } else {
      forget_noted();
    }
    ++generation;
  }

  void forget_noted() const {
    noted_.clear();
    noted_whole_ = false;
    retired_.clear();
  }

  // The lines of no search brought up to date from the folders that changed since they
  // were found: each such folder's line keeps its place and its entries are walked again.
  // False when that can't be told (a generation raised by hand, too many changes, the top
  // folder, a path two lines share): the lines are then found whole.
  bool follow_changes() const {
    if (!unfiltered_ || !noted_whole_ || unfiltered_->generation + noted_.size() != generation) {
      forget_noted();
      return false;
    }
    // Folders opened or closed by hand count as changed too. A folder above another goes
    // first (its path is shorter), so the other is then found among its fresh lines.
    std::vector<std::string> folders = noted_;
    std::set_symmetric_difference(unfiltered_->expanded.begin(), unfiltered_->expanded.end(), expanded.begin(),
                                  expanded.end(), std::back_inserter(folders));
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string& folder : folders) {
      if (folder.empty()) {
        forget_noted();
        return false;
      }
    }
    std::shared_ptr<ShownLines<Entry>> shown = unfiltered_->lines;
    // Changed in place unless someone else still holds them (here: `shown`, unfiltered_
    // and maybe cache_); a holder is handed other lines after any change, as when they are
    // found whole.
    const long own = 2 + (cache_ && cache_->lines == shown ? 1 : 0);
    if (!folders.empty() && shown.use_count() > own) shown = std::make_shared<ShownLines<Entry>>(*shown);
    std::vector<std::size_t> found;
    for (const std::string& folder : folders) {
      found.clear();
      shown->find_paths(folder, 0, shown->size(), {}, 2, found);
      if (found.size() > 1) {
        forget_noted();
        return false;
      }
      if (found.empty()) continue;  // not shown: nothing below it is either
      const std::size_t at = found.front();
      std::vector<Slot> fresh;
      if (access_.is_folder(shown->entry(at)) && expanded.contains(folder)) {
        walk(folder, static_cast<std::uint32_t>(shown->depth(at) + 1), at, fresh, at + 1);
      }
      if (fresh.empty() && shown->slots()[at].end == at + 1) continue;  // nothing was or is below it
      shown->replace_below(at, std::move(fresh));
    }
    unfiltered_->lines = std::move(shown);
    unfiltered_->generation = generation;
    unfiltered_->expanded = expanded;
    unfiltered_->search.clear();
    noted_.clear();
    retired_.clear();
    return true;
  }

  static bool same_entries(const std::vector<Slot>& found, const std::vector<Slot>& shown) {
    if (found.size() != shown.size()) return false;
    for (std::size_t i = 0; i < found.size(); ++i)
      if (found[i].entry != shown[i].entry) return false;
    return true;
  }

  // The open folders' entries, each after its folder's line; `out` stands at line `base`.
  void walk(const std::string& folder, std::uint32_t depth, std::size_t parent, std::vector<Slot>& out,
            std::size_t base = 0) const {
    auto listing = listings.find(folder);
    if (listing == listings.end()) return;
    std::string path;
    for (const Entry& entry : listing->second) {
      const std::size_t at = base + out.size();
      out.push_back(Slot{&entry, parent, depth, false});
      if (!access_.is_folder(entry)) continue;
      assign_child_path(path, folder, access_.name(entry));
      if (expanded.contains(path)) walk(path, depth + 1, at, out, base);
    }
  }

  // What a search reads of one listing, lower-cased in one block: a search over a large
  // folder then reads a few bytes an entry in order rather than the entries themselves.
  // Made when the listing is stored (a listing that changed some other way than through
  // store_listing is indexed again when its block or size no longer match).
  struct ListingIndex {
    const Entry* data = nullptr;  // the listing it was made from, to tell it is still that one
    std::size_t size = 0;
    std::string text;
    struct Item {
      std::uint32_t name_at = 0, name_size = 0, beside_at = 0, beside_size = 0;
      bool folder = false;
    };
    std::vector<Item> items;
    std::string_view name(std::size_t i) const { return std::string_view(text).substr(items[i].name_at, items[i].name_size); }
    std::string_view beside(std::size_t i) const {
      return std::string_view(text).substr(items[i].beside_at, items[i].beside_size);
    }
  };

  const ListingIndex& index_of(const std::string& folder, const std::vector<Entry>& entries) const {
    ListingIndex& ix = index_[folder];
    if (ix.data != entries.data() || ix.size != entries.size() || ix.items.size() != entries.size())
      ix = make_index(entries);
    return ix;
  }

  ListingIndex make_index(const std::vector<Entry>& entries) const {
    ListingIndex ix{entries.data(), entries.size(), {}, {}};
    ix.items.reserve(entries.size());
    std::size_t bytes = 0;
    for (const Entry& entry : entries) {
      bytes += access_.name(entry).size();
      if (access_.searched_beside) bytes += access_.searched_beside(entry).size();
    }
    ix.text.reserve(bytes);
    for (const Entry& entry : entries) {
      typename ListingIndex::Item item;
      item.name_at = static_cast<std::uint32_t>(ix.text.size());
      append_lowered(ix.text, access_.name(entry));
      item.name_size = static_cast<std::uint32_t>(ix.text.size() - item.name_at);
      item.beside_at = static_cast<std::uint32_t>(ix.text.size());
      if (access_.searched_beside) append_lowered(ix.text, access_.searched_beside(entry));
      item.beside_size = static_cast<std::uint32_t>(ix.text.size() - item.beside_at);
      item.folder = access_.is_folder(entry);
      ix.items.push_back(item);
    }
    return ix;
  }

  // The entries a search keeps, matched where they are stored (every folder is looked
  // into): the hits and the folders above them, each after its folder's line. True when
  // anything in `folder` was kept.
  bool find_hits(const std::string& folder, std::uint32_t depth, std::size_t parent, std::string_view search,
                 std::vector<Slot>& out) const {
    auto listing = listings.find(folder);
    if (listing == listings.end()) return false;
    if (access_.matches) return find_hits_by_rule(folder, listing->second, depth, parent, search, out);
    const std::vector<Entry>& entries = listing->second;
    const ListingIndex& ix = index_of(folder, entries);
    // A path is the folder's path, "/" and the name: a search the folder's part holds
    // keeps every entry, and one that crosses the "/" starts in its last letters.
    std::string head;
    if (!child_path(folder, "").empty()) append_lowered(head, child_path(folder, ""));
    const bool all = !head.empty() && head.find(search) != std::string::npos;
    const std::string_view tail =
        std::string_view(head).substr(head.size() - std::min(head.size(), search.size() - 1));
    std::string across, path;
    bool any = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string_view name = ix.name(i);
      bool hit = all || name.find(search) != std::string_view::npos || ix.beside(i).find(search) != std::string_view::npos;
      if (!hit && !tail.empty()) {
        across.assign(tail);
        across.append(name.substr(0, search.size() - 1));
        hit = across.find(search) != std::string::npos;
      }
      const std::size_t at = out.size();
      out.push_back(Slot{&entries[i], parent, depth, false});
      // A folder that is a hit does not keep its contents: only hits below it do.
      bool below = false;
      if (ix.items[i].folder) {
        assign_child_path(path, folder, access_.name(entries[i]));
        below = find_hits(path, depth + 1, at, search, out);
      }
      if (hit || below) {
        any = true;
      } else {
        out.pop_back();  // nothing was kept below it either
      }
    }
    return any;
  }

  // The same with the view's own rule, asked of each entry at its path.
  bool find_hits_by_rule(const std::string& folder, const std::vector<Entry>& entries, std::uint32_t depth,
                         std::size_t parent, std::string_view search, std::vector<Slot>& out) const {
    bool any = false;
    std::string path;
    for (const Entry& entry : entries) {
      assign_child_path(path, folder, access_.name(entry));
      const bool hit = access_.matches(path, entry, search);
      const std::size_t at = out.size();
      out.push_back(Slot{&entry, parent, depth, false});
      const bool below = access_.is_folder(entry) && find_hits(path, depth + 1, at, search, out);
      if (hit || below) {
        any = true;
      } else {
        out.pop_back();
      }
    }
    return any;
  }

  TreeAccess<Entry> access_;
  mutable std::optional<Cache> cache_;
  mutable std::optional<Cache> unfiltered_;  // the lines of no search, kept beside
  mutable std::map<std::string, ListingIndex> index_;
  // The folders changed since unfiltered_ was made, one a generation; false once some
  // change went unnoted (or there were too many).
  mutable std::vector<std::string> noted_;
  mutable bool noted_whole_ = false;
  // Listings replaced since then, which those lines may still point into.
  mutable std::vector<std::vector<Entry>> retired_;
  mutable std::vector<std::vector<Slot>> spares_;
};

}  // namespace kavro::view_contract::lazy_tree
