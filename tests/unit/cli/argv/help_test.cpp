/*
 * Checks the help text at several widths, then the error report, the exit codes and the choice of
 * width. Most tests ask for unstyled text, so that line lengths and columns can be measured
 * directly on the string; one turns the styles on and looks for exact escape sequences. The
 * catalogue drives the completeness check, which means a new option is covered as soon as it is in
 * kOptions.
 */
#include "cli/argv/help.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "cli/argv/catalogue.hpp"
#include "support/scoped_env.hpp"

namespace kavro::cli::argv {
namespace {

// A line feed at the end of the text does not produce an extra empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Help, DocumentsTheWholeCatalogueInItsSections) {
  const std::string help = render_help(100, false);
  EXPECT_TRUE(help.starts_with("Kavro commandline interface.\n\nUsage: kavro [OPTIONS]\n\nOptions:\n"));
  for (const OptionDef& def : kOptions) {
    // The space after a long name keeps --invite from being found inside --invites. The second
    // search below covers a name that ends its line.
    const std::string name = def.long_name.empty() ? fmt::format("-{}", def.short_name) : fmt::format("--{} ", def.long_name);
    const bool listed = help.find(fmt::format(" {}", name)) != std::string::npos ||
                        help.find(fmt::format(" --{}\n", def.long_name)) != std::string::npos;
    // This works both ways: a visible option must be listed and a hidden one must be absent.
    EXPECT_EQ(listed, !def.hidden) << def.id_name;
  }
  EXPECT_EQ(help.find("--image-select"), std::string::npos);
  // The backup round trip and the request trace are found from the help.
  for (std::string_view shown : {"--debug ", "--dump <DUMP>", "--exclude <PATH>", "--load <LOAD>", "--dry-run "}) {
    EXPECT_NE(help.find(shown), std::string::npos) << shown;
  }
  EXPECT_EQ(help.find("Python"), std::string::npos);
  EXPECT_NE(help.find("  -h, --help "), std::string::npos);
  EXPECT_NE(help.find("[aliases: --config]"), std::string::npos);
  // The default belongs to the description, in round brackets; a second one in square brackets
  // would repeat it.
  EXPECT_NE(help.find("(default: 90)"), std::string::npos);
  EXPECT_EQ(help.find("[default: 90]"), std::string::npos);

  // Sections in the order of their first option, the help flag closing the default one.
  std::vector<std::string> headings;
  // A heading starts in the first column and ends with a colon, which leaves out "Usage: kavro
  // [OPTIONS]" because text follows its colon.
  for (const std::string& line : lines_of(help)) {
    if (!line.empty() && line[0] != ' ' && line.back() == ':') headings.push_back(line);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"Options:", "Raw HTTP:", "Setup:", "Common resource operations:",
                                                "Terminal:", "Plot:", "Grid:", "Mail:", "Doc:", "Job:",
                                                "Coding resources:", "Invite:", "Group:", "SETUP:",
                                                "INTERACTIVE MODE:"}));
  // find() gives the first position, so comparing positions checks the order. The six spaces
  // before --info fill the place of a missing short letter.
  EXPECT_LT(help.find("      --info"), help.find("  -h, --help"));
  EXPECT_LT(help.find("  -h, --help"), help.find("Raw HTTP:"));
  // --all sits among the common operations, after --tree; --type under Plot.
  EXPECT_LT(help.find("--tree"), help.find("--all"));
  EXPECT_LT(help.find("--all"), help.find("Terminal:"));
  EXPECT_LT(help.find("Plot:"), help.find("--type"));
  EXPECT_TRUE(help.ends_with(std::string(kAfterHelp) + "\n"));
  EXPECT_NE(help.find("\n\n" + std::string(kAfterHelp)), std::string::npos);
}

