#pragma once
// Running a job once from the command line (-j NAME -R): its input files go up as one
// multipart POST to the job's "data" path, and the answer is its single output, kept
// (-o) or read and dropped.
#include <cstddef>
#include <string>

#include "cli/argv.hpp"
#include "cli/execute/answer.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"

namespace kavro::cli::jobs {

platform::runtime::Task<execute::Outcome> run_job(services::resource_catalog::Kind kind, argv::RawCliArgs args, services::client::ApiClient client,
                                                  std::string resource_path);

}  // namespace kavro::cli::jobs
