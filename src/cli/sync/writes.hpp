#pragma once
// The steps of a resource command that change values inside the resource: the fields and
// send status of a mail, an edit in the user's editor, the type and image settings, and
// the -w writes with standard input.
#include <cstddef>
#include <optional>
#include <string>

#include "cli/argv.hpp"
#include "cli/execute/answer.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"

namespace kavro::cli::sync {

// Nothing when the run goes on; otherwise the outcome that ends it.
using StepTask = platform::runtime::Task<std::optional<execute::Outcome>>;

// --to, --cc, --bcc and --subject; in the recipients every "," becomes a line feed.
StepTask write_mail_fields(services::resource_catalog::Kind kind, const argv::RawCliArgs& args, const services::client::ApiClient& client,
                           const std::string& resource_path);

// -e PATH: the text read, edited, and written back when it changed.
StepTask edit_path(services::resource_catalog::Kind kind, const argv::RawCliArgs& args, const services::client::ApiClient& client,
                   const std::string& resource_path, const std::string& path);

// --type VALUE, and --image [REF] for the kinds that run from an image; a bare --image
// shows the setting and ends the run.
StepTask write_settings(services::resource_catalog::Kind kind, const argv::RawCliArgs& args, const services::client::ApiClient& client,
                        const std::string& resource_path);

// The -w writes in order, with standard input where a write names no value, then the
// piped data into the kind's default target when no write took it.
StepTask apply_writes(services::resource_catalog::Kind kind, const argv::RawCliArgs& args, const services::client::ApiClient& client,
                      const std::string& resource_path);

// -T writes "testing" to a mail's "status", else -S writes "sending".
StepTask write_mail_status(services::resource_catalog::Kind kind, const argv::RawCliArgs& args, const services::client::ApiClient& client,
                           const std::string& resource_path);

// The target of data piped into a command of the kind: "data", "layout", "content",
// "content" for plots, grids, mails and docs; none for the others.
std::optional<std::string> default_stdin_target(services::resource_catalog::Kind kind);

}  // namespace kavro::cli::sync
