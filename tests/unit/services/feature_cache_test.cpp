#include "services/feature_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fc = kavro::services::feature_cache;
namespace fs = std::filesystem;
using kavro::services::config::CaBundleSetting;
using kavro::services::config::CaBundleSource;
using kavro::services::features::FlagSet;

namespace {

class FeatureCache : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_CACHE_HOME", base_.string());
    fc::clear_memory();
  }
  void TearDown() override { fc::clear_memory(); }
  // The directory chain the completion caches create.
  void make_app_dir() { fs::create_directories(base_ / "kavro"); }
  static std::string read(const fs::path& path) { return kavro::testing::read_file(path); }
  static void write(const fs::path& path, const std::string& text) { kavro::testing::write_file(path, text); }

  kavro::testing::TempDir temp_{"fc"};
  const fs::path base_ = temp_.path();
  kavro::testing::ScopedEnv env_;
};

const CaBundleSetting kPlatform{};

}  // namespace

TEST_F(FeatureCache, DigestInputs) {
  auto a = fc::record_path("https://h/v1", "tok", kPlatform);
  EXPECT_EQ(a, fc::record_path("https://h/v1//", "tok", kPlatform));
  EXPECT_NE(a.digest, fc::record_path("https://h/v1", "tok2", kPlatform).digest);
  EXPECT_NE(a.digest, fc::record_path("https://h/v1", "", kPlatform).digest);
  const CaBundleSetting bundle{fs::path("/etc/ca.pem"), false, CaBundleSource::CommandLine};
  EXPECT_NE(a.digest, fc::record_path("https://h/v1", "tok", bundle).digest);
  EXPECT_EQ(a.digest.size(), 64u);
  ASSERT_TRUE(a.path);
  EXPECT_EQ(*a.path, base_ / "kavro" / "completion-v1" /
                         (a.digest.substr(0, 32) + "-f1a6509387154a298fca437f586f244c.json"));
  EXPECT_EQ(fc::trust_label(kPlatform), "platform trust store");
  EXPECT_EQ(fc::trust_label(bundle), "platform trust store plus /etc/ca.pem (from --ca-bundle)");
  EXPECT_EQ(fc::trust_label({fs::path("x.pem"), true, CaBundleSource::ConfigKey}),
            "platform trust store plus x.pem (from the config file's `ca_bundle`)");
  EXPECT_EQ(fc::trust_label({fs::path("x.pem"), false, CaBundleSource::Environment}),
            "platform trust store plus x.pem (from KAVRO_CA_BUNDLE)");
  // Same inputs, same digest: fixed by the label "prism-ledger-toggleset-k4".
  kavro::services::config::Profile profile;
  profile.api_root = "https://h/v1/";
  profile.token = "tok";
  EXPECT_EQ(fc::handle_for_profile(profile), a);
}

