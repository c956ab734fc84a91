/*
 * Checks the text exchanged between the shell scripts and the completion command, in both
 * directions. Arguments are parsed into a request, Bash words lose their quoting, candidates are
 * laid out in the requested format, and a refresh marker can be written out and later parsed back
 * together with its words. Answers are line based, so control characters in a field become spaces
 * whatever the layout; several tests compare whole answers with sanitize_field applied to one
 * field at a time. The last test ties the scripts to the options that the parser accepts.
 */
#include "cli/completion/protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/completion/scripts.hpp"
#include "platform/crypto.hpp"

namespace completion = kavro::cli::completion;
namespace fs = std::filesystem;
using completion::Candidate;
using completion::CompleteArgs;
using completion::CompletionFormat;
using completion::CompletionShell;
using completion::RefreshInput;

namespace {

using Words = std::vector<std::string>;

TEST(CompletionProtocol, ReadsTheRequest) {
  struct Case {
    Words args;
    CompleteArgs expected;
  };
  // Options may take their value after "=" or as the next argument, but --refresh-stdin only after
  // "=", so a following json is a word. A protocol that is no small unsigned number becomes 0
  // instead of failing. The first "--" ends the options and is dropped; a second one is kept as a
  // word. A final --format without a value is itself a word. "power-shell" names a shell but no
  // format, so that row keeps Values.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"--protocol=1", "--shell=bash", "--format=values", "--"}, {{}, RefreshInput::None, CompletionShell::Bash}},
      {{"--protocol=+1", "-p", ""}, {{"-p", ""}}},
      {{"--protocol=256"}, {{}, RefreshInput::None, CompletionShell::None, CompletionFormat::Values, 0}},
      {{"--protocol", "x"}, {{}, RefreshInput::None, CompletionShell::None, CompletionFormat::Values, 0}},
      {{"--protocol=-1"}, {{}, RefreshInput::None, CompletionShell::None, CompletionFormat::Values, 0}},
      {{"--format=TSV", "--format", "Tsv"}, {{}, RefreshInput::None, CompletionShell::None, CompletionFormat::Tsv}},
      {{"--format"}, {{"--format"}}},
      {{"--", "--shell=zsh", "--"}, {{"--shell=zsh", "--"}}},
      {{"--shell", "power-shell", "--format", "power-shell"}, {{}, RefreshInput::None, CompletionShell::PowerShell}},
      {{"--refresh-stdin"}, {{}, RefreshInput::Nul}},
      {{"--refresh-stdin=json"}, {{}, RefreshInput::Json}},
      {{"--refresh-stdin=other", "w"}, {{"w"}, RefreshInput::None}},
      {{"--refresh-stdin", "json"}, {{"json"}, RefreshInput::Nul}},
  };
  for (const auto& c : cases) {
    // Names the arguments in a failure, as the compared structures do not contain them.
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(completion::parse_complete_args(c.args), c.expected);
  }
  EXPECT_EQ(completion::parse_format("jsonl"), CompletionFormat::Json);
  EXPECT_EQ(completion::parse_format("bash"), CompletionFormat::Values);
  EXPECT_EQ(completion::parse_format("pwsh"), CompletionFormat::PowerShell);
  EXPECT_EQ(completion::parse_shell("json"), CompletionShell::None);
  EXPECT_EQ(completion::parse_shell(""), CompletionShell::None);
  EXPECT_EQ(completion::parse_shell("ZSH"), CompletionShell::Zsh);
}

TEST(CompletionProtocol, UnquotesBashWords) {
  // The word may still be in the middle of being typed, so an open quote is accepted and a lone
  // final backslash is dropped. Inside double quotes a backslash disappears before "$" but stays
  // before "q", and a backslash with a newline vanishes altogether. 'it'\''s' is three pieces, it,
  // an escaped quote and s, joined to it's.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'a b", "a b"},
      {"a\\ b", "a b"},
      {"\"x\\$y\"", "x$y"},
      {"\"x\\qy\"", "x\\qy"},
      {"'it'\\''s'", "it's"},
      {"\"a\\\nb\"", "ab"},
      {"end\\", "end"},
      {"\"open", "open"},
      {"plain", "plain"},
  };
  for (const auto& [word, text] : cases) EXPECT_EQ(completion::unquote_bash_word(word), text) << word;
  // Only Bash words are unquoted here; for Zsh the quote is kept as part of the word.
  EXPECT_EQ(completion::convert_words({"'a b"}, CompletionShell::Zsh), Words{"'a b"});
  EXPECT_EQ(completion::convert_words({"'a b"}, CompletionShell::Bash), Words{"a b"});
}

