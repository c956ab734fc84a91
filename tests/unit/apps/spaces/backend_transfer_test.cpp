// Transfers between a temporary folder and the double: the order of an upload's
// requests, a download tree with a failing item, names from the service that would
// leave the chosen folder, links, and files that are never left half written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apps/spaces/backend.hpp"
#include "apps/spaces/spaces_support.hpp"
#include "platform/runtime/exit_hold.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace kavro::apps::spaces::backend {
namespace {

namespace fs = std::filesystem;
using kavro::testing::read_file;
using kavro::testing::run_task;
using kavro::testing::TempDir;
using kavro::testing::write_file;
using spaces::testing::drain;
using spaces::testing::json;
using spaces::testing::SpacesDouble;

class Transfers : public SpacesDouble {
 protected:
  std::vector<SpacesEvent> upload(std::vector<UploadItem> items) {
    run_task(upload_items(client(), root(), "alice", "notes", std::move(items), tx_, wake_));
    return drain(rx_);
  }
  std::vector<SpacesEvent> download(std::vector<DownloadItem> items) {
    run_task(download_items(client(), root(), "alice", "notes", std::move(items), tx_, wake_));
    return drain(rx_);
  }
  static std::optional<std::string> outcome(const SpacesEvent& event) {
    return std::get<SpacesEvent::OperationItemDone>(event.value).message;
  }
  static void set_tree(const json& children) {
    json state = spaces_state();
    state["spaces"]["alice/notes"]["root"] = {{"type", "dir"}, {"children", children}};
    kavro::test::loopback_http(double_->port, "PUT", "/__double/state/spaces", state.dump());
  }
  // No file of the folder is a leftover of a transfer.
  static void expect_no_part_files(const fs::path& folder) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      EXPECT_EQ(e.path().filename().string().find(".kavro-"), std::string::npos) << e.path();
    }
  }

  TempDir dir_{"spaces-transfer"};
  platform::runtime::UnboundedSender<SpacesEvent> tx_;
  platform::runtime::UnboundedReceiver<SpacesEvent> rx_;
  platform::runtime::WakeHandle wake_;

  void SetUp() override {
    SpacesDouble::SetUp();
    auto [tx, rx] = platform::runtime::unbounded_channel<SpacesEvent>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
};

