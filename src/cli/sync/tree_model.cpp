#include "cli/sync/tree_model.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/sync/tree_files.hpp"

#include "common/path_segment.hpp"
#include "platform/json.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "services/client/api_failure.hpp"
#include "services/client/http_client.hpp"

namespace kavro::cli::sync {
namespace json = platform::json;

namespace {

std::expected<std::string, json::Error> read_permissions(const json::Value& value) {
  if (value.is_array()) {
    std::string letters;
    bool all_text = true;
    for (const auto& element : value) {
      if (!element.is_string()) {
        all_text = false;
        break;
      }
      letters += element.get_ref<const std::string&>();
    }
    if (all_text) return letters;
  } else if (value.is_string()) {
    return value.get<std::string>();
  } else if (value.is_null()) {
    return std::string();
  }
  return std::unexpected(json::data_error("data did not match any variant of untagged enum Permissions"));
}

std::expected<Node, json::Error> read_node(const json::Value& value) {
  auto r = json::RecordReader::open(value, "Node", {"name", "type", "permissions", "actions"});
  if (!r) return std::unexpected(r.error());
  auto name = r->required<std::string>("name");
  auto type = r->required<std::string>("type");
  auto permissions = r->defaulted_with("permissions", std::string(), &read_permissions);
  auto actions = r->defaulted<std::vector<std::string>>("actions");
  return r->finish(Node{std::move(name), std::move(type), std::move(permissions), std::move(actions)});
}

// A value as a failure names it: the reader's words ("integer `5`", "null"), with a list
// and an object called so.
std::string described(const json::Value& value) {
  if (value.is_array()) return "a list";
  if (value.is_object()) return "an object";
  return json::describe(value);
}

// What a member of an entry should have been, said in the user's words rather than the
// reader's; nothing when the member is absent or fits.
std::optional<std::string> misshapen_member(const json::Value& entry, std::string_view key) {
  auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  const json::Value& value = *it;
  auto strings = [&value] {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const json::Value& v) { return v.is_string(); });
  };
  if (key == "name" || key == "type") {
    if (value.is_string()) return std::nullopt;
    return fmt::format("`{}` is {}, expected a string", key, described(value));
  }
  if (key == "permissions") {
    if (value.is_string() || value.is_null() || strings()) return std::nullopt;
    return fmt::format("`permissions` is {}, expected a string of letters, a list of strings or null",
                       described(value));
  }
  if (strings()) return std::nullopt;  // "actions"
  return fmt::format("`actions` is {}, expected a list of strings", described(value));
}

// "entry 3" and the entry's name when it has one that is a string.
std::string entry_label(const json::Value& entry, std::size_t index) {
  std::string label = fmt::format("entry {}", index + 1);
  if (entry.is_object()) {
    if (auto it = entry.find("name"); it != entry.end() && it->is_string()) {
      label += fmt::format(" \"{}\"", visible_controls(it->get_ref<const std::string&>()));
    }
  }
  return label;
}

std::expected<std::vector<Node>, json::Error> read_nodes(const json::Value& value) {
  if (!value.is_array()) {
    return std::unexpected(json::data_error(fmt::format("the listing is {}, expected a list of entries", described(value))));
  }
  std::vector<Node> nodes;
  nodes.reserve(value.size());
  std::size_t index = 0;
  for (const auto& element : value) {
    // Which entry and which member: a listing may hold thousands of entries.
    if (!element.is_object()) {
      return std::unexpected(json::data_error(
          fmt::format("{} is {}, expected an object", entry_label(element, index), described(element))));
    }
    for (std::string_view key : {"name", "type", "permissions", "actions"}) {
      if (auto wrong = misshapen_member(element, key)) {
        return std::unexpected(json::data_error(fmt::format("{} in {}", *wrong, entry_label(element, index))));
      }
    }
    auto node = read_node(element);
    if (!node) {
      return std::unexpected(
          json::data_error(fmt::format("{} in {}", json::to_string(node.error()), entry_label(element, index))));
    }
    nodes.push_back(std::move(*node));
    ++index;
  }
  return nodes;
}

