/*
 * Turns the command line's vocabulary into a constant table with one row for each option, indexed
 * by the number of its id. A caller holding an OptionId gets its row through option() without a
 * search, and a compile-time check stops the build when a row's id and position differ. The texts
 * are views of string literals or of one static array, so nothing is allocated and the table needs
 * no set-up at start. Two helpers deal with values: strip_negative_marker takes the marker off a
 * word that was protected as a negative number, and read_seconds calls it before reading a
 * duration.
 */
#pragma once
// Every option one command-line run accepts, as constant data: names, value shapes,
// help texts and sections. The engine parses against it and the help is laid out from it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kavro::cli::argv {

// Put in front of a word that is a negative number so that it reads as a value, never as
// an option; removed again from every value of the finished record.
inline constexpr std::string_view kNegativeNumberMarker = "\x1f" "kavro-argparse-negative:";
// Pins the length at one control character plus 24 letters and signs. A hexadecimal escape takes
// in every hex digit that follows it, so a change to the text that merged with the escape would
// show here as a wrong length.
static_assert(kNegativeNumberMarker.size() == 25);

// The word without a leading negative-number marker.
constexpr std::string_view strip_negative_marker(std::string_view word) {
  // Takes off one marker at most: the marker followed by "-5" gives "-5", and a word without it
  // comes back unchanged. A word that is just the marker gives an empty view.
  if (word.starts_with(kNegativeNumberMarker)) word.remove_prefix(kNegativeNumberMarker.size());
  // The result points into the caller's characters, so it is valid no longer than the word passed
  // in.
  return word;
}

// The default API root named in the help of --api-url. It must match the root that the
// configuration falls back to when neither a file, an option nor the environment gives one.
inline constexpr std::string_view kDefaultApiRoot = "https://api.kavro.io/v1/";

// Numbered from 0 without gaps, because option() uses the number as an index into kOptions. The
// names match the fields of RawCliArgs, not the spellings a user types: json_output is typed
// --json and fullscreen is --fs. A new option needs an enumerator here, a row at the same position
// and a higher kOptionCount.
enum class OptionId : std::uint8_t {
  debug, gql, add_ssh_key, events, json_output, dump, exclude, load, dry_run, version, color,
  api_url, config_path, ca_bundle, profile, token, info, http_get, http_post, http_put,
  // The trailing underscore in delete_ avoids the C++ keyword. It stands for -D on the selected
  // resource, while the long spelling --delete belongs to http_delete.
  http_delete, init, force, token_name, refresh, create, delete_, share, tag, list, filters,
  writes, out, edit, for_user, comments, tree, terminal_content, qpr, fullscreen, plot, all,
  content_type, grid, mail, to, cc, bcc, subject, send, test, doc, job, run_job, input_dirs,
  // image_ref owns the spelling --image, and image is reached through the hidden --image-select.
  // Swapping the two would change what a typed --image means.
  output_dirs, space, repo, computer, image, image_ref, attach, connect_timeout, invite, accept,
  reject, org, group, invite_user,
};

// Equals the number of enumerators, so the last id, invite_user, is 68. A count lower than the
// number of rows does not compile. A higher one leaves zeroed rows at the end whose id reads as 0,
// and the check after option() then fails.
inline constexpr std::size_t kOptionCount = 69;

// What one use of an option takes, and what the record keeps of it.
enum class ValueKind : std::uint8_t {
  // A flag's row has 0 for both value limits and an empty hint.
  Flag,      // no value
  // Used by -C and -D, where the number of uses matters: with a share option, "-C -C" has one use
  // for adding the share and one left for creating the resource. As a plain flag the second use
  // would be lost.
  Count,     // no value; uses are counted
  Text,      // exactly one UTF-8 value; the last use wins
  // Kept apart from Text because a file name given by the operating system need not be valid
  // UTF-8.
  Path,      // exactly one operating-system path; the last use wins
  // Leaving the option out, giving it bare and giving it an empty value are three different cases:
  // "-p" is bare, while "-p=" carries an empty value. The record mostly keeps this as an
  // OptionalValue, but a bare --init is stored as the text "credentials".
  Optional,  // zero or one UTF-8 value; the last use decides
  // The kind says nothing of how many values one use takes; the row's limits do. --exclude takes
  // one per use, -w one or two, --events one or more, and -R may have none.
  List,      // values accumulate over uses
  // Read by read_seconds, which also takes a sign, "inf" and "nan": ".5" gives 0.5 and "1e999"
  // gives infinity. Code that uses the number must be ready for such values.
  Seconds,   // one decimal number
};

