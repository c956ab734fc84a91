/*
 * Checks required_literals, which reads a pattern and gives texts of which at least one must stand
 * in any line the pattern matches, or nullopt when it can name no such set. A table first pins the
 * exact answer for small patterns, one syntax form at a time. The second test gathers the patterns
 * of the embedded grammars from their JSON, runs each through the regex engine over sample lines,
 * and asks holds_any to confirm every match. The table thus shows what the reading finds, and the
 * engine shows that its answers hold.
 */
#include "platform/highlight/literals.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/highlight/embedded.hpp"
#include "platform/regex.hpp"

namespace kavro::platform::highlight {
namespace {

using Set = std::optional<std::vector<std::string>>;

// Compares whole sets, so a true but weaker answer fails too: for a+bcd the text "a" is also
// required, yet only "bcd" passes.
TEST(RequiredLiterals, PatternsAgainstTheirTexts) {
  // Vector equality depends on order, and the expected texts stand sorted: if|else|while gives
  // else, if, while. On a tie in length the earlier text stays, as x{2,}y gives "x", and a
  // repeated part counts once, not as "xx". One alternative without a text leaves the whole
  // pattern without any, as in [a-z]|[(].
  const std::pair<const char*, Set> cases[] = {
      {"return", std::vector<std::string>{"return"}},
      {R"(\b(if|else|while)\b)", std::vector<std::string>{"else", "if", "while"}},
      // The longest text of a sequence wins; quantified parts with a minimum of one count.
      {R"(\s*(struct)\s+\w+)", std::vector<std::string>{"struct"}},
      {R"(a+bcd)", std::vector<std::string>{"bcd"}},
      {R"((?:ab)+x)", std::vector<std::string>{"ab"}},
      {R"(\.\.\.)", std::vector<std::string>{"..."}},
      {R"(\t\n)", std::vector<std::string>{"\t\n"}},
      {"é+", std::vector<std::string>{"é"}},
      // Lookarounds that must hold put their texts in the line; negative ones put nothing.
      {R"((?<=::)\w+)", std::vector<std::string>{"::"}},
      {R"((?=class)\w+)", std::vector<std::string>{"class"}},
      {R"((?<!\w)(?:const|static)(?!\w))", std::vector<std::string>{"const", "static"}},
      {R"((?!class)\b\w+)", std::nullopt},
      {R"((?<name>abc)\k<name>)", std::vector<std::string>{"abc"}},
      {R"(x{2,}y)", std::vector<std::string>{"x"}},
      {R"(a{,3}|b)", std::nullopt},
      {R"(a{x})", std::vector<std::string>{"a{x}"}},
      {R"([a-z]+\[\])", std::vector<std::string>{"[]"}},
      {R"([]a]+b)", std::vector<std::string>{"b"}},
      {R"([[:alpha:]]+;)", std::vector<std::string>{";"}},
      // A class of a few plain characters stands for each of them.
      {R"(\w+(?=[({]))", std::vector<std::string>{"(", "{"}},
      {R"((?=[,;\[]))", std::vector<std::string>{",", ";", "["}},
      {R"([^(]x)", std::vector<std::string>{"x"}},
      {R"([a-z]|[(])", std::nullopt},
      {R"([a-c])", std::nullopt},
      // Nothing required, or nothing this reading follows.
      {R"(\w+)", std::nullopt},
      {R"(a?|b)", std::nullopt},
      {R"(ab*)", std::vector<std::string>{"a"}},
      {R"(b*)", std::nullopt},
      {R"(if|)", std::nullopt},
      {R"((?i)select)", std::nullopt},
      {R"((?x) a b )", std::nullopt},
      {R"(\x41)", std::nullopt},
      {R"(\101)", std::nullopt},
      {R"(\18x)", std::nullopt},
      {R"((a)\1)", std::vector<std::string>{"a"}},
      {R"((a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)\11::)", std::vector<std::string>{"::"}},
      {R"((?~abc))", std::nullopt},
      {R"((unclosed)", std::nullopt},
      {R"([unclosed)", std::nullopt},
      {R"(trailing\)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [pattern, expected] : cases) EXPECT_EQ(required_literals(pattern), expected) << pattern;
}

// Appends to out in the order met and keeps duplicates. Strings, numbers and the like end the
// recursion, being neither object nor array.
void collect_patterns(const nlohmann::json& node, std::vector<std::string>& out) {
  if (node.is_object()) {
    for (const char* key : {"match", "begin", "end", "while"}) {
      // The string check matters where one of these keys names a nested object: it is not taken as
      // a pattern, but the loop below still descends into it.
      if (auto it = node.find(key); it != node.end() && it->is_string()) out.push_back(it->get<std::string>());
    }
    for (const auto& item : node.items()) collect_patterns(item.value(), out);
  } else if (node.is_array()) {
    for (const auto& item : node) collect_patterns(item, out);
  }
}

// The guarantee the tokenizer relies on, checked where it matters: for every pattern of the
// embedded grammars that gets required texts, each line in which the engine finds a
// match holds one of them. The lines are source from several languages, and each also
// cut short, which leaves strings and comments open.
TEST(RequiredLiterals, EveryMatchOfAnEmbeddedPatternHoldsOne) {
  // Each entry ends in a newline, so patterns that consume or look ahead to \n get a chance to
  // match.
  const std::vector<std::string> sources = {
      "#include <vector>\n", "template <class T> static T sum_1(const std::vector<T>& values, std::size_t n = 1) {\n",
      "  for (std::size_t i = 0; i < values.size() && i < limit; ++i) total += values[i] * 2;\n",
      "  const char* label = \"sum\\n\"; // done\n", "auto s = R\"x(raw \" text)x\"; /* a */ int n = 0x1F'00u;\n",
      "#define M(a) (a + 1) \\\n", "class A : public B<int>, private C { virtual ~A() override = default; };\n",
      "namespace x::y { using T = decltype(f()); static_assert(sizeof(T) > 0, \"t\"); }\n",
      "operator<=>(const A&) const noexcept -> bool; co_await x; [[nodiscard]] inline auto f() {}\n",
      "def handler_1(request, *args, retries=3, **kwargs):\n", "    \"\"\"Answer request number 1.\"\"\"\n",
      "    total = sum(x * 2 for x in range(1) if x % 3 == 0)  # a comment\n",
      "    name = f\"item-{total!r:>4}\" if total > 10 else 'small'\n", "async def f(): await g(); lambda x: x; @dec\n",
      "{\"id\": 1, \"name\": \"plot-1\", \"tags\": [\"fav\", \"+mine\"], \"public\": true, \"score\": 1.25e3, \"x\": null}\n",
      "# Title *em* **strong** `code` [link](http://example.com) > quote\n", "- [ ] item\n", "```python\n",
      "for f in *.txt; do echo \"$f ${f%.txt}\" <<EOF; done | grep -v x && exit 1\n",
      "SELECT a, COUNT(*) FROM t WHERE b LIKE 'x%' GROUP BY a;\n", "fn main() -> Result<(), Box<dyn Error>> { let x = &mut y; }\n",
      "func (s *S) Run(ctx context.Context) error { return nil }\n", "const f = async (a, b) => { return `t${a}` ?? b?.c; };\n",
      "<div class=\"a\" id='b'><!-- c --></div>\n", "key: [1, 2] # c\n", "[section]\nname = \"v\"\n",
      "@@ -1,3 +1,4 @@\n", "+added line\n", "all: main.o\n\t$(CC) -o $@ $^\n", "x <- function(a) { a %in% b }\n",
      "body { color: #fff !important; } @media (max-width: 10px) {}\n", "\n", "  \t \n", "}\n",
  };
  std::vector<std::string> lines;
  for (const std::string& s : sources) {
    lines.push_back(s);
    // Both cuts lose the final newline. Very short entries also yield the empty line: "\n" has
    // size 1, so both cuts are 0.
    for (std::size_t cut : {s.size() / 3, s.size() / 2}) lines.push_back(s.substr(0, cut));
  }
  regex::CompileOptions options;
  options.syntax = regex::Syntax::Ruby;
  options.capture_groups = true;
  // checked counts patterns, matched counts pairs of pattern and line, so one pattern can add to
  // matched many times.
  std::size_t checked = 0, matched = 0;
  for (const EmbeddedGrammar& grammar : embedded_grammars()) {
    std::vector<std::string> patterns;
    collect_patterns(nlohmann::json::parse(grammar.json), patterns);
    for (const std::string& pattern : patterns) {
      Set needs = required_literals(pattern);
      // nullopt promises nothing, so there is nothing to test.
      if (!needs) continue;
      auto compiled = regex::compile(pattern, options);
      // A pattern the engine refuses can match no line, so it is passed over rather than failed.
      if (!compiled) continue;
      ++checked;
      for (const std::string& line : lines) {
        // The promise runs one way: a line may hold a required text without matching.
        if (!compiled->search(line, 0)) continue;
        ++matched;
        EXPECT_TRUE(holds_any(line, *needs)) << grammar.scope_name << ": " << pattern << "\non: " << line;
      }
    }
  }
  // The check must have had something to check.
  EXPECT_GT(checked, 500u);
  // Needed beside the count of patterns: they could all compile and yet match no sample, and then
  // the expectation in the loop would never run.
  EXPECT_GT(matched, 1000u);
}

}  // namespace
}  // namespace kavro::platform::highlight
