#pragma once
// The jobs window: the jobs list, a job's page with its runs, and the run, job, log and
// pause dialogs over them.
#include <memory>

#include "view_contract/view_context.hpp"

namespace kavro::apps::jobs {

using view_contract::Hosting;

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context);
std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context, Hosting hosting);

}  // namespace kavro::apps::jobs
