/*
 * Builds one entry per grammar record and answers look-ups by scanning the entries in order, so
 * the first match wins. The look-up keys are prepared in the constructor, while the grammar itself
 * is loaded by the first look-up that selects its entry. The public look-ups reach it through
 * loaded(), which takes the mutex; the functions ending in _locked expect it to be held already. A
 * selected entry whose grammar does not load ends the search with null instead of trying the next
 * one.
 */
#include "platform/highlight/syntax.hpp"

#include "platform/highlight/grammar.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::platform::highlight {
namespace {

// Empty items are dropped and blanks are kept: "py,,pyw" gives "py" and "pyw". A null text gives
// an empty list.
std::vector<std::string> split_list(const char* text) {
  std::vector<std::string> out;
  std::string_view rest = text ? text : "";
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

bool any_equals_ignoring_case(const std::vector<std::string>& list, std::string_view text) {
  for (const auto& item : list) {
    if (text::equals_ignoring_ascii_case(item, text)) return true;
  }
  return false;
}

}  // namespace

const Grammar* SyntaxSet::Impl::load_locked(SyntaxEntry& entry) const {
  if (entry.state == SyntaxEntry::State::Unloaded) {
    // Marked first: a grammar that includes itself by scope name finds itself loading.
    entry.state = SyntaxEntry::State::Failed;
    // If this returns null the entry stays Failed, so later look-ups do not try again.
    entry.grammar = load_grammar(entry.source->json, this);
    if (entry.grammar) {
      entry.syntax.grammar = entry.grammar.get();
      entry.state = SyntaxEntry::State::Loaded;
    }
  }
  return entry.state == SyntaxEntry::State::Loaded ? entry.grammar.get() : nullptr;
}

// Searches entries that are not offered as well, so a grammar can be reached by scope name even
// when no public look-up finds it.
const Grammar* SyntaxSet::Impl::grammar_for_scope_locked(std::string_view scope_name) const {
  for (SyntaxEntry& entry : entries) {
    if (scope_name == entry.source->scope_name) return load_locked(entry);
  }
  return nullptr;
}

const Syntax* SyntaxSet::Impl::loaded(const SyntaxEntry& entry) const {
  std::lock_guard lock(mutex);
  // Loading writes the entry's state behind a const look-up, hence the cast. The pointer returned
  // leads into the entry itself and lasts no longer than the set.
  return load_locked(const_cast<SyntaxEntry&>(entry)) ? &entry.syntax : nullptr;
}

SyntaxSet::SyntaxSet(std::span<const EmbeddedGrammar> grammars) : impl_(std::make_unique<Impl>()) {
  // The records are copied in full before the loop, because each entry keeps a pointer to its
  // record in this copy.
  impl_->sources.assign(grammars.begin(), grammars.end());
  for (const EmbeddedGrammar& source : impl_->sources) {
    SyntaxEntry& entry = impl_->entries.emplace_back();
    entry.source = &source;
    entry.syntax.name = source.display_name;
    // The entry keeps empty lists and no first-line pattern, which hides it from the look-ups that
    // use those.
    if (!source.offered) continue;
    entry.aliases = split_list(source.aliases);
    entry.extensions = split_list(source.extensions);
    entry.file_names = split_list(source.file_names);
    if (source.first_line && *source.first_line) entry.first_line = compile_grammar_pattern(source.first_line);
  }
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
SyntaxSet::~SyntaxSet() = default;

const Syntax* SyntaxSet::find_by_token(std::string_view token) const {
  if (token.empty()) return nullptr;
  // Extensions of all entries are tried before any name, so a later entry's extension beats an
  // earlier entry's alias.
  for (const SyntaxEntry& entry : impl_->entries) {
    if (any_equals_ignoring_case(entry.extensions, token)) return impl_->loaded(entry);
  }
  for (const SyntaxEntry& entry : impl_->entries) {
    // Needed here because the name is set even for entries that are not offered.
    if (!entry.source->offered) continue;
    if (text::equals_ignoring_ascii_case(entry.syntax.name, token) || any_equals_ignoring_case(entry.aliases, token) ||
        any_equals_ignoring_case(entry.file_names, token)) {
      return impl_->loaded(entry);
    }
  }
  return nullptr;
}

const Syntax* SyntaxSet::find_by_extension(std::string_view extension) const {
  if (extension.empty()) return nullptr;
  for (const SyntaxEntry& entry : impl_->entries) {
    if (any_equals_ignoring_case(entry.extensions, extension)) return impl_->loaded(entry);
  }
  return nullptr;
}

// Compares case exactly, unlike find_by_token: "makefile" does not match a listed "Makefile" here.
const Syntax* SyntaxSet::find_by_file_name(std::string_view file_name) const {
  for (const SyntaxEntry& entry : impl_->entries) {
    for (const auto& name : entry.file_names) {
      if (name == file_name) return impl_->loaded(entry);
    }
  }
  return nullptr;
}

const Syntax* SyntaxSet::find_by_first_line(std::string_view line) const {
  for (const SyntaxEntry& entry : impl_->entries) {
    if (entry.first_line && entry.first_line->match_at(line, 0)) return impl_->loaded(entry);
  }
  return nullptr;
}

const Syntax& SyntaxSet::plain_text() const { return impl_->plain; }

const SyntaxSet& default_syntaxes() {
  // C++ initialises a local static once even when several threads make the first call together.
  static const SyntaxSet set(embedded_grammars());
  return set;
}

}  // namespace kavro::platform::highlight