// The largest value a std::uint8_t holds, set aside as a mark, so a real limit can be 254 at most.
// Test for it before comparing counts, or an option such as --events would be capped at 255 words.
inline constexpr std::uint8_t kUnbounded = 255;

// The rows of kOptions fill these fields by position. A new or moved field therefore means editing
// each row, and neighbouring fields of one type can be swapped without a compile error. The views
// own nothing, so they must point at text that lasts for the whole run.
struct OptionDef {
  // Must equal the row's own position in kOptions.
  OptionId id;
  // The id as text, without the underscore of delete_. It is a different set of names from
  // long_name, and the two overlap: "delete", "image" and "invite" each name one option here and
  // another there. A lookup must not mix them.
  std::string_view id_name;
  // The meaning of -s, -r and -i here is the one that holds when normalize_words has not rewritten
  // them to a selector.
  char short_name;             // '\0' when the option has none
  // A row has a short name, a long name or both, as -c and --computer do. Check for empty before
  // adding the dashes, or a short-only option would yield a bare "--", which is the separator.
  std::string_view long_name;  // without "--"; empty when the option has none
  // Empty in all rows but config_path, where --config stands beside --config-path.
  std::string_view alias;      // a visible long alias, without "--"
  ValueKind kind;
  // With 0 here the option may stand bare; with 1 it needs a value, as --get does.
  std::uint8_t min_values;  // per use
  std::uint8_t max_values;  // per use; kUnbounded for no limit
  // Text for display, not checked against the limits, so change them together. For -w, limits 1
  // and 2 go with "<PATH> [<VALUE>]", where the square brackets mark the part that may be left
  // out.
  std::string_view value_hint;  // as help shows the values, "<PATH> [<VALUE>]"
  // Rows of one section need not be neighbours: --all belongs to the common section but stands
  // between two plot options. A layout that opened a section at each change of heading would print
  // some headings twice.
  std::string_view heading;     // empty: the default "Options" section
  std::string_view help;
  // Set for image alone, which is also the row with an empty help text. A hidden row still fills
  // its place in the table, since the ids depend on it.
  bool hidden;
};

inline constexpr std::string_view kAbout = "Kavro commandline interface.";

// Adjacent literals join into one string, and the last line has no newline, so whoever prints it
// must end the line. The text is written by hand: renaming -p, -j or -c in the table does not
// change it here.
inline constexpr std::string_view kAfterHelp =
    "SETUP:\n"
    "  kavro --add-auto-completion    Detect the shell and enable persistent completion\n"
    "  kavro completion <SHELL>       Generate Bash, Zsh, Fish, or PowerShell completion\n"
    "\n"
    "INTERACTIVE MODE:\n"
    "  kavro -P [PROFILE]             Switch the default profile, interactively when bare\n"
    "  kavro --tui                    Open the Kavro application\n"
    "  kavro --explore                Open the Kavro application in Explorer\n"
    "  kavro -p [PLOT] --tui          Open the native plot view\n"
    "  kavro -j [JOB] --tui           Open the native jobs view\n"
    "  kavro -c [COMPUTER] --tui      Open the native computers view";

inline constexpr std::size_t kMaxHelpWidth = 120;

