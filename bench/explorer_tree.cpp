// CPU time of the explorer's tree model on large trees: a folder listing of 10,000
// entries read from its JSON answer and merged into the tree (the load), then a second
// listing of it with 1% of the entries gone, 1% new and every entry's information
// changed merged over it (the patch); and a search through a loaded tree of 100,000
// nodes for a name that is not there (the whole tree visited) and for the last entry.
// Targets: load and patch together under 20 ms; a search under 10 ms.
//
// Usage: bench_explorer_tree [runs=15]
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "apps/explorer/worker/api.hpp"
#include "apps/explorer/worker/inspect.hpp"
#include "apps/explorer/worker/tree.hpp"

namespace tree = kavro::apps::explorer::worker::tree;
namespace api = kavro::apps::explorer::worker::api;

namespace {

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The service's listing of /v1/big: entries first..last, every seventh a folder.
std::string listing(int first, int last, std::string_view permissions) {
  std::string out = "[";
  for (int i = first; i < last; ++i) {
    if (i > first) out += ',';
    out += fmt::format(R"({{"type":"{}","name":"entry-{:05}","uri":"/v1/big/entry-{:05}","permissions":{},)"
                       R"("actions":["GET","PATCH"]{}}})",
                       i % 7 == 0 ? "dir" : "file", i, i, permissions, i % 50 == 0 ? fmt::format(R"(,"order":{})", i % 3) : "");
  }
  return out + "]";
}

// The listing read as the explorer reads it, or through a whole JSON document first (the
// way it was read before: the peer printed beside it).
tree::TreeNode read_directory(std::string_view body, bool document = false) {
  auto children = document ? api::read_listing_document("/v1/big", body) : api::read_listing("/v1/big", body);
  if (!children) {
    fmt::print(stderr, "listing: {}\n", api::to_string(children.error()));
    std::exit(1);
  }
  return tree::Directory{std::move(*children)};
}

tree::NodeInfo big_info() {
  return tree::NodeInfo{tree::NodeKind::Directory, "big", "/v1/big", {true, true, true, true}, std::nullopt};
}

// 100 folders of 1,000 files each, below one top folder: 100,101 nodes.
tree::TreeNode wide_tree() {
  tree::Directory top;
  for (int d = 0; d < 100; ++d) {
    tree::Directory folder;
    for (int f = 0; f < 1000; ++f) {
      std::string name = fmt::format("file-{:03}-{:04}.csv", d, f);
      std::string uri = fmt::format("/v1/data/dir-{:03}/{}", d, name);
      folder.children.push_back(
          tree::TreeEntry{tree::NodeInfo{tree::NodeKind::File, std::move(name), std::move(uri), {}, std::nullopt}, tree::File{}});
    }
    std::string name = fmt::format("dir-{:03}", d);
    top.children.push_back(tree::TreeEntry{
        tree::NodeInfo{tree::NodeKind::Directory, name, "/v1/data/" + name, {}, std::nullopt}, std::move(folder)});
  }
  tree::Directory root;
  root.children.push_back(
      tree::TreeEntry{tree::NodeInfo{tree::NodeKind::Directory, "data", "/v1/data", {}, std::nullopt}, std::move(top)});
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string first = listing(0, 10'000, R"(["r","w"])");
  const std::string second = listing(100, 10'100, R"(["r","w","d"])");
  const std::vector<std::string> big_path = {"/v1/big"};

  std::vector<double> load_ms, patch_ms, total_ms;
  for (int run = 0; run < runs; ++run) {
    tree::TreeNode root = tree::Directory{};
    const double t0 = cpu_ms();
    auto loaded = tree::apply_listing(root, big_path, big_info(), read_directory(first));
    const double t1 = cpu_ms();
    auto patched = tree::apply_listing(root, big_path, big_info(), read_directory(second));
    const double t2 = cpu_ms();
    if (!loaded || !patched) {
      fmt::print(stderr, "merge failed\n");
      return 1;
    }
    load_ms.push_back(t1 - t0);
    patch_ms.push_back(t2 - t1);
    total_ms.push_back(t2 - t0);
  }

  std::vector<double> document_ms;
  for (int run = 0; run < runs; ++run) {
    tree::TreeNode root = tree::Directory{};
    const double t0 = cpu_ms();
    auto loaded = tree::apply_listing(root, big_path, big_info(), read_directory(first, true));
    auto patched = tree::apply_listing(root, big_path, big_info(), read_directory(second, true));
    document_ms.push_back(cpu_ms() - t0);
    if (!loaded || !patched) return 1;
  }

  const tree::TreeNode wide = wide_tree();
  const std::vector<std::string> start = {"/v1/data", "/v1/data/dir-000", "/v1/data/dir-000/file-000-0000.csv"};
  std::vector<double> miss_ms, last_ms;
  for (int run = 0; run < runs; ++run) {
    const double t0 = cpu_ms();
    auto none = tree::search(wide, "no-such-name", start, false);
    const double t1 = cpu_ms();
    auto last = tree::search(wide, "file-099-0999", start, false);
    const double t2 = cpu_ms();
    if (!none.empty() || last.size() != 3) {
      fmt::print(stderr, "search went wrong\n");
      return 1;
    }
    miss_ms.push_back(t1 - t0);
    last_ms.push_back(t2 - t1);
  }

  fmt::print("explorer tree model, median of {} runs, CPU time\n\n", runs);
  fmt::print("{:<52} {:>10} {:>10}\n", "case", "kavro", "target");
  fmt::print("{:<52} {:>7.2f} ms {:>10}\n", "10,000-entry folder: read and merged (load)", median(load_ms), "");
  fmt::print("{:<52} {:>7.2f} ms {:>10}\n", "10,000-entry folder: fresh listing merged (patch)", median(patch_ms), "");
  fmt::print("{:<52} {:>7.2f} ms {:>7} ms\n", "load + patch", median(total_ms), 20);
  fmt::print("{:<52} {:>7.2f} ms {:>10}\n", "  peer: the same through a JSON document", median(document_ms), "");
  fmt::print("{:<52} {:>7.2f} ms {:>7} ms\n", "search of 100,101 nodes, no match", median(miss_ms), 10);
  fmt::print("{:<52} {:>7.2f} ms {:>7} ms\n", "search of 100,101 nodes, last entry", median(last_ms), 10);
  const bool met = median(total_ms) < 20 && median(miss_ms) < 10 && median(last_ms) < 10;
  fmt::print("\ntargets {}\n", met ? "met" : "MISSED");
  return 0;
}
