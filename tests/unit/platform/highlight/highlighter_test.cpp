#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <thread>

#include "platform/highlight/embedded.hpp"
#include "platform/highlight/highlighter.hpp"

namespace kavro::platform::highlight {
namespace {

// A tiny theme so that each scope shows as its own colour.
const Theme& test_theme() {
  static const Theme theme{"test", Rgb{1, 1, 1},
                           {{"comment", Rgb{2, 2, 2}, {}},
                            {"string", Rgb{3, 3, 3}, {}},
                            {"keyword", Rgb{4, 4, 4}, kBold},
                            {"constant.character.escape", Rgb{5, 5, 5}, {}},
                            {"markup.quote", Rgb{6, 6, 6}, kItalic},
                            {"entity.name", Rgb{7, 7, 7}, {}}}};
  return theme;
}

// Each piece as "text=colour": a compact golden form.
std::string show(std::string_view line, const std::vector<Piece>& pieces) {
  std::string out;
  for (const Piece& p : pieces) {
    if (!out.empty()) out += '|';
    std::string text(line.substr(p.begin, p.end - p.begin));
    if (!text.empty() && text.back() == '\n') text.back() = '~';
    out += text + "=" + std::to_string(p.foreground.r);
    if (p.font_style) out += "b";
  }
  return out;
}

std::vector<std::string> highlight(const SyntaxSet& set, const char* token, const std::vector<std::string>& lines,
                                   const Theme& theme = test_theme(), SearchWay way = SearchWay::Adaptive) {
  const Syntax* syntax = set.find_by_token(token);
  EXPECT_NE(syntax, nullptr) << token;
  if (!syntax) return {};
  HighlightState state(*syntax, theme, way);
  std::vector<std::string> out;
  for (const auto& line : lines) {
    auto pieces = state.highlight_line(line);
    out.push_back(pieces ? show(line, *pieces) : "<error>");
  }
  return out;
}

constexpr const char* kToy = R"toy({
  "scopeName": "source.toy",
  "patterns": [
    {"include": "#comment"},
    {"match": "\\b(if|else)\\b", "name": "keyword.control"},
    {"begin": "\"", "end": "\"", "name": "string.quoted",
     "patterns": [{"match": "\\\\.", "name": "constant.character.escape"}]},
    {"begin": "<<(\\w+)", "end": "^\\1$", "name": "string.heredoc"},
    {"begin": "^> ", "while": "^> ", "name": "markup.quote"},
    {"match": "(def) (\\w+)", "captures": {"1": {"name": "keyword"}, "2": {"name": "entity.name.$2"}}},
    {"match": "(((", "name": "keyword"},
    {"match": "(?=z)", "name": "keyword"},
    {"begin": "(?=q)", "end": "(?=q)", "name": "string"},
    {"begin": "%%", "end": "b(", "name": "string.never"},
    {"begin": "@(\\w+)", "end": "\\1(", "name": "string.at"},
    {"begin": "\\[", "end": "\\]", "name": "string.bracket", "applyEndPatternLast": 1,
     "patterns": [{"match": "\\]\\]", "name": "keyword"}]},
    {"begin": "!", "end": "\\n", "name": "string.bang",
     "patterns": [{"match": "y", "name": "comment"}, {"match": "\\Gx", "name": "keyword"}, {"match": "w", "name": "entity.name"}]},
    {"match": "&&(\\w+)", "captures": {"1": {"patterns": [{"match": "if", "name": "keyword"}, {"match": "q", "name": "comment"}, {"include": "#word"}]}}},
    {"begin": "\\{", "end": "\\}", "name": "string.block", "patterns": [{"include": "#word"}]},
    {"include": "#word"}
  ],
  "repository": {
    "comment": {"match": "#.*$", "name": "comment.line"},
    "word": {"match": "\\bw\\d\\b", "name": "keyword"}
  }
})toy";

const EmbeddedGrammar kToyGrammars[] = {
    {"Toy", "source.toy", true, "toy", "ty", "Toyfile", "^#!.*toy", kToy},
    {"Broken", "source.broken", true, "broken", "brk", "", "", "{\"scopeName\": \"source.broken\", \"patterns\": ["},
    {"Outer", "source.outer", true, "outer", "", "", "", R"({"scopeName": "source.outer", "patterns": [{"include": "source.toy"}]})"},
};