TEST(Help, DescriptionsAlignAndWrapToTheWidth) {
  for (std::size_t width : {120u, 100u, 90u}) {
    const std::string help = render_help(width, false);
    const auto lines = lines_of(help);
    std::size_t column = 0;
    for (const std::string& line : lines) {
      if (line.starts_with("  kavro ")) continue;  // the after-help keeps its own layout
      EXPECT_LE(line.size(), width) << line;
      // The --get line sets the column that the other descriptions are compared with in the second
      // loop.
      if (line.starts_with("      --get ")) column = line.find("GET PATH");
    }
    // Zero means that no --get line was found, and the comparisons below would then say nothing.
    ASSERT_NE(column, 0u);
    for (const std::string& line : lines) {
      if (line.starts_with("  -C ")) EXPECT_EQ(line.find("Create"), column);
      if (line.starts_with("  -c, --computer")) EXPECT_EQ(line.find("Select"), column);
    }
  }
}

// At 60 columns the option stands alone on its line, and its description starts on the next one,
// indented by ten spaces.
TEST(Help, NarrowTerminalsPutDescriptionsBelowTheirOption) {
  const auto lines = lines_of(render_help(60, false));
  const auto get = std::find(lines.begin(), lines.end(), "      --get <PATH>");
  // This has to hold before the next line is reached through get + 1.
  ASSERT_NE(get, lines.end());
  EXPECT_TRUE((get + 1)->starts_with("          GET PATH below the API root"));
  for (const std::string& line : lines) {
    if (!line.starts_with("  kavro ")) EXPECT_LE(line.size(), 60u) << line;
  }
}

TEST(Help, StylesOnlyWhenAsked) {
  EXPECT_EQ(render_help(100, false).find('\x1b'), std::string::npos);
  const std::string styled = render_help(100, true);
  // Headings are bold with a 24-bit colour, and each styled piece closes with a reset.
  EXPECT_NE(styled.find("\x1b[1m\x1b[38;2;100;130;170mOptions:\x1b[0m"), std::string::npos);
  EXPECT_NE(styled.find("\x1b[1m\x1b[38;2;77;167;235mUsage:\x1b[0m"), std::string::npos);
  // The option name and its value placeholder are coloured separately, with a plain space between
  // them.
  EXPECT_NE(styled.find("\x1b[38;2;69;201;216m--get\x1b[0m \x1b[38;2;105;119;137m<PATH>\x1b[0m"),
            std::string::npos);
}

TEST(ErrorReport, MessageUsageAndHint) {
  ArgError error = arg_error(ArgErrorKind::UnknownArgument, "unexpected argument '--forse' found");
  EXPECT_EQ(render_error(error, false),
            "error: unexpected argument '--forse' found\n\nUsage: kavro [OPTIONS]\n\nFor more information, try "
            "'--help'.\n");
  // A tip adds an indented paragraph between the message and the usage line; without one, no empty
  // gap is left there.
  error.tip = "a similar argument exists: '--force'";
  EXPECT_EQ(render_error(error, false),
            "error: unexpected argument '--forse' found\n\n  tip: a similar argument exists: '--force'\n\n"
            "Usage: kavro [OPTIONS]\n\nFor more information, try '--help'.\n");
  EXPECT_TRUE(render_error(error, true).starts_with("\x1b[1m\x1b[38;2;235;92;105merror:\x1b[0m "));
}

TEST(ExitCodes, HelpIsZeroErrorsAreTwo) {
  // A request for help travels as an ArgError as well, so its kind has to be told apart to exit
  // with 0.
  EXPECT_EQ(exit_code(help_display()), 0);
  EXPECT_EQ(exit_code(arg_error(ArgErrorKind::ArgumentConflict, "x")), 2);
}

TEST(HelpWidth, ColumnsWinsAndIsCapped) {
  kavro::testing::ScopedEnv env;
  env.set("COLUMNS", "80");
  EXPECT_EQ(help_width(), 80u);
  env.set("COLUMNS", "500");
  EXPECT_EQ(help_width(), kMaxHelpWidth);
  // A value that is not a number is passed over, and the test asks only for a usable width.
  env.set("COLUMNS", "wide");
  EXPECT_GT(help_width(), 0u);
}

}  // namespace
}  // namespace kavro::cli::argv
