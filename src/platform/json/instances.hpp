#pragma once
// nlohmann's values, parsers and writers for the two document types, compiled once.
//
// Where KAVRO_SHARED_INSTANCES is set (the sanitizer tree, which is built cold on two
// cores), every translation unit that writes or parses a document would otherwise
// generate the same parser and serializer again, with the sanitizers' checks: some
// 13 MB of identical code in about thirty units. The declarations below tell each
// unit that platform/json/instances.cpp has them. The release tree leaves the
// compiler free to inline them where it will.
#include <string>

#include <nlohmann/json.hpp>

#define KAVRO_JSON_INSTANCES(KEYWORD)                                                                    \
  KEYWORD template class nlohmann::basic_json<nlohmann::ordered_map>;                                   \
  KEYWORD template class nlohmann::basic_json<>;                                                        \
  KEYWORD template class nlohmann::detail::serializer<nlohmann::ordered_json>;                          \
  KEYWORD template class nlohmann::detail::serializer<nlohmann::json>;                                  \
  KAVRO_JSON_READER_INSTANCES(KEYWORD, nlohmann::ordered_json)                                          \
  KAVRO_JSON_READER_INSTANCES(KEYWORD, nlohmann::json)

// A document read from a string (its iterators) or from characters in memory.
#define KAVRO_JSON_READER_INSTANCES(KEYWORD, DOCUMENT)                                                     \
  KEYWORD template class nlohmann::detail::lexer<DOCUMENT, nlohmann::detail::iterator_input_adapter<const char*>>; \
  KEYWORD template class nlohmann::detail::parser<DOCUMENT, nlohmann::detail::iterator_input_adapter<const char*>>; \
  KEYWORD template class nlohmann::detail::lexer<                                                         \
      DOCUMENT, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                  \
  KEYWORD template class nlohmann::detail::parser<                                                        \
      DOCUMENT, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

#if KAVRO_SHARED_INSTANCES
KAVRO_JSON_INSTANCES(extern)
#endif