// The --api-url help, with the default root spliced in at compile time.
namespace detail {
// A view cannot own joined text, so the characters live in this static array. The lambda runs
// during compilation and returns the array by value.
inline constexpr auto kApiUrlHelpStorage = [] {
  constexpr std::string_view head = "API URL to use (default: ";
  constexpr std::string_view tail = ")";
  // Sized to the exact total, 25 + 24 + 1 = 50 characters with the present root, with no room for
  // a closing null. The size follows by itself when the root changes.
  std::array<char, head.size() + kDefaultApiRoot.size() + tail.size()> text{};
  std::size_t n = 0;
  // The index runs on through all three loops, so each piece starts where the one before ended and
  // the last character lands in the last slot. A write past the end would be a compile error,
  // because the value is a constant.
  for (char c : head) text[n++] = c;
  for (char c : kDefaultApiRoot) text[n++] = c;
  for (char c : tail) text[n++] = c;
  return text;
}();
}  // namespace detail
// The length is passed explicitly because the array has no closing null to stop at. It must stay
// above kOptions, whose api_url row uses it.
inline constexpr std::string_view kApiUrlHelp{detail::kApiUrlHelpStorage.data(),
                                              detail::kApiUrlHelpStorage.size()};

// Section titles are named once so that the rows of a section carry identical text. A misspelt
// constant fails to compile, while a misspelt literal would quietly become another section.
inline constexpr std::string_view kRawHttp = "Raw HTTP";
inline constexpr std::string_view kSetup = "Setup";
inline constexpr std::string_view kCommon = "Common resource operations";
inline constexpr std::string_view kTerminal = "Terminal";
inline constexpr std::string_view kPlot = "Plot";
inline constexpr std::string_view kGrid = "Grid";
inline constexpr std::string_view kMail = "Mail";
inline constexpr std::string_view kDoc = "Doc";
inline constexpr std::string_view kJob = "Job";
inline constexpr std::string_view kCoding = "Coding resources";
inline constexpr std::string_view kInvite = "Invite";
inline constexpr std::string_view kGroup = "Group";