TEST(CompletionProtocol, AnswerLayouts) {
  // The first candidate carries the characters that serve as separators: tab, newline, colon and
  // backslash. The second has U+0085, a control character of two bytes that becomes one space, and
  // an empty kind.
  const std::vector<Candidate> list = {Candidate::make("a:b\\c", "one\ttwo\nthree", "file"),
                                       Candidate::make("v\xC2\x85w", "d", "")};
  EXPECT_EQ(completion::format_answer(list, CompletionFormat::Values), "a:b\\c\nv w\n");
  // The columns are fixed, so an empty kind still leaves its tab at the end of the line.
  EXPECT_EQ(completion::format_answer(list, CompletionFormat::Tsv), "a:b\\c\tone two three\tfile\nv w\td\t\n");
  EXPECT_EQ(completion::format_answer(list, CompletionFormat::PowerShell),
            completion::format_answer(list, CompletionFormat::Tsv));
  // A colon separates value and description here, so colons and backslashes within the value are
  // escaped: a:b\c becomes a\:b\\c. The kind is not written.
  EXPECT_EQ(completion::format_answer(list, CompletionFormat::Zsh), "a\\:b\\\\c:one two three\nv w:d\n");
  // The kind joins the description after a middle dot, and the dot is left out when there is no
  // kind.
  EXPECT_EQ(completion::format_answer(list, CompletionFormat::Fish), "a:b\\c\tone two three \xC2\xB7 file\nv w\td\n");
  EXPECT_EQ(completion::format_answer(list, CompletionFormat::Json),
            "{\"value\":\"a:b\\\\c\",\"description\":\"one two three\",\"kind\":\"file\"}\n"
            "{\"value\":\"v w\",\"description\":\"d\",\"kind\":\"\"}\n");
  EXPECT_EQ(completion::format_answer({}, CompletionFormat::Tsv), "");
}

// The JSON layout escapes quotes and backslashes, keeps well-formed UTF-8 as it is (DEL,
// like every control character, was blanked from the field before), and puts one U+FFFD in place of each broken sequence (its longest prefix that could
// still have begun a character), so a shell's JSON reader never sees invalid text.
TEST(CompletionProtocol, JsonValuesOfAwkwardBytes) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string value;
    std::string json;
  } cases[] = {
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\x7F", "\" \""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"\xFF", "\"" + fffd + "\""},
      {"a\xE2\x82", "\"a" + fffd + "\""},
      {"\xE2\x82\xAC\xE2", "\"\xE2\x82\xAC" + fffd + "\""},
      {"\xE0\x80\x80z", "\"" + fffd + fffd + fffd + "z\""},
      {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},
      {"\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},
      {"x\xC0\xAFy", "\"x" + fffd + fffd + "y\""},
      {"\xC3", "\"" + fffd + "\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(completion::format_answer({Candidate::make(c.value, "", "")}, CompletionFormat::Json),
              "{\"value\":" + c.json + ",\"description\":\"\",\"kind\":\"\"}\n")
        << c.value;
  }
}

// Fields are checked eight bytes at a time: a control byte anywhere in a long field, and
// a C1 control split between the inserted prefix and the value, are still replaced.
TEST(CompletionProtocol, SanitizingLongFieldsAndPrefixedValues) {
  for (std::string_view bad : {"\x01", "\x1F", "\x7F", "\xC2\x9F"}) {
    // Moves the bad bytes through all 21 places around twenty letters, so they fall inside each
    // eight-byte step, across its edges and into the remainder.
    for (std::size_t at = 0; at <= 20; ++at) {
      std::string text(20, 'a');
      text.insert(at, bad);
      std::string expected(20, 'a');
      // One space whatever the length: C2 9F is two bytes but one character.
      expected.insert(at, " ");
      EXPECT_EQ(completion::sanitize_field(text), expected) << at;
    }
  }
  // Bytes that only look near a control byte pass untouched.
  const std::string clean = "\x20\x7E\x80\xC3\xA9\xC2\xA0\xC2\xB7 tail of sixteen";
  EXPECT_EQ(completion::sanitize_field(clean), clean);
  const std::vector<completion::CandidateView> views = {{"\x85x", "d", "k"}, {"y", "", ""}};
  // The prefix ends in C2. Joined with 85 it forms a control character and turns into a space,
  // while before y it stays. The check therefore has to cover the joined text, not the prefix and
  // the value separately.
  EXPECT_EQ(completion::format_viewed_answer(views, CompletionFormat::Values, "--tag=\xC2"), "--tag= x\n--tag=\xC2y\n");
}

