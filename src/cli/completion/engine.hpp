#pragma once
// The completion engine: what the word under the cursor is, read from the words typed so
// far. Pure: no file, no network; the option tables it reads are built once per process.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/completion/context.hpp"
#include "services/resource_catalog/kind.hpp"

namespace kavro::cli::completion {

// The last word is the one under the cursor; an empty list means an empty word.
CompletionContext analyse_words(std::span<const std::string> words);

// A long option abbreviation expanded to the one known spelling it begins; a word that
// matches no spelling or several stays as it is.
std::string expand_long_option(std::string_view word);

// The canonical name of the option word at `index` among the first `count` words.
std::string canonical_option(std::span<const std::string> words, std::size_t count, std::size_t index,
                             std::string_view fallback);

// The first kind (plot, mail, grid, doc, job, space, repo, computer, image) whose selector
// stands among the first `count` words.
std::optional<services::resource_catalog::Kind> selected_kind(std::span<const std::string> words, std::size_t count);

// The value given to the option word at `index`: after "=", attached, or the next word.
std::optional<std::string> first_option_value(std::span<const std::string> words, std::size_t index);

// What the value at `position` of `option` (at `index` among the first `count` words) is.
void value_context(CompletionContext& context, std::string_view option, std::span<const std::string> words,
                   std::size_t count, std::size_t index, std::size_t position);

}  // namespace kavro::cli::completion
