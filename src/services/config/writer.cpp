/*
 * Replaces a configuration file through a temporary file and a rename, so a reader sees the old or
 * the new text. write_config_file first resolves symbolic links to the real target, then creates,
 * checks and protects the temporary file before any content goes in. The content comes from
 * editing the old lines, or from render_config_text when that is not possible. Syncs on both sides
 * of the rename order the data before the name that points to it.
 */
#include "services/config/writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/private_files.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"
#include "services/config/edit_lines.hpp"

namespace kavro::services::config {

namespace fs = std::filesystem;
namespace pf = common::private_files;

namespace {

constexpr int kMaxLinks = 40;

std::string errno_text(int err) { return std::generic_category().message(err); }

// Follows symbolic links from `path` to the file that is to be replaced.
std::expected<fs::path, std::string> resolve_target(const fs::path& path) {
  fs::path current = path;
  for (int resolved = 0;;) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      // A path that does not exist yet, or a link whose target is missing, ends the walk with the
      // name at which the new file is to be created.
      if (errno == ENOENT) return current;
      return std::unexpected(fmt::format("could not inspect config path {}: {}", path.string(), errno_text(errno)));
    }
    if (!S_ISLNK(st.st_mode)) return current;

    // One byte more than the reported length lets a complete read be told from a cut one: readlink
    // truncates silently, so only n below the buffer size proves that the whole target arrived. A
    // reported size of 0 starts with room for 255 bytes.
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = 0;
    for (;;) {
      n = ::readlink(current.c_str(), buf.data(), buf.size());
      if (n < 0) {
        return std::unexpected(fmt::format("could not resolve config link {}: {}", path.string(), errno_text(errno)));
      }
      if (static_cast<std::size_t>(n) < buf.size()) break;
      buf.resize(buf.size() * 2);
    }
    fs::path link_target(std::string(buf.data(), static_cast<std::size_t>(n)));
    // A relative link counts from the directory that holds the link, not from the working
    // directory: "conf/a" pointing to "b" leads to "conf/b".
    if (link_target.is_relative()) {
      fs::path dir = current.parent_path();
      current = (dir.empty() ? fs::path(".") : dir) / link_target;
    } else {
      current = link_target;
    }
    if (++resolved >= kMaxLinks) {
      return std::unexpected(fmt::format("could not resolve config path {}: too many symbolic links", path.string()));
    }
  }
}

// A rename is only durable once the directory entry reaches the disk. Best effort:
// some file systems refuse to sync a directory, and the file itself is complete.
void sync_directory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The file's own lines edited where they can be, so the user's comments and
// layout survive a rewrite; the whole text rendered anew otherwise.
std::string config_text_for(const fs::path& target, const ConfigFile& file) {
  auto old = platform::os::read_file(target);
  if (old && platform::text::is_valid_utf8(*old)) {
    if (auto edited = edit_config_lines(*old, file)) return std::move(*edited);
  }
  return render_config_text(file);
}

}  // namespace

std::string render_config_text(const ConfigFile& file) {
  std::string out;
  for (const ConfigSection& section : file.sections) {
    if (!section.name) continue;
    out += '[';
    out += *section.name;
    out += "]\n";
    for (const ConfigOption& option : section.options) {
      out += option.key;
      out += " = ";
      for (char c : option.value) {
        out += c;
        // The tab marks the next line as a continuation of the value; without it the rest would
        // read as a new line of the file. The value "a\nb" under key k gives "k = a\n\tb\n".
        if (c == '\n') out += '\t';
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

std::expected<void, std::string> write_config_file(const ConfigFile& file, const fs::path& path) {
  auto target = resolve_target(path);
  if (!target) return std::unexpected(target.error());
  fs::path dir = target->parent_path();
  if (dir.empty()) dir = ".";
  const std::string shown = path.string();

  // The temporary file must sit in the target's own directory, because a rename cannot cross file
  // systems.
  auto temp = pf::create_temp_file(dir, ".kavro-config-", "", 6);
  if (!temp) return std::unexpected(fmt::format("could not update {}: {}", shown, temp.error().message));

  struct stat st {};
  if (::lstat(temp->path().c_str(), &st) != 0) {
    return std::unexpected(fmt::format("could not secure {}: {}", shown, errno_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(fmt::format("could not secure {}: {}", shown, pf::kNotRegularFile));
  }
  if (auto p = pf::protect_path(temp->path(), false); !p) {
    return std::unexpected(fmt::format("could not secure {}: {}", shown, p.error().message));
  }

  // The old file is read here for its comments and layout, so this has to come before persist
  // replaces it.
  if (auto w = temp->write_all(config_text_for(*target, file)); !w) {
    return std::unexpected(fmt::format("could not update {}: {}", shown, w.error().message));
  }
  if (auto s = temp->sync(); !s) return std::unexpected(fmt::format("could not sync {}: {}", shown, s.error().message));
  if (auto r = temp->persist(*target); !r) {
    return std::unexpected(fmt::format("could not replace {}: {}", shown, r.error().message));
  }
  // From here on the new file is already in place, so an error tells of a failed sync and not of
  // an unchanged configuration.
  if (auto s = temp->sync(); !s) return std::unexpected(fmt::format("could not sync {}: {}", shown, s.error().message));
  sync_directory(dir);
  return {};
}

}  // namespace kavro::services::config