TEST_F(Transfers, UploadOfAFolderCreatesFoldersBeforeTheirFiles) {
  const fs::path proj = dir_ / "proj";
  fs::create_directories(proj / "lib");
  fs::create_directories(proj / "empty");
  write_file(proj / "a.txt", "A");
  write_file(proj / "lib" / "b.rs", "fn main() {}");
  write_file(dir_ / "notes.md", "# n");
  auto events = upload({{"k1", proj, "docs/proj/"}, {"k2", dir_ / "notes.md", "docs/notes.md"}});
  EXPECT_EQ(request_lines(), (std::vector<std::string>{
                                 "PUT /v1/users/alice/code/spaces/notes/content/docs/proj/",
                                 "PUT /v1/users/alice/code/spaces/notes/content/docs/proj/a.txt",
                                 "PUT /v1/users/alice/code/spaces/notes/content/docs/proj/empty/",
                                 "PUT /v1/users/alice/code/spaces/notes/content/docs/proj/lib/",
                                 "PUT /v1/users/alice/code/spaces/notes/content/docs/proj/lib/b.rs",
                                 "PUT /v1/users/alice/code/spaces/notes/content/docs/notes.md",
                             }));
  const json log = double_->log();
  EXPECT_EQ(log[4]["body"], "fn main() {}");
  EXPECT_EQ(log[4]["headers"]["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(log[5]["headers"]["content-length"], "3");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(outcome(events[0]), std::nullopt);
  EXPECT_EQ(outcome(events[1]), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<SpacesEvent::ContentChanged>(events[2].value));
}

// Before an upload is confirmed, every remote file it would replace is named: a file onto
// a file, each file of a folder that lands on one (deep folders too), never one that is not
// there, nor a folder; a folder missing remotely is not listed below. Only GETs are sent.
TEST_F(Transfers, AnUploadNamesEveryRemoteFileItReplacesBeforeItIsSent) {
  const fs::path docs = dir_ / "docs";
  fs::create_directories(docs / "sub");
  fs::create_directories(docs / "new" / "deeper");
  write_file(docs / "a.txt", "A");           // replaces /docs/a.txt
  write_file(docs / "fresh.txt", "F");       // new
  write_file(docs / "sub" / "b.txt", "B");   // replaces /docs/sub/b.txt
  write_file(docs / "new" / "deeper" / "c.txt", "C");
  write_file(dir_ / "readme.md", "R");
  write_file(dir_ / "sub", "a file where a folder is");
  struct Case {
    const char* name;
    UploadItem item;
    std::vector<std::string> replaced;
  };
  const Case cases[] = {
      {"a file onto a file", {"k", dir_ / "readme.md", "readme.md"}, {"/readme.md"}},
      {"a file under another name", {"k", dir_ / "readme.md", "docs/readme.md"}, {}},
      {"a file onto a folder", {"k", dir_ / "sub", "docs/sub"}, {}},
      {"a folder merged into its namesake", {"k", docs, "docs"}, {"/docs/a.txt", "/docs/sub/b.txt"}},
      {"a folder into a folder not there", {"k", docs, "elsewhere/docs"}, {}},
  };
  for (const Case& c : cases) {
    double_->reset();
    auto replaced = run_task(files_an_upload_replaces(client(), root(), "alice", "notes", c.item));
    ASSERT_TRUE(replaced.has_value()) << c.name << ": " << replaced.error();
    std::vector<std::string> sorted = *replaced;
    std::ranges::sort(sorted);
    EXPECT_EQ(sorted, c.replaced) << c.name;
    for (const std::string& line : request_lines()) EXPECT_TRUE(line.starts_with("GET ")) << c.name << ": " << line;
  }
  // One answer for the whole upload, repeating the question's number; a failure says why.
  double_->inject({{"method", "GET"}, {"path", "/v1/users/alice/code/spaces/notes/content/docs/"}, {"status", 500}});
  SpacesRequest::CheckUpload check{"alice", "notes", {{"k1", dir_ / "readme.md", "readme.md"}, {"k2", docs, "docs"}}, 7};
  run_task(check_upload(client(), root(), std::move(check), tx_, wake_));
  auto events = drain(rx_);
  ASSERT_EQ(events.size(), 1u);
  const auto& checked = std::get<SpacesEvent::UploadChecked>(events[0].value);
  EXPECT_EQ(checked.check, 7u);
  ASSERT_EQ(checked.replaced.size(), 1u);
  EXPECT_EQ(checked.replaced[0], (std::pair<std::string, std::vector<std::string>>{"k1", {"/readme.md"}}));
  ASSERT_TRUE(checked.failure.has_value());
  EXPECT_TRUE(checked.failure->starts_with("Could not browse @alice/notes")) << *checked.failure;
}

// An upload replaces only the remote files its check named: any other file goes with
// "If-None-Match: *", so one created since the check is kept and named, and the rest of
// the item still goes. An item never checked is sent as before.
TEST_F(Transfers, AnUploadKeepsRemoteFilesCreatedAfterItsCheck) {
  write_file(dir_ / "readme.md", "mine");
  write_file(dir_ / "fresh1.txt", "1");
  const fs::path docs = dir_ / "docs";
  fs::create_directories(docs);
  write_file(docs / "a.txt", "mine");
  write_file(docs / "new.txt", "N");
  using Files = std::vector<std::string>;
  struct Case {
    const char* name;
    UploadItem item;
    std::optional<std::string> outcome;
    std::vector<std::pair<std::string, bool>> puts;  // each file PUT and whether it was conditional
    std::string readme;                              // /readme.md afterwards
  };
  const Case cases[] = {
      {"a file absent at the check, absent still", {"k", dir_ / "fresh1.txt", "fresh1.txt", Files{}}, std::nullopt,
       {{"/fresh1.txt", true}}, "# Notes\n|"},
      {"a file absent at the check, created since", {"k", dir_ / "readme.md", "readme.md", Files{}},
       "not uploaded: /readme.md was created meanwhile", {{"/readme.md", true}}, "# Notes\n|"},
      {"a file the check named", {"k", dir_ / "readme.md", "readme.md", Files{"/readme.md"}}, std::nullopt,
       {{"/readme.md", false}}, "|bWluZQ=="},
      {"an item never checked", {"k", dir_ / "readme.md", "readme.md", std::nullopt}, std::nullopt,
       {{"/readme.md", false}}, "|bWluZQ=="},
      {"a folder with one file created since", {"k", docs, "docs", Files{}},
       "not uploaded: /docs/a.txt was created meanwhile", {{"/docs/a.txt", true}, {"/docs/new.txt", true}},
       "# Notes\n|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double_->reset();
    auto events = upload({c.item});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(outcome(events[0]), c.outcome);
    std::vector<std::pair<std::string, bool>> puts;
    for (const json& e : double_->log()) {
      const std::string path = e["path"];
      if (e["method"] != "PUT" || path.ends_with("/")) continue;
      puts.emplace_back(path.substr(path.find("/content") + 8), e["headers"].value("if-none-match", "") == "*");
    }
    EXPECT_EQ(puts, c.puts);
    const json root = spaces_state()["spaces"]["alice/notes"]["root"]["children"];
    // A file the double keeps as sent holds base64 bytes; the fixture's own holds text.
    EXPECT_EQ(root["readme.md"].value("content", "") + "|" + root["readme.md"].value("bytes", ""), c.readme);
  }
  EXPECT_EQ(upload_kept_text({"/a", "/b"}), "not uploaded: /a, /b were created meanwhile");
}

// Before a download is confirmed, every local file it would replace is named: a file
// onto a file, each file of a folder that lands on one, deep ones too; never a local file
// the space does not hold, nor a folder in a file's place. Nothing is written.
TEST_F(Transfers, ADownloadNamesEveryLocalFileItReplacesBeforeItIsWritten) {
  const fs::path data = dir_ / "data";
  fs::create_directories(data / "sub");
  write_file(data / "a.txt", "local a");        // replaced by /docs/a.txt
  write_file(data / "sub" / "b.txt", "local b");  // replaced by /docs/sub/b.txt
  write_file(data / "sales.csv", "only here");  // the space has none: left alone
  fs::create_directories(dir_ / "folder-data" / "a.txt");  // a folder where a file lands
  write_file(dir_ / "readme.md", "local readme");
  struct Case {
    const char* name;
    DownloadItem item;
    std::vector<std::string> replaced;
  };
  const Case cases[] = {
      {"a folder over a local folder", {"k", "docs/", data}, {(data / "a.txt").string(), (data / "sub" / "b.txt").string()}},
      {"a folder into a new folder", {"k", "docs/", dir_ / "new"}, {}},
      {"a folder over a folder in a file's place", {"k", "docs/", dir_ / "folder-data"}, {}},
      {"a file onto a file", {"k", "readme.md", dir_ / "readme.md"}, {(dir_ / "readme.md").string()}},
      {"a file under a new name", {"k", "readme.md", dir_ / "other.md"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double_->reset();
    SpacesRequest::CheckDownload check{"alice", "notes", {c.item}, 3};
    run_task(check_download(client(), root(), std::move(check), tx_, wake_));
    auto events = drain(rx_);
    ASSERT_EQ(events.size(), 1u);
    const auto& checked = std::get<SpacesEvent::DownloadChecked>(events[0].value);
    EXPECT_EQ(checked.check, 3u);
    EXPECT_FALSE(checked.failure.has_value());
    ASSERT_EQ(checked.replaced.size(), 1u);
    std::vector<std::string> sorted = checked.replaced[0].second;
    std::ranges::sort(sorted);
    EXPECT_EQ(sorted, c.replaced);
    for (const std::string& line : request_lines()) EXPECT_TRUE(line.starts_with("GET ")) << line;
  }
  EXPECT_EQ(read_file(data / "a.txt"), "local a");
  EXPECT_FALSE(fs::exists(dir_ / "new"));
  // A listing that fails is why the answer is not known.
  double_->inject({{"method", "GET"}, {"path", "/v1/users/alice/code/spaces/notes/content/docs/sub"}, {"status", 500}});
  SpacesRequest::CheckDownload check{"alice", "notes", {{"k", "docs/", data}}, 4};
  run_task(check_download(client(), root(), std::move(check), tx_, wake_));
  auto events = drain(rx_);
  ASSERT_EQ(events.size(), 1u);
  const auto& checked = std::get<SpacesEvent::DownloadChecked>(events[0].value);
  ASSERT_TRUE(checked.failure.has_value());
  EXPECT_TRUE(checked.failure->starts_with("Could not browse @alice/notes")) << *checked.failure;
}

// A download's dialog may stay open for minutes after its check. A file the check found
// absent is written only while nothing is there, and one the check named is replaced only
// while it is still that file (same inode, size and time); anything else is kept, said,
// and a changed file is handed back to be asked about again. For a file and in a folder.
TEST_F(Transfers, ADownloadKeepsLocalFilesCreatedOrChangedAfterItsCheck) {
  using Files = std::vector<std::pair<std::string, std::string>>;  // below the case's folder
  using Meanwhile = std::function<void(const fs::path&)>;
  const Meanwhile nothing = [](const fs::path&) {};
  struct Case {
    const char* name;
    std::string remote;
    std::string local;     // below the case's folder
    Files before;          // there at the check
    Meanwhile meanwhile;   // done while the dialog is open
    std::string outcome;   // "{}" is the case's folder; empty: none
    Files after;
    std::vector<std::string> ask_again;  // local paths below the case's folder
  };
  const Case cases[] = {
      {"a file absent at the check, absent still", "readme.md", "readme.md", {}, nothing, "", {{"readme.md", "# Notes\n"}},
       {}},
      {"a file absent at the check, created since", "readme.md", "readme.md", {},
       [](const fs::path& at) { write_file(at / "readme.md", "mine"); },
       "not downloaded: {}/readme.md was created meanwhile", {{"readme.md", "mine"}}, {}},
      {"a file the check named, as it was", "readme.md", "readme.md", {{"readme.md", "old"}}, nothing, "",
       {{"readme.md", "# Notes\n"}}, {}},
      {"a file the check named, written since", "readme.md", "readme.md", {{"readme.md", "old"}},
       [](const fs::path& at) { write_file(at / "readme.md", "edited"); },
       "not replaced: {}/readme.md changed since it was named", {{"readme.md", "edited"}}, {"readme.md"}},
      {"a file the check named, another in its place", "readme.md", "readme.md", {{"readme.md", "old"}},
       [](const fs::path& at) {
         fs::rename(at / "readme.md", at / "aside");  // its inode stays taken
         write_file(at / "readme.md", "new");
       },
       "not replaced: {}/readme.md changed since it was named", {{"readme.md", "new"}, {"aside", "old"}}, {"readme.md"}},
      {"a folder, a file created in it since", "docs/", "data", {{"data/a.txt", "old a"}},
       [](const fs::path& at) {
         fs::create_directories(at / "data" / "sub");
         write_file(at / "data" / "sub" / "b.txt", "mine");
       },
       "not downloaded: {}/data/sub/b.txt was created meanwhile", {{"data/a.txt", "alpha\n"}, {"data/sub/b.txt", "mine"}},
       {}},
      {"a folder, a named file written since", "docs/", "data", {{"data/a.txt", "old a"}},
       [](const fs::path& at) { write_file(at / "data" / "a.txt", "edited a"); },
       "not replaced: {}/data/a.txt changed since it was named", {{"data/a.txt", "edited a"}, {"data/sub/b.txt", "beta\n"}},
       {"data/a.txt"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = dir_ / fmt::format("case{}", n++);
    fs::create_directories(at);
    for (const auto& [path, text] : c.before) {
      fs::create_directories((at / path).parent_path());
      write_file(at / path, text);
    }
    DownloadItem item{"k", c.remote, at / c.local};
    SpacesRequest::CheckDownload check{"alice", "notes", {item}, 1};
    run_task(check_download(client(), root(), std::move(check), tx_, wake_));
    auto checked = drain(rx_);
    ASSERT_EQ(checked.size(), 1u);
    const auto& seen = std::get<SpacesEvent::DownloadChecked>(checked[0].value).seen;
    ASSERT_EQ(seen.size(), 1u);
    item.replaces = seen[0].second;
    c.meanwhile(at);
    auto events = download({item});
    ASSERT_EQ(events.size(), 1u);
    const auto& done = std::get<SpacesEvent::OperationItemDone>(events[0].value);
    EXPECT_EQ(done.message.value_or(""), c.outcome.empty() ? "" : fmt::format(fmt::runtime(c.outcome), at.string()));
    for (const auto& [path, text] : c.after) EXPECT_EQ(read_file(at / path), text) << path;
    std::vector<std::string> ask_again;
    for (const DownloadItem& file : done.ask_again) {
      ask_again.push_back(file.local_path.lexically_relative(at).string());
      EXPECT_EQ(file.item_key, file.remote_path);
      EXPECT_FALSE(file.remote_path.ends_with('/'));
    }
    EXPECT_EQ(ask_again, c.ask_again);
    expect_no_part_files(at);
  }
  EXPECT_EQ(download_kept_text({"/a", "/b"}, {"/c"}),
            "not downloaded: /a, /b were created meanwhile \u00b7 not replaced: /c changed since it was named");
}

// A transfer keeps the program from ending until its last item is done, and a failure
// its closed window can no longer show is kept for the program to say as it ends.
TEST_F(Transfers, ATransferHoldsTheEndAndKeepsWhatItsClosedWindowMissed) {
  namespace rt = platform::runtime;
  (void)rt::take_exit_notes();
  const std::size_t before = rt::exit_holds();
  SpacesRequest::Upload request{"alice", "notes", {{"k", dir_ / "missing", "m"}}};
  EXPECT_EQ(rt::exit_holds(), before + 1);
  rx_ = {};  // the window has closed
  write_file(dir_ / "sent.txt", "S");
  std::vector<UploadItem> items = std::move(request.items);
  items.push_back({"k2", dir_ / "sent.txt", "sent.txt"});
  run_task(upload_items(client(), root(), "alice", "notes", std::move(items), tx_, wake_, std::move(request.hold)));
  EXPECT_EQ(rt::exit_holds(), before);
  EXPECT_EQ(rt::take_exit_notes(),
            std::vector<std::string>{fmt::format("Could not inspect {}: No such file or directory", (dir_ / "missing").string())});
  EXPECT_EQ(spaces_state()["spaces"]["alice/notes"]["root"]["children"]["sent.txt"]["bytes"], "Uw==");

  SpacesRequest::Download down{"alice", "notes", {{"k", "nope.txt", dir_ / "nope.txt"}}};
  EXPECT_EQ(rt::exit_holds(), before + 1);
  run_task(download_items(client(), root(), "alice", "notes", std::move(down.items), tx_, wake_, std::move(down.hold)));
  EXPECT_EQ(rt::exit_holds(), before);
  EXPECT_EQ(rt::take_exit_notes(), std::vector<std::string>{"Could not download /nope.txt (HTTP 404 Not Found): No such "
                                                            "file or folder: /nope.txt"});
}

TEST_F(Transfers, UploadStopsAnItemAtItsFirstFailureAndRefusesLinks) {
  const fs::path two = dir_ / "two";
  fs::create_directories(two);
  write_file(two / "1.txt", "1");
  write_file(two / "2.txt", "2");
  write_file(two / "3.txt", "3");
  const fs::path linked = dir_ / "linked";
  fs::create_directories(linked / "deep");
  write_file(linked / "ok.txt", "x");
  fs::create_symlink("/etc/passwd", linked / "deep" / "passwd");
  double_->inject({{"regex", "/content/up/2\\.txt$"}, {"status", 500}});
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  auto events = upload({{"k1", two, "up"}, {"k2", linked, "linked"}, {"k3", dir_ / "missing", "m"},
                        {"k4", dir_ / "pipe", "pipe"}});
  EXPECT_EQ(request_lines(), (std::vector<std::string>{
                                 "PUT /v1/users/alice/code/spaces/notes/content/up/",
                                 "PUT /v1/users/alice/code/spaces/notes/content/up/1.txt",
                                 "PUT /v1/users/alice/code/spaces/notes/content/up/2.txt",
                             }));  // nothing of the linked tree, nothing after the failure
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(outcome(events[0]), "Could not upload /up/2.txt (HTTP 500 Internal Server Error): injected failure");
  EXPECT_EQ(outcome(events[1]), "Symbolic links are not transferred: " + (linked / "deep" / "passwd").string());
  EXPECT_EQ(outcome(events[2]), fmt::format("Could not inspect {}: No such file or directory", (dir_ / "missing").string()));
  EXPECT_EQ(outcome(events[3]), fmt::format("Could not read {}: Invalid argument", (dir_ / "pipe").string()));
  EXPECT_TRUE(std::holds_alternative<SpacesEvent::ContentChanged>(events[4].value));

  auto empty = upload({});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<SpacesEvent::ContentChanged>(empty[0].value));
}

TEST_F(Transfers, DownloadOfATreeWithOneItemFailing) {
  const fs::path into = dir_ / "into";
  write_file(dir_ / "existing.txt", "old content that is longer");
  auto events = download({{"tree", "docs/", into},
                          {"gone", "nope.txt", dir_ / "gone.txt"},
                          {"file", "readme.md", dir_ / "existing.txt"},
                          {"deep", "docs/a.txt", dir_ / "x" / "y" / "a.txt"}});
  ASSERT_EQ(events.size(), 4u);  // no ContentChanged for downloads
  EXPECT_EQ(outcome(events[0]), std::nullopt);
  EXPECT_EQ(outcome(events[1]), "Could not download /nope.txt (HTTP 404 Not Found): No such file or folder: /nope.txt");
  EXPECT_EQ(outcome(events[2]), std::nullopt);
  EXPECT_EQ(outcome(events[3]), std::nullopt);
  EXPECT_EQ(read_file(into / "a.txt"), "alpha\n");
  EXPECT_EQ(read_file(into / "sub" / "b.txt"), "beta\n");
  EXPECT_EQ(read_file(dir_ / "existing.txt"), "# Notes\n");  // replaced whole
  EXPECT_EQ(read_file(dir_ / "x" / "y" / "a.txt"), "alpha\n");
  EXPECT_FALSE(fs::exists(dir_ / "gone.txt"));
  expect_no_part_files(dir_.path());
  // A folder's own files come before its subfolders.
  std::vector<std::string> gets;
  for (const std::string& line : request_lines()) gets.push_back(line.substr(line.find("/content")));
  EXPECT_EQ(std::vector<std::string>(gets.begin(), gets.begin() + 4),
            (std::vector<std::string>{"/content/docs", "/content/docs/a.txt", "/content/docs/sub",
                                      "/content/docs/sub/b.txt"}));
  EXPECT_EQ(double_->log()[1]["headers"]["accept"], "application/octet-stream");
}

// A folder's files move several at once; the answer is still the one a file-by-file walk
// gives: the first failing file in listing order, whichever failed first, and every
// file under way when it failed is waited for and lands whole.
TEST_F(Transfers, AFolderOfManyFilesReportsItsFirstFailureInListingOrder) {
  json files = json::object();
  for (int i = 0; i < 6; ++i) {
    files[fmt::format("f{}.txt", i)] = {{"type", "file"}, {"content", fmt::format("content {}\n", i)}};
  }
  set_tree({{"many", {{"type", "dir"}, {"children", files}}}});
  double_->inject({{"regex", "/content/many/f0\\.txt$"}, {"delayMs", 300}});
  double_->inject({{"regex", "/content/many/f1\\.txt$"}, {"status", 500}, {"delayMs", 150}});
  double_->inject({{"regex", "/content/many/f2\\.txt$"}, {"status", 404}});
  const fs::path into = dir_ / "into";
  auto events = download({{"k", "many/", into}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(outcome(events[0]), "Could not download /many/f1.txt (HTTP 500 Internal Server Error): injected failure");
  EXPECT_EQ(read_file(into / "f0.txt"), "content 0\n");
  EXPECT_FALSE(fs::exists(into / "f1.txt"));
  EXPECT_FALSE(fs::exists(into / "f2.txt"));
  for (const auto& e : fs::directory_iterator(into)) {
    const std::string name = e.path().filename().string();
    const int i = name[1] - '0';
    EXPECT_EQ(read_file(e.path()), fmt::format("content {}\n", i)) << name;
  }
  expect_no_part_files(dir_.path());

  // Without failures every file of the folder arrives.
  double_->reset();
  set_tree({{"many", {{"type", "dir"}, {"children", files}}}});
  auto whole = download({{"k", "many/", dir_ / "whole"}});
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(outcome(whole[0]), std::nullopt);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(read_file(dir_ / "whole" / fmt::format("f{}.txt", i)), fmt::format("content {}\n", i));
  }
}

TEST_F(Transfers, EmptyRemoteFolderStillMakesTheLocalOne) {
  set_tree({{"empty", {{"type", "dir"}, {"children", json::object()}}}});
  auto events = download({{"k", "empty/", dir_ / "made"}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(outcome(events[0]), std::nullopt);
  EXPECT_TRUE(fs::is_directory(dir_ / "made"));
  EXPECT_TRUE(download({}).empty());
}

TEST_F(Transfers, NamesFromTheServiceNeverLeaveTheChosenFolder) {
  const fs::path into = dir_ / "into";
  for (const std::string& name : std::vector<std::string>{"..", ".", "a\\b", std::string("nul\0x", 5)}) {
    double_->reset();
    json listing = json::array({{{"name", name}, {"type", "file"}}, {{"name", "later.txt"}, {"type", "file"}}});
    double_->inject({{"regex", "/content/docs$"}, {"status", 200}, {"body", listing}});
    auto events = download({{"k", "docs/", into}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(outcome(events[0]), fmt::format("Could not download /docs: `{}` is not a safe local name", name)) << name;
  }
  // A name holding "/" cannot come from a listing any other way than this.
  EXPECT_FALSE(safe_local_name("../x"));
  EXPECT_FALSE(safe_local_name("/etc"));
  EXPECT_FALSE(safe_local_name(""));
  EXPECT_TRUE(safe_local_name("..x"));
  // "../x" from the chosen folder would land beside it, inside this test's own folder
  // (the folder above that is shared with every other process).
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(Transfers, DownloadsNeverWriteThroughALink) {
  const fs::path into = dir_ / "into";
  const fs::path outside = dir_ / "outside";
  fs::create_directories(into);
  fs::create_directories(outside);
  write_file(outside / "a.txt", "keep");
  fs::create_directory_symlink(outside, into / "sub");     // a folder the walk must enter
  fs::create_symlink(outside / "a.txt", into / "a.txt");  // a file it must replace
  auto events = download({{"k", "docs/", into}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(outcome(events[0]),
            fmt::format("Could not create {}: Too many levels of symbolic links", (into / "sub").string()));
  EXPECT_EQ(read_file(outside / "a.txt"), "keep");  // the link was replaced, not written through
  EXPECT_FALSE(fs::is_symlink(into / "a.txt"));
  EXPECT_EQ(read_file(into / "a.txt"), "alpha\n");
  EXPECT_FALSE(fs::exists(outside / "b.txt"));
}

TEST_F(Transfers, ACutShortDownloadLeavesNoFileUnderTheFinalName) {
  json children = spaces_state()["spaces"]["alice/notes"]["root"]["children"];
  children["big.bin"] = {{"type", "file"}, {"content", std::string(300000, 'x')}, {"cutAfter", 100000}};
  set_tree(children);
  write_file(dir_ / "kept.txt", "previous");
  auto events = download({{"k", "big.bin", dir_ / "kept.txt"}, {"n", "big.bin", dir_ / "new.txt"}});
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(outcome(events[0]).has_value());
  EXPECT_TRUE(outcome(events[0])->starts_with("Could not download /big.bin: ")) << *outcome(events[0]);
  EXPECT_EQ(read_file(dir_ / "kept.txt"), "previous");
  EXPECT_FALSE(fs::exists(dir_ / "new.txt"));
  expect_no_part_files(dir_.path());

  // A folder where the file must go: the write fails and nothing is left behind.
  fs::create_directories(dir_ / "folder.txt");
  auto blocked = download({{"k", "readme.md", dir_ / "folder.txt"}});
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(outcome(blocked[0]), fmt::format("Could not write {}: Is a directory", (dir_ / "folder.txt").string()));
  expect_no_part_files(dir_.path());
}

}  // namespace
}  // namespace kavro::apps::spaces::backend