TEST(HighlightEngine, ToyGrammarRules) {
  SyntaxSet set(kToyGrammars);
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> golden;
  };
  const Case cases[] = {
      {"match and repository include", {"if x # note\n"}, {"if=4b| x =1|# note=2|~=1"}},
      {"begin/end with inner patterns", {"\"a\\\"b\" c\n"}, {"\"a=3|\\\"=5|b\"=3| c~=1"}},
      {"string spans lines", {"\"open\n", "still\" x\n"}, {"\"open~=3", "still\"=3| x~=1"}},
      {"end refers to the begin's capture", {"<<EOT\n", "EOT x\n", "EOT\n", "if\n"},
       {"<<EOT~=3", "EOT x~=3", "EOT=3|~=1", "if=4b|~=1"}},
      {"while rule holds while lines match", {"> a\n", "> b\n", "c\n"}, {"> a~=6b", "> b~=6b", "c~=1"}},
      {"captures and a name made of captured text", {"def name\n"}, {"def=4b| =1|name=7|~=1"}},
      {"empty matches cannot stall", {"zzq q\n"}, {"zzq q~=1"}},
      {"a rule whose end cannot compile is never entered", {"%% if\n"}, {"%% =1|if=4b|~=1"}},
      {"an end that cannot compile with the begin's text: a match", {"@x if\n"}, {"@x=3| =1|if=4b|~=1"}},
      {"an end tried last loses ties to the patterns", {"[a]]] x\n"}, {"[a=3|]]=4b|]=3| x~=1"}},
      // The end is built again from each begin's text: an earlier tag no longer closes.
      {"a later begin's text makes its own end", {"<<A\n", "A\n", "<<B\n", "A\n", "B\n", "if\n"},
       {"<<A~=3", "A=3|~=1", "<<B~=3", "A~=3", "B=3|~=1", "if=4b|~=1"}},
      {"the same begin's text twice", {"<<A\n", "A\n", "<<A\n", "x\n", "A\n"}, {"<<A~=3", "A=3|~=1", "<<A~=3", "x~=3", "A=3|~=1"}},
      // \G holds where each search starts: right after the last match, not further on.
      {"an anchored pattern among others", {"!xxyw x\n", "!yx\n"}, {"!=3|xx=4b|y=2|w=7| x~=3", "!=3|y=2|x=4b|~=3"}},
      {"captured text tokenized again", {"&&qifq x q\n"}, {"&&=1|q=2|if=4b|q=2| x q~=1"}},
      // One rule in three pattern lists: the answer the top level found for it serves the
      // block it opens, while the miss in the captured text must not hide the later match.
      {"a rule shared by the top level, a block and a capture's patterns", {"&&ab w6 {w7 x} w8\n", "{w9\n", "w1} w2\n"},
       {"&&ab =1|w6=4b| =1|{=3|w7=4b| x}=3| =1|w8=4b|~=1", "{=3|w9=4b|~=3", "w1=4b|}=3| =1|w2=4b|~=1"}},
  };
  // Every way of searching gives the same pieces.
  for (SearchWay way : {SearchWay::OneByOne, SearchWay::Sets, SearchWay::Adaptive}) {
    for (const Case& c : cases) {
      EXPECT_EQ(highlight(set, "toy", c.lines, test_theme(), way), c.golden) << c.name << " way " << int(way);
    }
  }
}

TEST(HighlightEngine, LookUps) {
  SyntaxSet set(kToyGrammars);
  EXPECT_EQ(set.find_by_token("TY")->name, "Toy");     // an extension, case ignored
  EXPECT_EQ(set.find_by_token("toy")->name, "Toy");    // a name
  EXPECT_EQ(set.find_by_token("Toyfile")->name, "Toy");
  EXPECT_EQ(set.find_by_extension("ty")->name, "Toy");
  EXPECT_EQ(set.find_by_extension("toy"), nullptr);    // names are not extensions
  EXPECT_EQ(set.find_by_first_line("#!/usr/bin/toy")->name, "Toy");
  EXPECT_EQ(set.find_by_first_line("plain"), nullptr);
  EXPECT_EQ(set.find_by_token("nothing"), nullptr);
  EXPECT_EQ(set.plain_text().name, "Plain Text");
}

