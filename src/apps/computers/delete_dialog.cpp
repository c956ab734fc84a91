/*
 * Fills in the type-to-confirm prompt for deleting one computer, keeping its owner and ID.
 */
#include "apps/computers/delete_dialog.hpp"

namespace kavro::apps::computers::delete_dialog {

TypeToConfirm open(std::string owner, std::string id) {
  // Built before id is moved from below; an ID of vm1 gives vm1 in backquotes.
  std::string target = "`" + id + "`";
  return TypeToConfirm{.owner = std::move(owner),
                       .id = std::move(id),
                       .target = std::move(target),
                       .words = {.title = " DELETE COMPUTER ",
                                 .warning = "This will shut down and delete the computer {}",
                                 .instruction = "To delete {} type the name of the machine below:"}};
}

}  // namespace kavro::apps::computers::delete_dialog
