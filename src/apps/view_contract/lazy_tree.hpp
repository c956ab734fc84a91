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
// raises `generation` by hand), which is what makes that cache sound.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::apps::view_contract::lazy_tree {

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
    bool last = false;  // no later line shares the folder
  };

  // `slots` in tree order, each folder's line before its entries; `last` is worked out here.
  ShownLines(TreeAccess<Entry> access, std::vector<Slot> slots) : access_(access), slots_(std::move(slots)) {
    // A walk from the end meets each folder's last line first.
    std::vector<bool> seen(slots_.size() + 1, false);
    for (std::size_t i = slots_.size(); i-- > 0;) {
      const std::size_t folder = slots_[i].parent == kTop ? 0 : slots_[i].parent + 1;
      slots_[i].last = !seen[folder];
      seen[folder] = true;
    }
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

  // The position of the line with `path`, if any.
  std::optional<std::size_t> find(std::string_view path) const {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      // A name without "/" ends its path: most lines fail that before a path is made.
      const std::string_view own = name(i);
      if (own.find('/') == std::string_view::npos && !path.ends_with(own)) continue;
      if (this->path(i) == path) return i;
    }
    return std::nullopt;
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
    ++generation;
  }

  // A listing is being asked for: loading, no longer failed.
  void mark_loading(const std::string& folder) {
    loading.insert(folder);
    errors.erase(folder);
  }

  // Stores a listing (replacing an earlier one of the same folder), already in shown order.
  void store_listing(const std::string& folder, std::vector<Entry> entries) {
    const auto stored = listings.insert_or_assign(folder, std::move(entries)).first;
    // Made now, while the entries are fresh in the cache, so the first letter typed after
    // a large listing arrived is no slower than the next.
    if (!access_.matches) index_.insert_or_assign(folder, make_index(stored->second));
    loading.erase(folder);
    errors.erase(folder);
    ++generation;
  }

  void fail_listing(const std::string& folder, std::string message) {
    loading.erase(folder);
    errors.insert_or_assign(folder, std::move(message));
  }

  // Opens a folder; true when its listing still has to be asked for (not
  // loaded and not being loaded).
  bool expand(const std::string& folder) {
    expanded.insert(folder);
    ++generation;
    return !listings.contains(folder) && !loading.contains(folder);
  }

  void collapse(const std::string& folder) {
    expanded.erase(folder);
    ++generation;
  }

  bool is_loaded(const std::string& folder) const { return listings.contains(folder); }

  // The lines for a search text as search_text() gives it (empty: no search).
  // Rebuilt only when the search text, `generation` or `expanded` changed
  // since the last call; otherwise the same shared lines.
  Lines lines(std::string_view search) const {
    if (cache_ && cache_->generation == generation && cache_->search == search && cache_->expanded == expanded)
      return cache_->lines;
    std::vector<Slot> found;
    if (search.empty()) {
      walk(std::string(), 0, ShownLines<Entry>::kTop, found);
    } else {
      std::string folder;
      find_hits(folder, 0, ShownLines<Entry>::kTop, search, found);
    }
    // A typed letter often keeps the very lines already shown (every name holds an
    // "e"), or those of no search at all (the first letter of a name every entry of a
    // large folder shares): those are handed out again rather than made anew.
    auto holds_found = [&](const std::optional<Cache>& c) {
      return c && c->generation == generation && c->expanded == expanded && same_entries(found, c->lines->slots());
    };
    if (!holds_found(cache_)) {
      if (holds_found(unfiltered_)) {
        cache_ = unfiltered_;
      } else {
        cache_ = Cache{std::string(), generation, expanded,
                       std::make_shared<const ShownLines<Entry>>(access_, std::move(found))};
      }
    }
    cache_->search = std::string(search);
    if (search.empty()) unfiltered_ = cache_;
    return cache_->lines;
  }

 private:
  using Slot = typename ShownLines<Entry>::Slot;

  struct Cache {
    std::string search;
    std::uint64_t generation = 0;
    std::set<std::string> expanded;
    Lines lines;
  };

  static bool same_entries(const std::vector<Slot>& found, const std::vector<Slot>& shown) {
    if (found.size() != shown.size()) return false;
    for (std::size_t i = 0; i < found.size(); ++i)
      if (found[i].entry != shown[i].entry) return false;
    return true;
  }

  // The open folders' entries, each after its folder's line.
  void walk(const std::string& folder, std::uint32_t depth, std::size_t parent, std::vector<Slot>& out) const {
    auto listing = listings.find(folder);
    if (listing == listings.end()) return;
    std::string path;
    for (const Entry& entry : listing->second) {
      const std::size_t at = out.size();
      out.push_back(Slot{&entry, parent, depth, false});
      if (!access_.is_folder(entry)) continue;
      assign_child_path(path, folder, access_.name(entry));
      if (expanded.contains(path)) walk(path, depth + 1, at, out);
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
};

}  // namespace kavro::apps::view_contract::lazy_tree