TEST(HighlightEngine, GrammarThatFailsToLoadIsNotOffered) {
  SyntaxSet set(kToyGrammars);
  EXPECT_EQ(set.find_by_token("broken"), nullptr);
  EXPECT_EQ(set.find_by_extension("brk"), nullptr);
  // Plain text: the whole line in the theme's colour.
  HighlightState plain(set.plain_text(), test_theme());
  std::string line = "if \"x\"\n";
  EXPECT_EQ(show(line, *plain.highlight_line(line)), "if \"x\"~=1");
}

TEST(HighlightEngine, IncludesAnotherGrammarByScope) {
  SyntaxSet set(kToyGrammars);
  EXPECT_EQ(highlight(set, "outer", {"if\n"}), (std::vector<std::string>{"if=4b|~=1"}));
}

TEST(HighlightEngine, InvalidUtf8LineFailsAndLeavesTheStateAsItWas) {
  SyntaxSet set(kToyGrammars);
  // The failed line's quote opened nothing: the next line's quote opens the string.
  EXPECT_EQ(highlight(set, "toy", {"\"a\xff\n", "b\" if\n"}), (std::vector<std::string>{"<error>", "b=1|\" if~=3"}));
}

TEST(HighlightEngine, SharedSetServesThreadsAtOnce) {
  SyntaxSet set(kToyGrammars);
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = highlight(set, "toy", {"if \"a\" # c\n"}); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
}

// The embedded grammars with the shipped theme: a few lines per language, checked piece by
// piece. The numbers are the red component of each colour, which tells the palette apart:
// 192 text, 101 comment, 163 string, 208 number or constant, 180 keyword or storage,
// 143 function name, 150 escape.
TEST(HighlightEmbedded, LanguagesAgainstGoldenPieces) {
  const Theme& ocean = *find_theme("base16-ocean.dark");
  struct Case {
    const char* token;
    std::vector<std::string> lines;
    std::vector<std::string> golden;
  };
  const Case cases[] = {
      {"json",
       {"{\"a\": [1, true, null],\n", " \"b\": \"x\\ny\"}\n"},
       {"{=192|\"a\"=163|: [=192|1=208|, =192|true=208|, =192|null=208|],~=192",
        " =192|\"b\"=163|: \"=192|x=163|\\n=150|y=163|\"}~=192"}},
      {"python",
       {"def f(x):\n", "    return 'hi'  # done\n"},
       {"def=180| =192|f=143|(x):~=192", "    =192|return=180| '=192|hi=163|'  =192|# done=101|~=192"}},
      {"c++",
       {"#include <vector>\n", "/* note */ return 0;\n"},
       {"#include=180| <=192|vector=163|>=192|~=163", "/* note */=101| =192|return=180| =192|0=208|;~=192"}},
  };
  for (SearchWay way : {SearchWay::OneByOne, SearchWay::Sets, SearchWay::Adaptive}) {
    for (const Case& c : cases) {
      EXPECT_EQ(highlight(default_syntaxes(), c.token, c.lines, ocean, way), c.golden) << c.token << " way " << int(way);
    }
  }
}

