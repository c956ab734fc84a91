#pragma once
// The options record of one command-line run, and the parse that builds it from the words.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/argv/catalogue.hpp"
#include "cli/argv/error.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::argv {

// An option whose value may be left out.
struct OptionalValue {
  enum class State : std::uint8_t { Absent, Bare, Value };

  State state = State::Absent;
  std::string value;  // meaningful in the Value state only; may be empty ("-p=")

  static OptionalValue bare() { return {State::Bare, {}}; }
  static OptionalValue of(std::string text) { return {State::Value, std::move(text)}; }

  bool is_absent() const { return state == State::Absent; }
  bool is_bare() const { return state == State::Bare; }
  bool has_value() const { return state == State::Value; }
  // Bare, or a value that is not empty: what counts as "given" for selectors.
  bool is_given() const { return is_bare() || (has_value() && !value.empty()); }
  // The value when it is not empty.
  std::optional<std::string_view> text() const {
    if (has_value() && !value.empty()) return std::string_view(value);
    return std::nullopt;
  }

  friend bool operator==(const OptionalValue&, const OptionalValue&) = default;
};

// What a share or tag option asks of a resource. The order is relied on: Add and Remove
// (2 and 3) are the changes.
enum class MembershipAction : std::uint8_t { None, List, Add, Remove, Check };

struct ShareOption {
  MembershipAction action = MembershipAction::None;
  std::string name;  // empty when none
  friend bool operator==(const ShareOption&, const ShareOption&) = default;
};

struct TagOption {
  MembershipAction action = MembershipAction::None;
  std::vector<std::string> names;
  friend bool operator==(const TagOption&, const TagOption&) = default;
};

// One use of -w: the resource path and, when given, the value to write.
struct WriteArg {
  std::string path;
  std::optional<std::string> value;
  friend bool operator==(const WriteArg&, const WriteArg&) = default;
};

using Path = std::filesystem::path;
using TextList = std::vector<std::string>;

struct RawCliArgs {
  bool debug = false;
  OptionalValue gql;
  OptionalValue add_ssh_key;
  TextList events;
  bool json_output = false;
  std::optional<Path> dump;
  TextList exclude;
  std::optional<Path> load;
  bool dry_run = false;
  bool version = false;
  bool color = false;
  std::optional<std::string> api_url;
  std::optional<Path> config_path;
  std::optional<Path> ca_bundle;
  std::optional<std::string> profile;
  OptionalValue token;
  bool info = false;
  std::optional<std::string> http_get;
  std::optional<TextList> http_post;
  std::optional<TextList> http_put;
  std::optional<std::string> http_delete;
  std::optional<std::string> init;  // "credentials" for a bare --init
  bool force = false;
  std::optional<std::string> token_name;
  bool refresh = false;
  bool create = false;   // -C left over after the share and tag actions took theirs
  bool delete_ = false;  // -D, likewise
  ShareOption share;
  TagOption tag;
  bool list = false;
  TextList filters;
  std::vector<WriteArg> writes;
  std::optional<std::string> out;
  std::optional<std::string> edit;
  OptionalValue for_user;
  bool comments = false;
  OptionalValue tree;
  bool terminal_content = false;
  std::optional<std::string> qpr;
  bool fullscreen = false;
  OptionalValue plot;
  bool all = false;
  std::optional<std::string> content_type;
  OptionalValue grid;
  OptionalValue mail;
  std::optional<std::string> to;
  std::optional<std::string> cc;
  std::optional<std::string> bcc;
  std::optional<std::string> subject;
  bool send = false;
  bool test = false;
  OptionalValue doc;
  OptionalValue job;
  std::optional<TextList> run_job;
  TextList input_dirs;
  TextList output_dirs;
  OptionalValue space;
  OptionalValue repo;
  OptionalValue computer;
  OptionalValue image;
  OptionalValue image_ref;
  bool attach = false;
  double connect_timeout = 90.0;
  OptionalValue invite;
  bool accept = false;
  bool reject = false;
  OptionalValue org;
  OptionalValue group;
  std::optional<std::string> invite_user;
  // The words after the "--" that follows -R, untouched.
  std::optional<std::vector<std::string>> remote_command;
};