TEST_F(FeatureCache, StoreWritesTheRecordOnceTheCacheDirectoryChainExists) {
  auto handle = fc::record_path("https://h/v1", "tok", kPlatform);
  fc::store_at(handle, FlagSet{"f_repos", "f_jobs"}, 1000);
  EXPECT_FALSE(fs::exists(*handle.path));  // no "kavro" folder yet
  make_app_dir();
  fc::store_at(handle, FlagSet{"f_repos", "f_jobs"}, 1000);
  EXPECT_EQ(read(*handle.path), R"({"version":1,"written_at":1000,"flags":["f_jobs","f_repos"]})");
  struct stat st {};
  ASSERT_EQ(stat(handle.path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(handle.path->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fc::store_at(handle, std::nullopt, 1001);
  EXPECT_EQ(read(*handle.path), R"({"version":1,"written_at":1001,"flags":null})");
}

TEST_F(FeatureCache, FreshnessInMemoryAndInTheFile) {
  make_app_dir();
  auto handle = fc::record_path("https://h/v1", "tok", kPlatform);
  fc::store_at(handle, FlagSet{"f_jobs"}, 1000);
  EXPECT_EQ(fc::load_at(handle, 1000), FlagSet{"f_jobs"});
  EXPECT_EQ(fc::load_at(handle, 1299), FlagSet{"f_jobs"});
  EXPECT_EQ(fc::load_at(handle, 1300), std::nullopt);
  EXPECT_EQ(fc::load_at(handle, 999), std::nullopt);
  fc::clear_memory();  // another process: only the file
  EXPECT_EQ(fc::load_at(handle, 1299), FlagSet{"f_jobs"});
  EXPECT_EQ(fc::load_at(handle, 1300), std::nullopt);
  EXPECT_EQ(fc::load_at(handle, 999), std::nullopt);
}

TEST_F(FeatureCache, AbsentFlagsAnswerFromMemoryWithoutTheFile) {
  make_app_dir();
  auto handle = fc::record_path("https://h/v1", "tok", kPlatform);
  fc::store_at(handle, std::nullopt, 1000);
  write(*handle.path, R"({"version":1,"written_at":1000,"flags":["f_jobs"]})");
  EXPECT_EQ(fc::load_at(handle, 1001), std::nullopt);
  fc::clear_memory();
  EXPECT_EQ(fc::load_at(handle, 1001), FlagSet{"f_jobs"});
}

TEST_F(FeatureCache, WithoutACacheBaseTheMemoryStillAnswers) {
  auto handle = fc::record_path("https://h/v1", "tok", kPlatform);
  handle.path.reset();
  fc::store_at(handle, FlagSet{"f_spaces"}, 50);
  EXPECT_EQ(fc::load_at(handle, 60), FlagSet{"f_spaces"});
}

TEST_F(FeatureCache, BadFilesYieldNothing) {
  make_app_dir();
  auto handle = fc::record_path("https://h/v1", "tok", kPlatform);
  fs::create_directories(handle.path->parent_path());
  const std::string pad(65536 - std::string(R"({"version":1,"written_at":1000,"flags":["f_jobs"]})").size(), ' ');
  struct Case {
    std::string text;
    bool loads;
  };
  const Case cases[] = {
      {R"({"version":1,"written_at":1000,"flags":["f_jobs"],"other":3})", true},
      {R"({"version":2,"written_at":1000,"flags":["f_jobs"]})", false},
      {R"({"version":1,"flags":["f_jobs"]})", false},
      {R"({"version":1,"written_at":1000})", false},
      {R"({"version":1,"written_at":1000,"flags":null})", false},
      {R"({"version":1,"version":1,"written_at":1000,"flags":["f_jobs"]})", false},
      {R"({"version":1,"written_at":1000,"flags":["f_jobs"]} x)", false},
      {R"({"version":1,"written_at":1000,"flags":[1]})", false},
      {R"({"version":256,"written_at":1000,"flags":["f_jobs"]})", false},
      {R"({"version":1,"written_at":-1,"flags":["f_jobs"]})", false},
      {R"({"version":1,"written_at":1000,"flags":["f_jobs"]})" + pad, true},
      {R"({"version":1,"written_at":1000,"flags":["f_jobs"]})" + pad + " ", false},
      {"", false},
  };
  for (const auto& c : cases) {
    write(*handle.path, c.text);
    auto loaded = fc::load_at(handle, 1001);
    EXPECT_EQ(loaded.has_value(), c.loads) << c.text.substr(0, 90) << " (" << c.text.size() << " bytes)";
  }
  // A link in the file's place is not followed.
  auto target = base_ / "elsewhere.json";
  write(target, R"({"version":1,"written_at":1000,"flags":["f_jobs"]})");
  fs::remove(*handle.path);
  fs::create_symlink(target, *handle.path);
  EXPECT_EQ(fc::load_at(handle, 1001), std::nullopt);
  fs::remove(*handle.path);
  fs::create_directory(*handle.path);
  EXPECT_EQ(fc::load_at(handle, 1001), std::nullopt);
}

TEST_F(FeatureCache, StoresPruneStaleEntries) {
  auto a = fc::record_path("https://a/v1", "t", kPlatform);
  auto b = fc::record_path("https://b/v1", "t", kPlatform);
  a.path.reset();
  b.path.reset();
  fc::store_at(a, FlagSet{"x"}, 100);
  fc::store_at(b, FlagSet{"y"}, 500);  // a is 400 s old now and goes
  EXPECT_EQ(fc::load_at(a, 150), std::nullopt);
  EXPECT_EQ(fc::load_at(b, 501), FlagSet{"y"});
}
