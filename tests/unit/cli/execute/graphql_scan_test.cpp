/*
 * Checks that a GraphQL document counts as mutating only when the exact lower-case keyword
 * 'mutation' starts an operation outside braces, strings and comments.
 */
#include "cli/execute/graphql_scan.hpp"

#include <gtest/gtest.h>

using kavro::cli::execute::graphql_has_mutation;

// Unclosed strings run to the end and hide the word, while an escaped triple quote does not end a
// block string. Surplus closing braces must not push the depth below the top level.
TEST(GraphqlHasMutation, TopLevelOperationsOnly) {
  struct Case {
    std::string document;
    bool mutation;
  };
  const Case cases[] = {
      {"mutation M { like(id: 1) }", true},
      {"query Q { me { username } } mutation M { x }", true},
      {"# a comment\nmutation { x }", true},
      {"\n\t  mutation{x}", true},
      {R"("""a block string with mutation \""" inside""" mutation { x })", true},
      {R"(query Q { plots(name: "mutation") { id } })", false},
      {"fragment F on Mutation { x }", false},
      {"{ mutation }", false},
      {"query mutation { x }", false},
      {"Mutation { x }", false},
      {"mutations { x }", false},
      {"# mutation", false},
      {"query { a } # mutation", false},
      {R"(query { a(s: "unterminated mutation)", false},
      {R"(""" never closed mutation)", false},
      {"} } } mutation { x }", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(graphql_has_mutation(c.document), c.mutation) << c.document;
}