// A listing in the plain form the service writes: an array of objects whose members are
// only name, type, permissions and actions, each at most once, every string of printable
// ASCII without escapes. Read without building a JSON document; nothing, so that the
// strict reader decides (and words the failure), for anything else. Where it reads a
// listing it gives what the strict reader would.
class PlainListing {
 public:
  explicit PlainListing(std::string_view text) : text_(text) {}

  std::optional<std::vector<Node>> read() {
    std::vector<Node> nodes;
    skip_blanks();
    if (!take('[')) return std::nullopt;
    skip_blanks();
    if (!take(']')) {
      for (;;) {
        auto node = read_node();
        if (!node) return std::nullopt;
        nodes.push_back(std::move(*node));
        skip_blanks();
        if (take(']')) break;
        if (!take(',')) return std::nullopt;
        skip_blanks();
      }
    }
    skip_blanks();
    if (at_ != text_.size()) return std::nullopt;
    return nodes;
  }

 private:
  std::optional<Node> read_node() {
    if (!take('{')) return std::nullopt;
    Node node;
    bool name = false, type = false, permissions = false, actions = false;
    skip_blanks();
    if (take('}')) return std::nullopt;  // no name: the strict reader says so
    for (;;) {
      auto key = read_string();
      if (!key) return std::nullopt;
      skip_blanks();
      if (!take(':')) return std::nullopt;
      skip_blanks();
      if (*key == "name" && !name) {
        auto value = read_string();
        if (!value) return std::nullopt;
        node.name = std::string(*value);
        name = true;
      } else if (*key == "type" && !type) {
        auto value = read_string();
        if (!value) return std::nullopt;
        node.type = std::string(*value);
        type = true;
      } else if (*key == "permissions" && !permissions) {
        if (peek() == 'n') {
          if (text_.substr(at_, 4) != "null") return std::nullopt;
          at_ += 4;
        } else if (peek() == '[') {
          std::vector<std::string> letters;
          if (!read_strings(letters)) return std::nullopt;
          for (const auto& part : letters) node.permissions += part;
        } else {
          auto value = read_string();
          if (!value) return std::nullopt;
          node.permissions = std::string(*value);
        }
        permissions = true;
      } else if (*key == "actions" && !actions) {
        if (!read_strings(node.actions)) return std::nullopt;
        actions = true;
      } else {
        return std::nullopt;  // another member, or one given twice
      }
      skip_blanks();
      if (take('}')) break;
      if (!take(',')) return std::nullopt;
      skip_blanks();
    }
    if (!name || !type) return std::nullopt;
    return node;
  }

  bool read_strings(std::vector<std::string>& out) {
    if (!take('[')) return false;
    skip_blanks();
    if (take(']')) return true;
    for (;;) {
      auto value = read_string();
      if (!value) return false;
      out.emplace_back(*value);
      skip_blanks();
      if (take(']')) return true;
      if (!take(',')) return false;
      skip_blanks();
    }
  }

