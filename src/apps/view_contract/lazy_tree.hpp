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
// shown. Building the lines walks every loaded listing, so they are kept
// until the search text, `generation` or the open folders change; every
// change of the listings or of `expanded` goes through the methods below (or
// raises `generation` by hand), which is what makes that cache sound.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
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

// One line's place in the tree, as the prefix building sees it.
struct LineShape {
  std::string_view path;
  std::size_t depth = 0;
};

// The prefix of each line, in order. A line is the last of its folder when no
// later line has the same parent path; each level below a line's depth shows
// whether the line above at that level was a last one.
std::vector<std::string> box_prefixes(std::span<const LineShape> lines, const TreeGlyphs& glyphs);

// ---- Lines ----

template <class Entry>
struct TreeLine {
  std::string path;
  Entry entry;
  std::string prefix;
  std::size_t depth = 0;
};

// Lines are shared rather than copied: a caller that holds them keeps them
// whole while the tree builds others.
template <class Entry>
using TreeLines = std::shared_ptr<const std::vector<TreeLine<Entry>>>;

// What the tree asks about the view's entries.
template <class Entry>
struct TreeAccess {
  std::string_view (*name)(const Entry&) = nullptr;
  bool (*is_folder)(const Entry&) = nullptr;
  // Whether an entry at a path is a hit for a non-empty search text (lower-case);
  // without it an entry is a hit when its path contains the text, letter case aside.
  bool (*matches)(std::string_view path, const Entry&, std::string_view search) = nullptr;
  const TreeGlyphs* glyphs = &kNarrowGlyphs;
};

// The position of the first line with `path`, if any.
template <class Entry>
std::optional<std::size_t> find_line(const std::vector<TreeLine<Entry>>& lines, std::string_view path) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].path == path) return i;
  return std::nullopt;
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
    ++generation;
  }

  // A listing is being asked for: loading, no longer failed.
  void mark_loading(const std::string& folder) {
    loading.insert(folder);
    errors.erase(folder);
  }

  // Stores a listing (replacing an earlier one of the same folder), already in shown order.
  void store_listing(const std::string& folder, std::vector<Entry> entries) {
    listings.insert_or_assign(folder, std::move(entries));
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
    std::vector<Found> found;
    if (search.empty()) {
      walk(std::string(), 0, kTop, found);
    } else {
      std::string folder;
      find_hits(folder, 0, kTop, search, found);
    }
    // A typed letter often keeps the very lines already shown (every name holds an
    // "e"), or those of no search at all (the first letter of a name every entry of a
    // large folder shares): those are handed out again rather than copied.
    auto holds_found = [&](const std::optional<Cache>& c) {
      return c && c->generation == generation && c->expanded == expanded && same_entries(found, c->shown);
    };
    if (!holds_found(cache_)) {
      if (holds_found(unfiltered_)) {
        cache_ = unfiltered_;
      } else {
        auto built = std::make_shared<const std::vector<Line>>(build(found));
        std::vector<const Entry*> shown;
        shown.reserve(found.size());
        for (const Found& f : found) shown.push_back(f.entry);
        cache_ = Cache{std::string(), generation, expanded, built, std::move(shown)};
      }
    }
    cache_->search = std::string(search);
    if (search.empty()) unfiltered_ = cache_;
    return cache_->lines;
  }

 private:
  struct Cache {
    std::string search;
    std::uint64_t generation = 0;
    std::set<std::string> expanded;
    Lines lines;
    // The stored entries the lines stand for, in order; valid while `generation` holds.
    std::vector<const Entry*> shown;
  };

  // A line to be: the stored entry, its depth and the position of its folder's line.
  static constexpr std::size_t kTop = ~std::size_t{0};
  struct Found {
    const Entry* entry = nullptr;
    std::size_t depth = 0;
    std::size_t parent = kTop;
  };

  static bool same_entries(const std::vector<Found>& found, const std::vector<const Entry*>& shown) {
    if (found.size() != shown.size()) return false;
    for (std::size_t i = 0; i < found.size(); ++i)
      if (found[i].entry != shown[i]) return false;
    return true;
  }

  // The open folders' entries, each after its folder's line.
  void walk(const std::string& folder, std::size_t depth, std::size_t parent, std::vector<Found>& out) const {
    auto listing = listings.find(folder);
    if (listing == listings.end()) return;
    std::string path;
    for (const Entry& entry : listing->second) {
      const std::size_t at = out.size();
      out.push_back(Found{&entry, depth, parent});
      if (!access_.is_folder(entry)) continue;
      assign_child_path(path, folder, access_.name(entry));
      if (expanded.contains(path)) walk(path, depth + 1, at, out);
    }
  }

  // The entries a search keeps, matched where they are stored (every folder is looked
  // into): the hits and the folders above them, each after its folder's line. True when
  // anything in `folder` was kept.
  bool find_hits(const std::string& folder, std::size_t depth, std::size_t parent, std::string_view search,
                 std::vector<Found>& out) const {
    auto listing = listings.find(folder);
    if (listing == listings.end()) return false;
    bool any = false;
    std::string path;
    for (const Entry& entry : listing->second) {
      assign_child_path(path, folder, access_.name(entry));
      const bool hit = access_.matches ? access_.matches(path, entry, search) : path_contains(path, search);
      const std::size_t at = out.size();
      out.push_back(Found{&entry, depth, parent});
      // A folder that is a hit does not keep its contents: only hits below it do.
      const bool below = access_.is_folder(entry) && find_hits(path, depth + 1, at, search, out);
      if (hit || below) {
        any = true;
      } else {
        out.pop_back();  // nothing was kept below it either
      }
    }
    return any;
  }

  std::vector<Line> build(const std::vector<Found>& found) const {
    std::vector<Line> lines;
    lines.reserve(found.size());
    for (const Found& f : found) {
      std::string path = child_path(f.parent == kTop ? std::string_view() : std::string_view(lines[f.parent].path),
                                    access_.name(*f.entry));
      lines.push_back(Line{std::move(path), *f.entry, {}, f.depth});
    }
    std::vector<LineShape> shapes;
    shapes.reserve(lines.size());
    for (const Line& l : lines) shapes.push_back(LineShape{l.path, l.depth});
    std::vector<std::string> prefixes = box_prefixes(shapes, *access_.glyphs);
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i].prefix = std::move(prefixes[i]);
    return lines;
  }

  TreeAccess<Entry> access_;
  mutable std::optional<Cache> cache_;
  mutable std::optional<Cache> unfiltered_;  // the lines of no search, kept beside
};

}  // namespace kavro::apps::view_contract::lazy_tree
