/*
 * Fills the shared type-to-confirm dialog with one repository's owner, id and wording for its
 * permanent deletion.
 */
#include "apps/repos/delete_dialog.hpp"

#include <fmt/format.h>

namespace kavro::apps::repos {

TypeToConfirm open_delete_dialog(std::string owner, std::string id) {
  // Built first, because owner and id are moved into the dialog below and could not be read
  // afterwards.
  std::string target = fmt::format("@{}/{}", owner, id);
  return TypeToConfirm{.owner = std::move(owner),
                       .id = std::move(id),
                       .target = std::move(target),
                       .words = {.title = " DELETE REPOSITORY ",
                                 .warning = "This permanently deletes {} and its Git history.",
                                 .instruction = "The derived image and its build linkage will also disappear. Type "
                                                "the repository ID below to continue."}};
}

}  // namespace kavro::apps::repos