  std::optional<std::string_view> read_string() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    for (; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') return text_.substr(start, at_++ - start);
      if (c == '\\' || c < 0x20 || c > 0x7E) return std::nullopt;
    }
    return std::nullopt;
  }

  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool take(char c) {
    if (peek() != c || at_ >= text_.size()) return false;
    ++at_;
    return true;
  }
  void skip_blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool visible(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// The first of two header names present, when its value passes the byte rule.
std::optional<std::string_view> first_header(const platform::http::Headers& headers, std::string_view primary,
                                             std::string_view fallback, bool& present) {
  auto value = headers.get(primary);
  if (!value) value = headers.get(fallback);
  present = value.has_value();
  if (!value || !visible(*value)) return std::nullopt;
  return value;
}

bool has_delete(const Node& node) {
  for (const auto& action : node.actions) {
    if (action == "DELETE") return true;
  }
  return false;
}

struct Walk {
  const services::client::ApiClient& client;
  std::string resource_path;
  WalkRequests requests;
  std::vector<std::string> excludes;
  TreeSnapshot snapshot;
  FileSpool* spool = nullptr;
};

// One answer of a spooling walk on its way. Its head (a file or a folder, a default or
// not) is known only once it is whole, so an answer is kept in memory up to a small size
// and goes, as it arrives, to a temporary file in the folder past it; a file's text then
// takes that file (made valid UTF-8 as it would be whole), and a folder's listing is read
// back from it.
class SpoolSink {
 public:
  SpoolSink(FileSpool& spool, std::string path) : spool_(spool), path_(std::move(path)) {}
  SpoolSink(const SpoolSink&) = delete;
  SpoolSink& operator=(const SpoolSink&) = delete;
  ~SpoolSink() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool body(int status, std::string_view piece) {
    if (fd_ < 0 && (status >= 400 || held_.size() + piece.size() <= kHeld)) {
      // A refusal's text is kept whole, within the client's usual limit.
      if (held_.size() + piece.size() > services::client::kMaxBodyBytes) {
        return fail(fmt::format("Could not inspect API tree: the answer for {} is larger than {} bytes",
                                path_.empty() ? "/" : visible_controls(path_), services::client::kMaxBodyBytes));
      }
      held_.append(piece);
      return true;
    }
    if (fd_ < 0) {
      if (!open()) return false;
      if (!write(held_)) return false;
      std::string().swap(held_);
    }
    return write(piece);
  }

  // The whole answer is in: a file's text (not a default) is made a temporary file of its
  // own, `temporary()`; anything else leaves its body in `body` (none for a default). The
  // failure text otherwise.
  std::optional<std::string> settle(bool text_file, bool keep_body, std::string& body) {
    if (failure_) return failure_;
    if (text_file) {
      if (fd_ < 0) {
        if (!open() || !write_text(std::exchange(held_, {}))) return failure_;
      }
      if (!close_written() || !make_valid()) return failure_;
      return std::nullopt;
    }
    if (fd_ < 0) {
      if (keep_body) body = std::move(held_);
      return std::nullopt;
    }
    // A folder's listing larger than what is kept in memory.
    ::close(fd_);
    fd_ = -1;
    if (keep_body) {
      auto bytes = platform::os::read_file(temp_);
      if (!bytes) failure_ = fmt::format("Could not read {}: {}", temp_, bytes.error().message);
      else body = std::move(*bytes);
    }
    ::unlink(temp_.c_str());
    return failure_;
  }

  const std::optional<std::string>& failure() const { return failure_; }
  const std::string& temporary() const { return temp_; }
  std::string take_held() { return std::exchange(held_, {}); }

 private:
  static constexpr std::size_t kHeld = 256 * 1024;

  bool fail(std::string text) {
    if (!failure_) failure_ = std::move(text);
    return false;
  }
  // Named after the file the text is for, as a write of that file would be.
  bool fail_write(int error) {
    std::string_view relative = path_;
    while (relative.starts_with('/')) relative.remove_prefix(1);
    return fail(fmt::format("Could not write {}: {}", (spool_.dir / std::string(relative)).string(),
                            std::error_code(error, std::generic_category()).message()));
  }

  bool open() {
    if (!spool_.started) {
      spool_.started = true;
      spool_.owner = ::getpid();
      if (spool_.before_first) {
        if (auto failed = spool_.before_first()) return fail(std::move(*failed));
      }
    }
    auto opened = open_temporary_in(spool_.dir, spool_.owner);
    if (!opened) return fail_write(opened.error().value());
    fd_ = opened->fd;
    temp_ = std::move(opened->path);
    spool_.made.push_back(temp_);
    return true;
  }

  // Bytes as they came; whether they are valid UTF-8 is followed on the way.
  bool write(std::string_view bytes) {
    check_.take(bytes);
    auto written = platform::os::write_all(fd_, bytes);
    if (!written) return fail_write(written.error().code);
    return true;
  }

  bool write_text(std::string bytes) {
    auto written = platform::os::write_all(fd_, platform::text::utf8_lossy(std::move(bytes)));
    if (!written) return fail_write(written.error().code);
    return true;
  }

  bool close_written() {
    const int error = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    if (error != 0) return fail_write(error);
    return true;
  }

  // A large file that was not valid UTF-8 is written again, a piece at a time, with each
  // ill-formed sequence replaced: the rare case pays a second pass, the usual one none.
  bool make_valid() {
    check_.finish();
    if (!check_.replaced()) return true;
    const int in = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail_write(errno);
    const std::string spilled = std::exchange(temp_, {});
    const bool opened = open();
    Utf8LossyPieces text;
    std::string piece(kHeld, '\0');
    bool ok = opened;
    while (ok) {
      const ssize_t n = ::read(in, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = fail_write(errno);
        break;
      }
      auto written = platform::os::write_all(fd_, n == 0 ? text.finish() : text.take(std::string_view(piece.data(), n)));
      if (!written) ok = fail_write(written.error().code);
      if (n == 0) break;
    }
    ::close(in);
    ::unlink(spilled.c_str());
    return ok && close_written();
  }

  FileSpool& spool_;
  std::string path_;
  int fd_ = -1;
  std::string temp_;
  Utf8LossyPieces check_;
  std::string held_;
  std::optional<std::string> failure_;
};

// curl takes a receive buffer of half a MiB for each transfer and frees it when the
// transfer ends. With glibc's own thresholds, a free that leaves that much unused at the
// top of the heap hands it back to the kernel, and the next transfer faults it in again:
// bench/tree's dump (10,101 transfers, eight and more at once) made 1,712 brk calls,
// each unmapping pages and flushing their mappings. Fixed thresholds keep the freed
// buffers for the next transfers: 24 brk calls, and user+sys 2.21 s before, 1.37 s after
// (curl 1.41 s, medians of 5 in turns on a loaded machine). The heap keeps no more than
// the walk's transfers used at once, which its peak held anyway (21 MiB either way).
void keep_freed_heap() {
  constexpr int kLargestFromHeap = 4 << 20;  // blocks below it come from the heap
  constexpr int kKeptAtTop = 32 << 20;       // free memory at the top kept up to this
  mallopt(M_MMAP_THRESHOLD, kLargestFromHeap);
  mallopt(M_TRIM_THRESHOLD, kKeptAtTop);
}

using VisitTask = platform::runtime::Task<std::expected<void, std::string>>;
using Answer = std::expected<services::client::BytesResponse, services::client::ApiFailure>;

// The answers of the next few entries to visit are fetched while the walk is busy with
// the ones before them. The walk still takes every answer in the listing's order, so the
// snapshot, and the failure that ends a walk, are those of one request at a time; only
// the time spent waiting for the service differs (and a failing walk may have asked for
// a few more paths, all of them reads, before it ends).
// bench/tree (10,101 GETs), user+sys beside curl's in the same run, busy machine: one
// ahead, dump 1.28x curl's, load 1.19x; eight ahead, dump 1.14x, load 1.05x.
constexpr std::size_t kFetchedAhead = 8;

platform::runtime::Task<Answer> fetch(const services::client::ApiClient& client, services::client::ApiRequest request) {
  auto answer = co_await services::client::fetch_bytes(client, std::move(request), "Could not inspect API tree");
  co_return answer;
}

// An entry to visit, with its answer on the way, or the failure that refused the request.
struct Pending {
  std::string path;
  std::optional<std::string> refused;
  platform::runtime::JoinHandle<Answer> answer;
  std::shared_ptr<SpoolSink> sink;  // a spooling walk's
};

Pending start_fetch(Walk& walk, std::string path, std::size_t depth) {
  Pending pending{std::move(path), std::nullopt, {}, {}};
  if (depth > kMaxTreeDepth) {
    pending.refused = too_deep_text(pending.path);
    return pending;
  }
  // Names come from the service's listings: each is sent as one encoded segment.
  auto encoded = common::path_segments(pending.path);
  if (!encoded) {
    pending.refused = std::move(encoded.error());
    return pending;
  }
  services::client::ApiRequest request = walk.requests.get(*encoded);
  if (walk.spool) {
    auto sink = std::make_shared<SpoolSink>(*walk.spool, pending.path);
    // A file of any size goes to its temporary file; the sink keeps the client's usual
    // limit on what it keeps whole.
    request.http.max_body_bytes = std::numeric_limits<std::size_t>::max();
    // Writes land in the page cache; a trip to the blocking pool for every answer cost
    // more than the writes themselves, and the loop serves this walk alone.
    request.http.on_body_may_block = false;
    request.http.on_body = [sink](int status, std::string_view piece) { return sink->body(status, piece); };
    pending.sink = std::move(sink);
  }
  pending.answer = platform::runtime::spawn(fetch(walk.client, std::move(request)));
  return pending;
}

// The fetches still on the way end before the walk does: they use its client.
platform::runtime::Task<void> drop_fetches(std::deque<Pending>& ahead) {
  for (auto& pending : ahead) pending.answer.abort();
  for (auto& pending : ahead) {
    if (!pending.refused) co_await platform::runtime::join(pending.answer);
  }
  ahead.clear();
}

// What a listing's entry asks of the walk, in the listing's order.
struct Step {
  enum class Kind : std::uint8_t { Shared, Protected, Visit, Unsafe } kind;
  std::string path;  // for Unsafe: the failure text
};

std::vector<Step> steps_of(const Walk& walk, const std::vector<Node>& nodes, const std::string& path) {
  std::vector<Step> steps;
  for (const Node& node : nodes) {
    if (node.type == "system_dir" || node.type == "system_file") continue;
    if (!is_safe_entry_name(node.name)) {
      // The walk ends here: nothing after this entry is asked for.
      steps.push_back({Step::Kind::Unsafe, unsafe_name_text(node.name, path.empty() ? "/" : path)});
      break;
    }
    std::string child = path + "/" + node.name;
    if (is_excluded(child, walk.excludes)) continue;
    if (child == "/tags" || child.starts_with("/tags/")) continue;
    if (node.type == "file" || node.type == "link") {
      if (child.starts_with("/shared/")) {
        steps.push_back({Step::Kind::Shared, std::move(child)});
        continue;
      }
      if (!has_delete(node)) {
        steps.push_back({Step::Kind::Protected, std::move(child)});
        continue;
      }
    }
    steps.push_back({Step::Kind::Visit, std::move(child)});
  }
  return steps;
}

// Each level is its own coroutine frame, so a deep tree costs heap, not stack.
VisitTask visit(Walk& walk, std::string path, std::size_t depth, Answer answer, std::shared_ptr<SpoolSink> sink) {
  if (sink && sink->failure()) co_return std::unexpected(*sink->failure());
  if (!answer) {
    // A spooling walk's refusal kept its body in the sink.
    if (sink && answer.error().status == 401) answer.error().body = platform::text::utf8_lossy(sink->take_held());
    co_return std::unexpected(services::client::to_string(answer.error()));
  }
  const bool text_file = answer->status < 400 && answer_type(answer->headers) == "file";
  if (sink) {
    const bool is_default = text_file && answer_is_default(answer->headers);
    if (auto failed = sink->settle(text_file && !is_default, !is_default, answer->body)) co_return std::unexpected(*failed);
  }
  if (answer->status >= 400) {
    // An unreadable root leaves nothing to copy or compare: an empty snapshot would read
    // as an empty tree.
    if (path.empty()) co_return std::unexpected(refused_root_text(walk.resource_path, answer->status, answer->body));
    walk.snapshot.failed.push_back({std::move(path), answer->status});
    co_return std::expected<void, std::string>();
  }
  if (text_file) {
    if (answer_is_default(answer->headers)) {
      walk.snapshot.defaults.insert(path);
      walk.snapshot.entries.push_back({EntryKind::SkippedDefault, path});
    } else if (sink) {
      walk.snapshot.spooled.insert_or_assign(path, sink->temporary());
      walk.snapshot.entries.push_back({EntryKind::File, path});
    } else {
      walk.snapshot.contents.insert_or_assign(path, platform::text::utf8_lossy(std::move(answer->body)));
      walk.snapshot.entries.push_back({EntryKind::File, path});
    }
    co_return std::expected<void, std::string>();
  }
  auto nodes = read_listing(answer->body);
  if (!nodes) co_return std::unexpected(invalid_listing_text(nodes.error()));
  answer->body.clear();
  answer->body.shrink_to_fit();
  std::vector<Step> steps = steps_of(walk, *nodes, path);
  nodes->clear();
  nodes->shrink_to_fit();

  std::deque<Pending> ahead;
  std::size_t next_visit = 0;  // the first step whose fetch has not started
  auto fetch_ahead = [&] {
    while (ahead.size() < kFetchedAhead && next_visit < steps.size()) {
      Step& step = steps[next_visit++];
      if (step.kind == Step::Kind::Visit) ahead.push_back(start_fetch(walk, std::move(step.path), depth + 1));
    }
  };
  std::optional<std::string> failure;
  for (std::size_t i = 0; i < steps.size() && !failure; ++i) {
    Step& step = steps[i];
    switch (step.kind) {
      case Step::Kind::Shared:
        walk.snapshot.contents.insert_or_assign(step.path, std::string());
        walk.snapshot.entries.push_back({EntryKind::File, std::move(step.path)});
        break;
      case Step::Kind::Protected:
        walk.snapshot.protected_paths.insert(std::move(step.path));
        break;
      case Step::Kind::Unsafe:
        failure = std::move(step.path);
        break;
      case Step::Kind::Visit: {
        fetch_ahead();
        Pending pending = std::move(ahead.front());
        ahead.pop_front();
        fetch_ahead();
        if (pending.refused) {
          failure = std::move(*pending.refused);
          break;
        }
        // Whatever ends this level, the fetches still on the way end first.
        std::exception_ptr thrown;
        try {
          auto joined = co_await platform::runtime::join(pending.answer);
          if (!joined) throw std::runtime_error(platform::runtime::to_string(joined.error()));
          auto visited =
              co_await visit(walk, std::move(pending.path), depth + 1, std::move(*joined), std::move(pending.sink));
          if (!visited) failure = std::move(visited.error());
        } catch (...) {
          thrown = std::current_exception();
        }
        if (thrown) {
          co_await drop_fetches(ahead);
          std::rethrow_exception(thrown);
        }
        break;
      }
    }
  }
  if (failure) {
    co_await drop_fetches(ahead);
    co_return std::unexpected(std::move(*failure));
  }
  co_return std::expected<void, std::string>();
}

}  // namespace

