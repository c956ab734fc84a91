#pragma once
// `--dump DIR`: the resource's API tree copied into a local folder, one file per remote
// file, in folders mirroring the remote ones. The folder is what `--load` reads back. A
// complete dump into an earlier one's folder removes the files the earlier dump of the same
// resource wrote that the remote side no longer has, and names those the user added.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/execute/answer.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"

namespace kavro::cli::sync {

// The --exclude values in order, each without its leading "./" (repeatedly) and its
// leading and trailing "/"; empty results dropped. A repository also excludes "commits".
std::vector<std::string> normalise_excludes(const std::vector<std::string>& values, bool repository);

// Whether the resource path a dump folder's record names is `current`: the same path, or
// the signed-in user's resource written once with the user scope ("users/U/vis/plots/x")
// and once without ("vis/plots/x"), which asks the service who is signed in. Fails with
// the text of that question's failure.
platform::runtime::Task<std::expected<bool, std::string>> same_resource(const services::client::ApiClient& client,
                                                                        std::string recorded, std::string current);

// Writes the tree's files below `dir` and reports each step on standard output: each file
// goes to a temporary file in `dir` as it arrives and takes its name once the whole tree
// is read, so memory does not grow with the tree. A tree
// that holds files of which none may be copied is a failure that names them, `dir` untouched,
// as is a folder whose record names another resource.
platform::runtime::Task<execute::Outcome> dump_tree(const services::client::ApiClient& client, std::string resource_path,
                                                    bool repository, std::filesystem::path dir,
                                                    std::vector<std::string> excludes);

}  // namespace kavro::cli::sync