// Declaration order is display order and the order of the spelling list.
inline constexpr std::array<OptionDef, kOptionCount> kOptions{{
    {OptionId::debug, "debug", 0, "debug", "", ValueKind::Flag, 0, 0, "", "",
     "Print each request's method and URL (and a job run's request lines) as it is sent", false},
    {OptionId::gql, "gql", 0, "gql", "", ValueKind::Optional, 0, 1, "[<GQL>]", "",
     "Run a GraphQL query. Use @filename, omit the value to read stdin, or combine a bare flag "
     "with a resource selector to show GraphQL debug output",
     false},
    {OptionId::add_ssh_key, "add_ssh_key", 0, "add-ssh-key", "", ValueKind::Optional, 0, 1, "[<ID>]", "",
     "Add an SSH public key read from stdin. ID defaults to its comment or hostname", false},
    {OptionId::events, "events", 0, "events", "", ValueKind::List, 1, kUnbounded, "<FQNP>...", "",
     "Subscribe to real-time events using one or more FQNP patterns", false},
    {OptionId::json_output, "json_output", 0, "json", "", ValueKind::Flag, 0, 0, "", "",
     "Output events as JSON Lines instead of human-readable text", false},
    {OptionId::dump, "dump", 0, "dump", "", ValueKind::Path, 1, 1, "<DUMP>", "",
     "Copy the resource's API tree into a local folder, one file per remote file", false},
    {OptionId::exclude, "exclude", 0, "exclude", "", ValueKind::List, 1, 1, "<PATH>", "",
     "Omit a path below the resource root when dumping (a --load of that folder leaves it alone too); repeat for more paths", false},
    {OptionId::load, "load", 0, "load", "", ValueKind::Path, 1, 1, "<LOAD>", "",
     "Make the resource's API tree match a folder written by --dump: create, overwrite and delete remote files",
     false},
    {OptionId::dry_run, "dry_run", 0, "dry-run", "", ValueKind::Flag, 0, 0, "", "",
     "With --load, print what would change and send nothing", false},
    {OptionId::version, "version", 0, "version", "", ValueKind::Flag, 0, 0, "", "",
     "Print kavro's version and exit", false},
    {OptionId::color, "color", 0, "color", "", ValueKind::Flag, 0, 0, "", "",
     "Preserve ANSI colors when stdout is redirected to a pipe or file", false},
    {OptionId::api_url, "api_url", 0, "api-url", "", ValueKind::Text, 1, 1, "<API-URL>", "", kApiUrlHelp,
     false},
    {OptionId::config_path, "config_path", 0, "config-path", "config", ValueKind::Path, 1, 1, "<PATH>", "",
     "Configuration file to use (-c selects a computer)", false},
    {OptionId::ca_bundle, "ca_bundle", 0, "ca-bundle", "", ValueKind::Path, 1, 1, "<PATH>", "",
     "PEM bundle of certificate authorities to trust in addition to the platform trust store",
     false},
    {OptionId::profile, "profile", 0, "profile", "", ValueKind::Text, 1, 1, "<PROFILE>", "",
     "Profile to use; alone it switches the default profile, interactively when no name "
     "follows. Combine with --init to create it and --force to overwrite it",
     false},
    {OptionId::token, "token", 0, "token", "", ValueKind::Optional, 0, 1, "[<TOKEN>]", "",
     "Override the configured token. With --init token, omit the value to prompt", false},
    {OptionId::info, "info", 0, "info", "", ValueKind::Flag, 0, 0, "", "",
     "Print information about the current user", false},
    {OptionId::http_get, "http_get", 0, "get", "", ValueKind::Text, 1, 1, "<PATH>", kRawHttp,
     "GET PATH below the API root and print the response body", false},
    {OptionId::http_post, "http_post", 0, "post", "", ValueKind::List, 1, kUnbounded, "<PATH> [<DATA>...]",
     kRawHttp, "POST optional DATA to PATH. DATA may be literal, @filename, or stdin", false},
    {OptionId::http_put, "http_put", 0, "put", "", ValueKind::List, 1, kUnbounded, "<PATH> [<DATA>...]",
     kRawHttp, "PUT optional DATA to PATH. DATA may be literal, @filename, or stdin", false},
    {OptionId::http_delete, "http_delete", 0, "delete", "", ValueKind::Text, 1, 1, "<PATH>", kRawHttp,
     "DELETE PATH below the API root", false},
    {OptionId::init, "init", 0, "init", "", ValueKind::Optional, 0, 1, "[<TYPE>]", kSetup,
     "Authenticate and create configuration: credentials (default), oauth, or token", false},
    {OptionId::force, "force", 0, "force", "", ValueKind::Flag, 0, 0, "", kSetup,
     "Permit --init to overwrite an existing profile", false},
    {OptionId::token_name, "token_name", 0, "token-name", "", ValueKind::Text, 1, 1, "<NAME>", kSetup,
     "Name a credentials-flow token (lowercase letters, numbers, -, ., and _)", false},
    {OptionId::refresh, "refresh", 0, "refresh", "", ValueKind::Flag, 0, 0, "", kSetup,
     "Refresh the selected profile token using username and password", false},
    {OptionId::create, "create", 'C', "", "", ValueKind::Count, 0, 0, "", kCommon,
     "Create the selected resource. Repeat when also creating shares or tags", false},
    {OptionId::delete_, "delete", 'D', "", "", ValueKind::Count, 0, 0, "", kCommon,
     "Delete the selected resource. Repeat when also deleting shares or tags", false},
    {OptionId::share, "share", 's', "", "", ValueKind::Optional, 0, 1, "[<SHARE>]", kCommon,
     "Select/list/check a share; -C adds it and -D removes it. Also selects a space when "
     "unclaimed",
     false},
    {OptionId::tag, "tag", 't', "", "", ValueKind::Optional, 0, 1, "[<TAG>]", kCommon,
     "Select one or comma-separated tags; -C adds and -D removes them", false},
    {OptionId::list, "list", 'l', "", "", ValueKind::Flag, 0, 0, "", kCommon,
     "Print identifiers only, one per line", false},
    {OptionId::filters, "filters", 'f', "", "", ValueKind::List, 1, 1, "<FILTER>", kCommon,
     "Filter listings (column=value, column~regex, or a bare search term). Repeatable", false},
    {OptionId::writes, "writes", 'w', "", "", ValueKind::List, 1, 2, "<PATH> [<VALUE>]", kCommon,
     "Write VALUE to resource PATH. Omit VALUE to read stdin. Repeatable", false},
    {OptionId::out, "out", 'r', "", "", ValueKind::Text, 1, 1, "<PATH>", kCommon,
     "Read resource PATH to stdout. Also selects a repo when unclaimed", false},
    {OptionId::edit, "edit", 'e', "", "", ValueKind::Text, 1, 1, "<PATH>", kCommon,
     "Edit a UTF-8 resource PATH in $VISUAL or $EDITOR", false},
    {OptionId::for_user, "for_user", 'u', "", "", ValueKind::Optional, 0, 1, "[<USER>]", kCommon,
     "Scope resources to USER; omit USER to list connections", false},
    {OptionId::comments, "comments", 0, "comments", "", ValueKind::Flag, 0, 0, "", kCommon,
     "Render topics and nested comments for the selected resource or group", false},
    {OptionId::tree, "tree", 0, "tree", "", ValueKind::Optional, 0, 1, "[<PATH>]", kCommon,
     "Print the resource API tree below optional PATH; supersedes ordinary I/O", false},
    {OptionId::terminal_content, "terminal_content", 'x', "", "", ValueKind::Flag, 0, 0, "", kTerminal,
     "Read the terminal-friendly ANSI representation of a plot, grid, mail, or doc", false},
    {OptionId::qpr, "qpr", 0, "qpr", "", ValueKind::Text, 1, 1, "<QUERY>", kTerminal,
     "Comma-separated query parameters for supported visual reads", false},
    {OptionId::fullscreen, "fullscreen", 0, "fs", "", ValueKind::Flag, 0, 0, "", kTerminal,
     "Add terminal cols and rows to --qpr for a full-screen visual", false},
    {OptionId::plot, "plot", 'p', "", "", ValueKind::Optional, 0, 1, "[<PLOT>]", kPlot,
     "Select a plot, or omit PLOT to list plots", false},
    {OptionId::all, "all", 0, "all", "", ValueKind::Flag, 0, 0, "", kCommon,
     "List all accessible visual resources, jobs, spaces, or repos instead of only yours",
     false},
    {OptionId::content_type, "content_type", 0, "type", "", ValueKind::Text, 1, 1, "<TYPE>", kPlot,
     "Write config/type on a resource; for raw POST/PUT, set Content-Type", false},
    {OptionId::grid, "grid", 'g', "", "", ValueKind::Optional, 0, 1, "[<GRID>]", kGrid,
     "Select a grid, or omit GRID to list grids", false},
    {OptionId::mail, "mail", 'm', "", "", ValueKind::Optional, 0, 1, "[<MAIL>]", kMail,
     "Select a mail, or omit MAIL to list mails", false},
    {OptionId::to, "to", 0, "to", "", ValueKind::Text, 1, 1, "<RECIPIENTS>", kMail,
     "Write recipients/to; commas become newlines", false},
    {OptionId::cc, "cc", 0, "cc", "", ValueKind::Text, 1, 1, "<RECIPIENTS>", kMail,
     "Write recipients/cc; commas become newlines", false},
    {OptionId::bcc, "bcc", 0, "bcc", "", ValueKind::Text, 1, 1, "<RECIPIENTS>", kMail,
     "Write recipients/bcc; commas become newlines", false},
    {OptionId::subject, "subject", 0, "subject", "", ValueKind::Text, 1, 1, "<SUBJECT>", kMail,
     "Write config/subject", false},
    {OptionId::send, "send", 'S', "", "", ValueKind::Flag, 0, 0, "", kMail,
     "Send the selected mail to its recipients", false},
    {OptionId::test, "test", 'T', "", "", ValueKind::Flag, 0, 0, "", kMail,
     "Send a test mail to your registered address; wins over -S", false},
    {OptionId::doc, "doc", 'd', "", "", ValueKind::Optional, 0, 1, "[<DOC>]", kDoc,
     "Select a document, or omit DOC to list documents", false},
    {OptionId::job, "job", 'j', "", "", ValueKind::Optional, 0, 1, "[<JOB>]", kJob,
     "Select a job, or omit JOB to list jobs", false},
    {OptionId::run_job, "run_job", 'R', "", "", ValueKind::List, 0, kUnbounded, "[<ARG>...]", kJob,
     "Run the selected job or computer. Job arguments are currently rejected", false},
    {OptionId::input_dirs, "input_dirs", 'i', "input", "", ValueKind::List, 1, 1, "<PATH>", kJob,
     "Send an input with -R: @file sends one file, otherwise recursively upload a directory",
     false},
    {OptionId::output_dirs, "output_dirs", 'o', "output", "", ValueKind::List, 1, 1, "<PATH>", kJob,
     "Save job output: @file writes one file, otherwise extract into a directory", false},
    {OptionId::space, "space", 0, "space", "", ValueKind::Optional, 0, 1, "[<SPACE>]", kCoding,
     "Select a space, or omit SPACE to list spaces (-s also selects when unclaimed)", false},
    {OptionId::repo, "repo", 0, "repo", "", ValueKind::Optional, 0, 1, "[<REPO>]", kCoding,
     "Select a repo, or omit REPO to list repos (-r also selects when unclaimed)", false},
    {OptionId::computer, "computer", 'c', "computer", "", ValueKind::Optional, 0, 1, "[<COMPUTER>]",
     kCoding, "Select a computer, or omit COMPUTER to list computers", false},
    {OptionId::image, "image", 0, "image-select", "", ValueKind::Optional, 0, 1, "[<IMAGE>]", kCoding, "",
     true},
    {OptionId::image_ref, "image_ref", 0, "image", "", ValueKind::Optional, 0, 1, "[<REF>]", kCoding,
     "Select an image when unclaimed; otherwise read/write the selected code resource's image",
     false},
    {OptionId::attach, "attach", 'A', "", "", ValueKind::Flag, 0, 0, "", kCoding,
     "Attach an interactive PTY shell to the selected computer", false},
    {OptionId::connect_timeout, "connect_timeout", 0, "connect-timeout", "", ValueKind::Seconds, 1, 1,
     "<SECONDS>", kCoding, "Seconds to wait for computer -R/-A admission (default: 90)", false},
    {OptionId::invite, "invite", 0, "invites", "", ValueKind::Optional, 0, 1, "[<INVITE>]", kInvite,
     "Select an invitation, or omit INVITE to list pending invitations", false},
    {OptionId::accept, "accept", 0, "accept", "", ValueKind::Flag, 0, 0, "", kInvite,
     "Accept the selected invitation", false},
    {OptionId::reject, "reject", 0, "reject", "", ValueKind::Flag, 0, 0, "", kInvite,
     "Reject the selected invitation (accept wins when both are present)", false},
    {OptionId::org, "org", 'O', "", "", ValueKind::Optional, 0, 1, "[<ORG>]", kGroup,
     "Select an organisation, or omit ORG to list organisations", false},
    {OptionId::group, "group", 'G', "", "", ValueKind::Optional, 0, 1, "[<GROUP>]", kGroup,
     "Select a user/organisation group, or omit GROUP to list groups in context", false},
    {OptionId::invite_user, "invite_user", 0, "invite", "", ValueKind::Text, 1, 1, "<USER>", kGroup,
     "Invite USER to the selected user group or organisation group", false},
}};

// The value reader of --connect-timeout: a decimal number of seconds, or the reason why not.
std::expected<double, std::string> read_seconds(std::string_view value);

// Direct indexing without a bounds check, so the id must be a real enumerator: gql is 1 and gives
// the second row. A number from elsewhere must be checked against kOptionCount before it is cast
// to an OptionId. The reference is to a static constant and stays valid for the whole run.
constexpr const OptionDef& option(OptionId id) {
  return kOptions[static_cast<std::size_t>(id)];
}

// The table is indexed by id; keep the two in step.
static_assert([] {
  // Walks the rows, not the enumerators. An enumerator added at the end without a row passes this
  // check, and option() would then read past the table for it.
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    // If the rows of gql and add_ssh_key were swapped, position 1 would hold id 2 and the build
    // would stop here.
    if (static_cast<std::size_t>(kOptions[i].id) != i) return false;
  }
  return true;
}());

}  // namespace kavro::cli::argv