// bench/tree (10,101 GETs), callgrind of the dump: 1,780 M instructions with the client
// parsing every URL, 1,632 M with the prefix parsed once.
WalkRequests::WalkRequests(const services::client::ApiClient& client, std::string resource_path)
    : client_(client), resource_path_(std::move(resource_path)) {
  constexpr std::string_view kProbeTail = "x";
  if (client.base_url.find_first_of("?#") != std::string::npos ||
      resource_path_.find_first_of("?#") != std::string::npos) {
    return;
  }
  services::client::ApiRequest probe = client.request("GET", resource_path_ + "/" + std::string(kProbeTail));
  const std::string ending = "/" + std::string(kProbeTail);
  if (probe.url_error || !probe.http.url.ends_with(ending)) return;
  probe.http.url.resize(probe.http.url.size() - kProbeTail.size());
  prefix_ = std::move(probe);
}

services::client::ApiRequest WalkRequests::get(std::string_view tail) const {
  if (!prefix_) return client_.request("GET", resource_path_ + "/" + std::string(tail));
  services::client::ApiRequest request = *prefix_;
  request.http.url += tail;
  return request;
}

// bench/tree (101 listings of 100 entries), callgrind of the dump: read_listing 95.9 M
// instructions through the JSON document, 25.9 M in the plain form.
std::expected<std::vector<Node>, std::string> read_listing(std::string_view body) {
  if (auto plain = PlainListing(body).read()) return std::move(*plain);
  return read_listing_strictly(body);
}

