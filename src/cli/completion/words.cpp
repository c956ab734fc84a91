/*
 * Works out what a Tab should complete from the words of the command line, the last of which is
 * the one being typed. complete_words first collects the scope options from the words before it,
 * then picks the slot from the word directly in front by looking it up in a table. The scope is
 * filled in whichever slot is chosen, so later lookups can use the same user, profile or token as
 * the command.
 */
#include <array>

#include "cli/completion/refresh.hpp"
#include "cli/resource_catalog.hpp"

namespace kavro::cli::completion {
namespace {

struct SlotOption {
  std::string_view name;
  Slot slot;
  std::optional<std::size_t> kind;
};

// The size must equal the number of rows. A spare row would have an empty name, which equals the
// empty `before` of a one-word line and would be taken as its option.
constexpr std::array<SlotOption, 25> kSlotOptions = {{
    {"-u", Slot::UserValue, std::nullopt},
    {"-O", Slot::Organisation, std::nullopt},
    {"-G", Slot::Group, std::nullopt},
    {"-t", Slot::Tag, std::nullopt},
    {"-s", Slot::ShareTarget, std::nullopt},
    {"--invite", Slot::Invitation, std::nullopt},
    {"--accept", Slot::Invitation, std::nullopt},
    {"--reject", Slot::Invitation, std::nullopt},
    {"--get", Slot::ApiPath, std::nullopt},
    {"--put", Slot::ApiPath, std::nullopt},
    {"--post", Slot::ApiPath, std::nullopt},
    {"--delete", Slot::ApiPath, std::nullopt},
    {"--events", Slot::EventPattern, std::nullopt},
    {"--image", Slot::ImageReference, std::nullopt},
    {"--profile", Slot::ProfileName, std::nullopt},
    {"-p", Slot::ResourceName, resource_catalog::kPlot},
    {"-g", Slot::ResourceName, resource_catalog::kGrid},
    {"-m", Slot::ResourceName, resource_catalog::kMail},
    {"-d", Slot::ResourceName, resource_catalog::kDoc},
    {"-j", Slot::ResourceName, resource_catalog::kJob},
    {"--space", Slot::ResourceName, resource_catalog::kSpace},
    {"--repo", Slot::ResourceName, resource_catalog::kRepo},
    {"-c", Slot::ResourceName, resource_catalog::kComputer},
    {"--computer", Slot::ResourceName, resource_catalog::kComputer},
    {"--image-select", Slot::ResourceName, resource_catalog::kImage},
}};

// The value of a scope option among the words, in its spellings "-uX", "-u X",
// "--name=X" and "--name X"; the last one given wins, an empty value counts as absent.
void scan_scope(const std::vector<std::string>& words, std::size_t count, CompletionScope& scope) {
  struct Target {
    std::string_view name;
    std::optional<std::string> CompletionScope::*field;
  };
  static constexpr Target kTargets[] = {
      {"-u", &CompletionScope::user},          {"-O", &CompletionScope::org},
      {"-G", &CompletionScope::group},         {"--profile", &CompletionScope::profile},
      {"--config", &CompletionScope::config_path}, {"--config-path", &CompletionScope::config_path},
      {"--api-url", &CompletionScope::api_url}, {"--ca-bundle", &CompletionScope::ca_bundle},
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& word = words[i];
    if (word == "--") break;
    const auto eq = word.find('=');
    const std::string_view name = std::string_view(word).substr(0, eq);
    // The token has its own branch because it may stand without a value, which is recorded as bare
    // rather than as absent.
    if (name == "--tok" || name == "--toke" || name == "--token") {
      if (eq != std::string::npos) scope.token = argv::OptionalValue::of(word.substr(eq + 1));
      else if (i + 1 < count && !words[i + 1].starts_with("-")) scope.token = argv::OptionalValue::of(words[++i]);
      else scope.token = argv::OptionalValue::bare();
      continue;
    }
    for (const auto& target : kTargets) {
      std::optional<std::string> value;
      if (word == target.name) {
        // A following word that begins with "-" is not taken as the value: "-u -O x" leaves the
        // user absent and sets the organisation to "x".
        if (i + 1 < count && !words[i + 1].starts_with("-")) value = words[++i];
        else value = std::string();
      } else if (target.name.size() == 2 && word.size() > 2 && word.starts_with(target.name)) {
        value = word.substr(2);
      } else if (target.name.size() > 2 && eq != std::string::npos && name == target.name) {
        value = word.substr(eq + 1);
      } else {
        continue;
      }
      // An empty value also clears an earlier one: "--profile=a --profile=" ends with no profile.
      if (value->empty()) scope.*target.field = std::nullopt;
      else scope.*target.field = std::move(value);
      break;
    }
  }
}

}  // namespace

CompletionContext complete_words(const CompletionRequest& request) {
  CompletionContext context;
  const auto& words = request.words;
  // Without this return, back() would be called on an empty vector and size() - 1 would wrap
  // round.
  if (words.empty()) return context;
  context.typed = words.back();
  scan_scope(words, words.size() - 1, context.scope);
  const std::string_view before = words.size() >= 2 ? std::string_view(words[words.size() - 2]) : std::string_view();
  for (const auto& option : kSlotOptions) {
    if (before == option.name) {
      context.slot = option.slot;
      context.kind = option.kind;
      return context;
    }
  }
  // Reached only when the word in front is not in the table, so a typed "-" right after "--get"
  // still completes as an API path.
  if (context.typed.starts_with("-")) context.slot = Slot::OptionName;
  return context;
}

}  // namespace kavro::cli::completion