// Plain values take a path of their own; the answer is the field-by-field one whatever
// the list holds: empty values, a control byte first, in the middle or last, long values.
TEST(CompletionProtocol, ValuesListsAnswerAsFieldByField) {
  const std::string long_value(40, 'v');
  const std::vector<std::vector<std::string>> lists = {
      {},
      {""},
      {"a", "", "b"},
      {"user1", "user2", long_value},
      {"\x01x", "y"},
      {"y", "tab\there", long_value},
      {"y", long_value, "\xC2\x85"},
  };
  for (const auto& values : lists) {
    std::vector<Candidate> list;
    std::string expected;
    for (const auto& v : values) {
      list.push_back(Candidate::make(v, "d", "k"));
      // The expected text comes from sanitize_field itself, so the test demands agreement between
      // the two routes and not a particular replacement.
      expected += completion::sanitize_field(v) + "\n";
    }
    EXPECT_EQ(completion::format_answer(list, CompletionFormat::Values), expected) << values.size();
  }
}

// Short values are tested in two words that overlap: a byte that needs sanitizing is
// found at every place of every length, and the bytes next to the control ranges pass.
TEST(CompletionProtocol, ShortValuesAnswerAsFieldByFieldWhereverTheBadByteIs) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length, without which "\x00" would be an empty string. The list mixes
  // bytes that must be replaced with neighbours that must pass, such as 20, 7E and C2 A0.
  for (std::string_view bad : {"\x00"sv, "\x01"sv, "\x1F"sv, "\x7F"sv, "\xC2\x85"sv, "\xC2\x9F"sv, "\xC2\xA0"sv, "\x20"sv, "\x7E"sv,
                               "\x80"sv, "\xFF"sv, "\xC3\xA9"sv}) {
    for (std::size_t size = 0; size <= 18; ++size) {
      for (std::size_t at = 0; at <= size; ++at) {
        std::string value(size, 'v');
        value.insert(at, bad);
        // The tested value stands between two harmless ones, so damage to a neighbouring line
        // would show too.
        const std::vector<Candidate> list = {Candidate::make("user12", "", ""), Candidate::make(value, "", ""),
                                             Candidate::make(std::string(size, 'w'), "", "")};
        std::string expected;
        for (const auto& c : list) expected += completion::sanitize_field(c.value) + "\n";
        // The byte is printed through unsigned char, since a plain char may be signed and would
        // show FF as -1.
        EXPECT_EQ(completion::format_answer(list, CompletionFormat::Values), expected)
            << "size " << size << " at " << at << " byte " << static_cast<int>(static_cast<unsigned char>(bad[0]));
      }
    }
  }
}

TEST(CompletionProtocol, RefreshInputs) {
  using namespace std::string_literals;
  // Each word ends with NUL, so two in a row enclose an empty word, and a lone NUL is one empty
  // word. Input that is empty or lacks the last NUL is refused as possibly cut short.
  EXPECT_EQ(completion::parse_refresh_input_nul("a\0\0b\0"s), (Words{"a", "", "b"}));
  EXPECT_EQ(completion::parse_refresh_input_nul("\0"s), (Words{""}));
  EXPECT_EQ(completion::parse_refresh_input_nul("a\0b"s).error(), "completion refresh input is not NUL-terminated");
  EXPECT_EQ(completion::parse_refresh_input_nul("").error(), "completion refresh input is not NUL-terminated");
  EXPECT_FALSE(completion::parse_refresh_input_nul("\xFF\0"s).has_value());
  EXPECT_EQ(completion::parse_refresh_input_json("[\"m\",\"w\"]\n"), (Words{"m", "w"}));
  // JSON can express a list with no words, which the NUL form cannot. Whitespace after the array
  // is accepted, other text is not, and each element must be a string.
  EXPECT_EQ(completion::parse_refresh_input_json("[]"), Words{});
  EXPECT_FALSE(completion::parse_refresh_input_json("[\"m\"] x").has_value());
  EXPECT_FALSE(completion::parse_refresh_input_json("[1]").has_value());
  EXPECT_FALSE(completion::parse_refresh_input_json("{}").has_value());
}