std::expected<std::vector<Node>, std::string> read_listing_strictly(std::string_view body) {
  auto nodes = json::read_text(body, &read_nodes);
  if (!nodes) return std::unexpected(json::to_string(nodes.error()));
  return std::move(*nodes);
}

std::string invalid_listing_text(std::string_view reader_text) {
  return fmt::format("API tree directory was invalid: {}", reader_text);
}

std::string answer_type(const platform::http::Headers& headers) {
  bool present = false;
  auto value = first_header(headers, "x-kvr-type", "x-kx-type", present);
  if (!value) return "file";
  return std::string(*value);
}

std::optional<std::string> answer_permissions(const platform::http::Headers& headers) {
  bool present = false;
  auto value = first_header(headers, "x-kvr-permissions", "x-kx-permissions", present);
  if (!value) return std::nullopt;
  return std::string(*value);
}

bool answer_is_default(const platform::http::Headers& headers) {
  auto value = headers.get("x-kvr-default");
  if (!value || !visible(*value) || value->size() != 4) return false;
  return platform::text::equals_ascii_lowered(*value, "true");
}

bool is_excluded(std::string_view entry_path, const std::vector<std::string>& excludes) {
  while (!entry_path.empty() && entry_path.front() == '/') entry_path.remove_prefix(1);
  for (const auto& exclude : excludes) {
    if (entry_path == exclude) return true;
    if (entry_path.size() > exclude.size() && entry_path.starts_with(exclude) && entry_path[exclude.size()] == '/') {
      return true;
    }
  }
  return false;
}

bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string unsafe_name_text(std::string_view name, std::string_view folder) {
  return fmt::format("API tree entry name is not safe: \"{}\" in {}", visible_controls(name), visible_controls(folder));
}

std::string visible_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) out += "\\0";
    else if (byte == '\\') out += "\\\\";
    else if (byte < 0x20 || byte == 0x7f) out += fmt::format("\\x{:02x}", byte);
    else out += c;
  }
  return out;
}

std::string missing_root_text(std::string_view resource_path, std::uint16_t status) {
  const auto slash = resource_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? resource_path : resource_path.substr(slash + 1);
  std::string word = "resource";
  if (slash != std::string_view::npos) {
    const std::string_view before = resource_path.substr(0, slash);
    const auto previous = before.rfind('/');
    word = std::string(previous == std::string_view::npos ? before : before.substr(previous + 1));
    if (word.ends_with('s')) word.pop_back();
  }
  if (status != 404) return fmt::format("Failed to fetch {} tree: {}", word, status);
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return fmt::format("{} '{}' not found", word, name);
}

std::string refused_root_text(std::string_view resource_path, std::uint16_t status, std::string_view body) {
  std::string text = missing_root_text(resource_path, status);
  if (status == 404 || platform::text::trim(body).empty()) return text;
  const std::string message = services::client::api_error_text(status, body).message;
  if (!message.empty()) text += ": " + platform::text::terminal_safe(message, platform::text::LineFeeds::Drop);
  return text;
}

std::string too_deep_text(std::string_view entry_path) {
  return fmt::format("API tree is nested more than {} folders deep at {}", kMaxTreeDepth, entry_path);
}

platform::runtime::Task<std::expected<TreeSnapshot, std::string>> walk_remote_tree(
    const services::client::ApiClient& client, std::string resource_path, std::vector<std::string> excludes,
    FileSpool* spool) {
  keep_freed_heap();
  Walk walk{client, resource_path, WalkRequests(client, resource_path), std::move(excludes), {}, spool};
  Pending root = start_fetch(walk, std::string(), 0);
  if (root.refused) co_return std::unexpected(std::move(*root.refused));
  auto answer = co_await platform::runtime::join(root.answer);
  if (!answer) throw std::runtime_error(platform::runtime::to_string(answer.error()));
  auto done = co_await visit(walk, std::string(), 0, std::move(*answer), std::move(root.sink));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return std::move(walk.snapshot);
}

}  // namespace kavro::cli::sync