// Longer texts, past the first lines where the adaptive way tries both: each way must give
// the pieces the others give, line by line.
TEST(HighlightEmbedded, WaysOfSearchingAgreeOnLongerTexts) {
  const Theme& ocean = *find_theme("base16-ocean.dark");
  struct Case {
    const char* token;
    std::string unit;
  };
  const Case cases[] = {
      {"c++", "template <class T> static T f(const std::vector<T>& v) {\n  return v[0] * 2; // x\n}\n"
              "auto s = R\"x(raw \" text)x\"; /* a\n b */ int n = 0x1F;\n#define M(a) (a + 1)\n"},
      {"python", "def f(x, *a, k=3):\n    \"\"\"doc\n    more\"\"\"\n    return f\"{x!r:>4}\" if x else 'n'  # c\n"},
      {"json", "{\"a\": [1, 2.5e3, true, null, {\"b\": \"x\\u0041\"}],\n \"c\": \"d\"}\n"},
      {"markdown", "# T\n\n```python\nx = 1\n```\n> q *e* **s**\n- [l](http://x) `c`\n"},
      {"shellscript", "for f in *.txt; do\n  echo \"$f ${f%.txt}\" <<EOF\nbody $f\nEOF\ndone\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) {
      std::size_t start = 0;
      while (start < c.unit.size()) {
        std::size_t end = c.unit.find('\n', start) + 1;
        lines.push_back(c.unit.substr(start, end - start));
        start = end;
      }
    }
    auto one_by_one = highlight(default_syntaxes(), c.token, lines, ocean, SearchWay::OneByOne);
    EXPECT_EQ(highlight(default_syntaxes(), c.token, lines, ocean, SearchWay::Sets), one_by_one) << c.token;
    EXPECT_EQ(highlight(default_syntaxes(), c.token, lines, ocean, SearchWay::Adaptive), one_by_one) << c.token;
    // Again, starting with the way the first text chose for the grammar.
    EXPECT_EQ(highlight(default_syntaxes(), c.token, lines, ocean, SearchWay::Adaptive), one_by_one) << c.token;
  }
}

// One highlighter restarted for each of many short texts (a document's code blocks) gives
// every text the pieces a new highlighter gives it, whatever the last text left open: a
// string, a comment, a heredoc cut off at its end. The texts repeat lines, so the pieces
// it remembers are checked too, against a way that searches every line.
TEST(HighlightEmbedded, RestartedHighlighterGivesEachTextFreshPieces) {
  const Theme& ocean = *find_theme("base16-ocean.dark");
  const std::pair<const char*, std::vector<std::string>> units[] = {
      {"python", {"def f(x):\n", "    return x * 2  # doubled\n", "    \"\"\"doc\n", "    more\"\"\"\n", "s = 'a\n",
                  "}\n", "\n", "x = f\"{y}\" if y else 0\n"}},
      {"c++", {"int f() {\n", "  return 0; // x\n", "/* open\n", " close */ int n;\n", "}\n", "\n",
               "auto s = R\"x(raw\n", "text)x\";\n", "#define M(a) \\\n", "  (a)\n"}},
      {"json", {"{\n", "  \"a\": [1, true],\n", "  \"b\": \"x\\ny\"\n", "}\n", "\"open\n"}},
      {"shellscript", {"cat <<EOF\n", "body $x\n", "EOF\n", "echo \"$y\"\n", "}\n"}},
  };
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (const auto& [token, lines] : units) {
    const Syntax* syntax = default_syntaxes().find_by_token(token);
    ASSERT_NE(syntax, nullptr) << token;
    HighlightState warm(*syntax, ocean);
    for (int text = 0; text < 120; ++text) {
      HighlightState fresh(*syntax, ocean, SearchWay::OneByOne);
      if (text > 0) warm.restart();
      const std::uint32_t count = 1 + next(6);
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::string& line = lines[next(static_cast<std::uint32_t>(lines.size()))];
        auto expected = fresh.highlight_line(line);
        auto got = warm.highlight_line(line);
        ASSERT_TRUE(expected && got);
        ASSERT_EQ(show(line, *got), show(line, *expected)) << token << " text " << text << " line " << i;
      }
    }
  }
}

// Highlighters on several threads share the compiled patterns, the sets lent out and the way
// chosen for the grammar, while each keeps its own answers.
TEST(HighlightEmbedded, ThreadsHighlightOneGrammarAtOnce) {
  const Theme& ocean = *find_theme("base16-ocean.dark");
  const std::string unit =
      "template <class T> static T f(const std::vector<T>& v) {\n  return v[0] * 2; // x\n}\n"
      "auto s = R\"x(raw \" text)x\"; /* a\n b */ int n = 0x1F;\n";
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) {
    for (std::size_t start = 0; start < unit.size();) {
      std::size_t end = unit.find('\n', start) + 1;
      lines.push_back(unit.substr(start, end - start));
      start = end;
    }
  }
  auto expected = highlight(default_syntaxes(), "c++", lines, ocean, SearchWay::OneByOne);
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      results[i] = highlight(default_syntaxes(), "c++", lines, ocean, i % 2 ? SearchWay::Adaptive : SearchWay::Sets);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