TEST(CompletionProtocol, RefreshMarkers) {
  const fs::path base = "/home/u/.cache";
  const fs::path dir = base / "kavro" / "completion-v1";
  // Upper case in the second half is deliberate: the accepted record name consists of two groups
  // of 32 hexadecimal digits in either case.
  const std::string a(32, 'a'), b(32, 'B');
  // Drops the line end, because parse_refresh_marker expects the bare field.
  auto marker = [](const fs::path& path) {
    std::string line = completion::refresh_marker_line(path);
    line.pop_back();
    return line;
  };
  const fs::path good = dir / (a + "-" + b + ".json");
  EXPECT_TRUE(marker(good).starts_with("\x1eKAVRO_REFRESH_V1:"));
  EXPECT_EQ(marker(good).find('='), std::string::npos);
  // The first field is the marker and the rest are the words, with empty ones preserved.
  auto handoff = completion::parse_refresh_marker({marker(good), "-p", ""}, base);
  ASSERT_TRUE(handoff.has_value()) << handoff.error();
  EXPECT_EQ(handoff->record, good);
  EXPECT_EQ(handoff->words, (Words{"-p", ""}));

  const std::string outside = "completion refresh cache path is outside the private cache";
  struct Bad {
    std::vector<std::string> fields;
    std::string error;
  };
  // Each path row breaks one rule: another directory, three groups instead of two, an extension in
  // capitals, a group of 31 characters, or a ".." that leaves the completion directory. A marker
  // that decodes properly is thus still refused unless its path has exactly the expected place and
  // form.
  const std::vector<Bad> cases = {
      {{}, "missing completion refresh marker"},
      {{""}, "invalid refresh marker"},
      {{"\x1eKAVRO_REFRESH_V1:"}, "invalid refresh marker"},
      {{"\xFF"}, "completion refresh marker is not UTF-8"},
      {{marker("/tmp/" + a + "-" + a + ".json")}, outside},
      {{marker(dir / (a + "-" + a + "-" + a + ".json"))}, outside},
      {{marker(dir / (a + "-" + a + ".JSON"))}, outside},
      {{marker(dir / (a + "-" + a.substr(1) + ".json"))}, outside},
      {{marker(dir / ".." / (a + "-" + a + ".json"))}, outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.fields));
    auto got = completion::parse_refresh_marker(c.fields, base);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
  // Kept out of the table because only the refusal is fixed here, not its wording.
  EXPECT_FALSE(completion::parse_refresh_marker({"\x1eKAVRO_REFRESH_V1:!!"}, base).has_value());
}

TEST(CompletionScripts, EachShellCallsTheProtocol) {
  struct Script {
    CompletionShell shell;
    std::vector<std::string> needles;
  };
  // The option strings must remain readable by parse_complete_args. The closing "--" is part of
  // them, as it keeps typed words such as --shell from being taken for options. PowerShell returns
  // its refresh words as JSON, the other three separated by NUL.
  const std::vector<Script> cases = {
      {CompletionShell::Bash, {"--shell=bash --format=values --", "--refresh-stdin=nul", "complete ", "KAVRO_REFRESH_V1:"}},
      {CompletionShell::Zsh, {"#compdef kavro", "--shell=zsh --format=tsv --", "--refresh-stdin=nul", "compdef _kavro"}},
      {CompletionShell::Fish, {"--shell=fish --format=fish --", "--refresh-stdin=nul", "complete -c kavro"}},
      {CompletionShell::PowerShell,
       {"Register-ArgumentCompleter -Native -CommandName 'kavro'", "--shell=powershell --format=powershell --",
        "--refresh-stdin=json", "ConvertTo-Json -Compress", "ProviderContainer", "ProviderItem", "ParameterValue"}},
  };
  for (const auto& c : cases) {
    const std::string_view script = completion::completion_script(c.shell);
    EXPECT_TRUE(script.ends_with("\n"));
    for (const auto& needle : c.needles) EXPECT_NE(script.find(needle), std::string_view::npos) << needle;
    EXPECT_NE(script.find("--protocol=1"), std::string_view::npos);
  }
  EXPECT_TRUE(completion::completion_script(CompletionShell::None).empty());
}

}  // namespace