// The selector option of each resource kind, in the order of the kind table's rows.
inline constexpr std::array<OptionalValue RawCliArgs::*, 9> kResourceSelectors = {
    &RawCliArgs::plot,  &RawCliArgs::grid, &RawCliArgs::mail,     &RawCliArgs::doc,  &RawCliArgs::job,
    &RawCliArgs::space, &RawCliArgs::repo, &RawCliArgs::computer, &RawCliArgs::image};
static_assert(kResourceSelectors.size() == services::resource_catalog::kResourceKinds.size());

// The selector option of the kind.
inline const OptionalValue& resource_selector(const RawCliArgs& args, services::resource_catalog::Kind kind) {
  return args.*kResourceSelectors[services::resource_catalog::index_of(kind)];
}

// Whether the selector of any kind passes `test`, a predicate or a query of OptionalValue.
template <class Test>
bool any_resource_selector(const RawCliArgs& args, Test&& test) {
  for (auto selector : kResourceSelectors) {
    if (std::invoke(test, args.*selector)) return true;
  }
  return false;
}

// The order in which the selectors are looked at when a command's kind is chosen: mail
// comes before grid.
inline constexpr std::array<services::resource_catalog::Kind, services::resource_catalog::kKindCount> kSelectionOrder = {
    services::resource_catalog::Kind::Plot,  services::resource_catalog::Kind::Mail, services::resource_catalog::Kind::Grid,
    services::resource_catalog::Kind::Doc,   services::resource_catalog::Kind::Job,  services::resource_catalog::Kind::Space,
    services::resource_catalog::Kind::Repo,  services::resource_catalog::Kind::Computer, services::resource_catalog::Kind::Image};

// Every kind once, so that a new kind is looked at too.
static_assert([] {
  std::array<int, services::resource_catalog::kKindCount> seen{};
  for (services::resource_catalog::Kind kind : kSelectionOrder) {
    if (services::resource_catalog::index_of(kind) >= seen.size() || seen[services::resource_catalog::index_of(kind)]++ != 0) return false;
  }
  return kSelectionOrder.size() == services::resource_catalog::kKindCount;
}());

// Whether --all lists every visible resource of the kind (the visual resources, jobs,
// spaces and repos), from its catalogue row.
constexpr bool listed_with_all(services::resource_catalog::Kind kind) { return services::resource_catalog::kind_row(kind).listed_with_all; }

// The short options that may carry their value in the same word ("-pNAME").
inline constexpr std::string_view kAttachedValueShorts[] = {
    "-p", "-g", "-m", "-d", "-j", "-u", "-O", "-G", "-s", "-t", "-r", "-c", "-i", "-o", "-e", "-f"};

// Long options that make a command line an explicit command, so that -s, -r and -i keep
// their own meanings.
inline constexpr std::string_view kCommandSpellings[] = {
    "--get",    "--put",    "--post",    "--init",    "--info",    "--events",  "--delete",
    "--invite", "--accept", "--reject",  "--invites", "--version", "--refresh", "--add-ssh-key"};

// Parses the words of a run (without the program's name) into the options record.
std::expected<RawCliArgs, ArgError> parse(std::span<const std::string> words);

// Rewrites -s, -r, -i and --image to the selectors they stand for when nothing else makes
// the line an explicit command. Words after the first "--" are not touched.
std::vector<std::string> normalize_words(std::span<const std::string> words);

// "-h", "--help", then per option in declaration order its short and long spellings.
std::vector<std::string> option_spellings();

// The spellings that begin with "--", in order: the list long options are completed from.
std::vector<std::string_view> long_spellings();

// Whether the option word at `index` stands without a value.
bool selector_is_bare(std::span<const std::string> words, std::size_t index);

// Whether the record selects resources (a kind, invitations, users, organisations, groups).
bool has_resource_selector(const RawCliArgs& args);

}  // namespace kavro::cli::argv