// Texts made from sample lines of a language, about half of them mutated (a character
// dropped, one of a few delimiters put in, two characters swapped), so that strings,
// comments and brackets open and close where no sample leaves them; and a digest of the
// pieces a highlighter gives them.
std::vector<std::string> mutated_lines(const std::vector<std::string>& samples, std::uint32_t seed, int count) {
  auto next = [&](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const std::string_view inserts = "\"'`{}()[]/*#\\<>$;: x";
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string line = samples[next(static_cast<std::uint32_t>(samples.size()))];
    line.pop_back();  // the line feed, put back after the changes
    if (next(2) == 0) {
      for (std::uint32_t k = next(4); k > 0; --k) {
        std::uint32_t op = next(3);
        if (op == 0 && !line.empty()) line.erase(next(static_cast<std::uint32_t>(line.size())), 1);
        else if (op == 1) {
          // One draw per statement: the order of a call's arguments is not fixed.
          const std::uint32_t at = next(static_cast<std::uint32_t>(line.size() + 1));
          line.insert(line.begin() + at, inserts[next(static_cast<std::uint32_t>(inserts.size()))]);
        } else if (line.size() > 1) {
          const std::uint32_t a = next(static_cast<std::uint32_t>(line.size()));
          std::swap(line[a], line[next(static_cast<std::uint32_t>(line.size()))]);
        }
      }
    }
    out.push_back(line + "\n");
  }
  return out;
}

std::uint64_t pieces_digest(HighlightState& state, const std::vector<std::string>& lines) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  for (const std::string& line : lines) {
    auto pieces = state.highlight_line(line);
    if (!pieces) {
      mix(77);
      continue;
    }
    for (const Piece& p : *pieces) {
      mix(p.begin);
      mix(p.end);
      mix((std::uint64_t{p.foreground.r} << 16) | (std::uint64_t{p.foreground.g} << 8) | p.foreground.b);
      mix(p.font_style);
    }
  }
  return h;
}

const std::vector<std::pair<const char*, std::vector<std::string>>>& digest_samples() {
  static const std::vector<std::pair<const char*, std::vector<std::string>>> samples = {
      {"c++", {"#include <vector>\n", "template <class T> static T sum_1(const std::vector<T>& values, std::size_t n = 1) {\n",
               "  for (std::size_t i = 0; i < values.size() && i < limit; ++i) total += values[i] * 2;\n",
               "  const char* label = \"sum\\n\"; // done\n", "auto s = R\"x(raw \" text)x\"; /* a */ int n = 0x1F'00u;\n",
               "#define M(a) (a + 1) \\\n", "class A : public B<int>, private C { virtual ~A() override = default; };\n",
               "operator<=>(const A&) const noexcept -> bool; co_await x; [[nodiscard]] inline auto f() {}\n",
               "/* open\n", " close */ if (x) { return; } else throw std::runtime_error(\"e\");\n", "}\n"}},
      {"python", {"def handler_1(request, *args, retries=3, **kwargs):\n", "    \"\"\"Answer request number 1.\"\"\"\n",
                  "    total = sum(x * 2 for x in range(1) if x % 3 == 0)  # a comment\n",
                  "    name = f\"item-{total!r:>4}\" if total > 10 else 'small'\n", "async def f(): await g(); lambda x: x\n",
                  "@dec\n", "class A(B, metaclass=M):\n", "    s = r'\\d+' + b'x' + '''open\n", "close''' \n"}},
      {"json", {"{\"id\": 1, \"name\": \"plot-1\", \"tags\": [\"fav\", \"+mine\"], \"public\": true, \"x\": null}\n",
                "  {\"a\": \"b\\u0041\\n\", \"n\": -1.25e3},\n", "]\n"}},
      {"markdown", {"# Title *em* **strong** `code` [link](http://example.com)\n", "> quote\n", "- [ ] item\n",
                    "```python\n", "x = 1\n", "```\n", "| a | b |\n", "<div>html</div>\n"}},
      {"shellscript", {"for f in *.txt; do echo \"$f ${f%.txt}\" <<EOF; done | grep -v x && exit 1\n", "body $x\n", "EOF\n",
                       "case $x in a) y=1;; esac\n", "if [[ -f $f ]]; then echo 'q'; fi\n"}},
      {"javascript", {"const f = async (a, b) => { return `t${a}` ?? b?.c; };\n", "class A extends B { #p = 1; static m() {} }\n",
                      "/re[gx]+/g.test(s) // c\n", "import x from 'y';\n"}},
      {"rust", {"fn main() -> Result<(), Box<dyn Error>> { let x = &mut y; }\n",
                "impl<'a> T for S<'a> { fn f(&self) -> u8 { b'x' } }\n", "let s = r#\"raw\"#; // c\n", "#[derive(Debug)]\n"}},
      {"sql", {"SELECT a, COUNT(*) FROM t WHERE b LIKE 'x%' GROUP BY a;\n", "-- c\n", "/* x */ INSERT INTO t VALUES (1, 'a');\n"}},
  };
  return samples;
}

// The pieces of mutated texts in eight languages, as digests recorded before the filter
// that skips patterns whose required texts a line lacks, and before any later speed-up:
// every way of searching must still give exactly those pieces. (C++, shell and
// JavaScript recorded again once their look-behinds the library refused were spread and
// the rules holding them came back: every way gave the new pieces alike.)
TEST(HighlightEmbedded, MutatedTextsKeepTheirRecordedPieces) {
  const Theme& ocean = *find_theme("base16-ocean.dark");
  const std::map<std::string, std::uint64_t> recorded = {
      {"c++", 0xf5654b46716020b0ull},
      {"python", 0x8defd3bfa8d90e40ull},
      {"json", 0xe8d727b279bfd1fdull},
      {"markdown", 0xd7cdb0286d42a60full},
      {"shellscript", 0xa46ce805f55f3549ull},
      {"javascript", 0xab5c7c5bb6864c40ull},
      {"rust", 0xc562d72fbc73abafull},
      {"sql", 0x1cb6a8950e90ef4eull},
  };
  for (const auto& [token, samples] : digest_samples()) {
    const Syntax* syntax = default_syntaxes().find_by_token(token);
    ASSERT_NE(syntax, nullptr) << token;
    const std::vector<std::string> lines = mutated_lines(samples, 2024, 400);
    for (SearchWay way : {SearchWay::OneByOne, SearchWay::Sets, SearchWay::Adaptive}) {
      HighlightState state(*syntax, ocean, way);
      EXPECT_EQ(pieces_digest(state, lines), recorded.at(token)) << token << " way " << int(way);
    }
  }
}

// Every embedded grammar on lines pooled from all the samples, mutated: lines come back
// with other rules open (inside a string, a comment, a heredoc, a block), so the adaptive
// way answers many of them from the lines it remembers, and must give the pieces a way
// that searches every line gives, and leave the same rules open after them.
TEST(HighlightEmbedded, RememberedLinesAgreeWithSearchedOnesInEveryGrammar) {
  const Theme& ocean = *find_theme("base16-ocean.dark");
  std::vector<std::string> pool;
  for (const auto& [token, samples] : digest_samples()) pool.insert(pool.end(), samples.begin(), samples.end());
  // First two heredocs: one rule open with two end patterns, told apart by the end alone.
  std::vector<std::string> lines = {"cat <<END\n", "EOF\n", "END\n", "cat <<EOF\n", "END\n", "EOF\n"};
  for (std::string& line : mutated_lines(pool, 7, 300)) lines.push_back(std::move(line));
  std::size_t checked = 0;
  for (const EmbeddedGrammar& g : embedded_grammars()) {
    if (!g.offered) continue;
    const std::string_view aliases = g.aliases;
    const std::string token(aliases.substr(0, aliases.find(',')));
    const Syntax* syntax = default_syntaxes().find_by_token(token);
    ASSERT_NE(syntax, nullptr) << token;
    HighlightState searched(*syntax, ocean, SearchWay::OneByOne), remembering(*syntax, ocean, SearchWay::Adaptive);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto expected = searched.highlight_line(lines[i]);
      auto got = remembering.highlight_line(lines[i]);
      ASSERT_EQ(got, expected) << token << " line " << i << ": " << lines[i];
    }
    ++checked;
  }
  EXPECT_GE(checked, 20u);
}

}  // namespace
}  // namespace kavro::platform::highlight
