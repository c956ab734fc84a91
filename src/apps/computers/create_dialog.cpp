/*
 * Holds the state and rules of the form that creates or edits a computer, without drawing or
 * sending anything. An opening function fills a ComputerCreateDialog with starting values, and
 * install_options or install_config completes it when the loads answer. Edits then change the
 * dialog in place. build_desired_config turns the form into a config or the first reason it
 * cannot, and the submit, reboot and unsaved-change tests all rest on it. Attached spaces and
 * their mount IDs are kept in two maps under the same space key, which the functions here keep in
 * step.
 */
#include "apps/computers/create_dialog.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "common/ui/line_edit.hpp"
#include "common/ui/tags.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::computers::create_dialog {

namespace tui = platform::tui;
namespace text = platform::text;
using platform::text::trim;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// All ASCII digits, at least one, as an unsigned 64-bit number.
std::optional<std::uint64_t> parse_digits(std::string_view digits) {
  // The digit test comes first and also refuses signs, spaces and empty text. from_chars then
  // reports what does not fit: 18446744073709551616, one above the largest value, gives nothing.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A plain decimal number, as a person writes one: no hexadecimal, no "inf" or "nan".
std::optional<double> parse_cpu(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // The whole text has to be used up, so "2x" is refused though it starts with a number.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string trimmed(const TextField& field) { return std::string(trim(field.text)); }

bool is_off(std::string_view text) { return trim(text) == "off"; }

// Keeps the selection on an existing row after the list has shrunk, or at 0 when the list is
// empty.
void clamp_attached_selection(ComputerCreateDialog& d) {
  const std::size_t n = d.attached.size();
  d.attached_selection = n == 0 ? 0 : std::min(d.attached_selection, n - 1);
}

// The pointer leads into d.space_options and is valid only until that list is replaced.
const SpaceOption* option_for_key(const ComputerCreateDialog& d, std::string_view key) {
  for (const SpaceOption& option : d.space_options) {
    if (space_key(option) == key) return &option;
  }
  return nullptr;
}

// Turns the attached spaces into mounts. A mount ID already known is kept, so an edit does not
// rename it; a space without one gets a generated ID that avoids those already used in this pass.
std::expected<std::vector<SpaceMount>, std::string> build_mounts(const ComputerCreateDialog& d) {
  // The form cannot express these mounts, so they are passed on exactly as they were loaded.
  if (d.preserve_mounts) {
    if (!d.current_config) return std::unexpected(std::string(kStillLoading));
    return d.current_config->mounts;
  }
  std::set<std::string> taken;
  std::vector<SpaceMount> mounts;
  for (const auto& [key, read_write] : d.attached) {
    const SpaceOption* option = option_for_key(d, key);
    // A key that no longer matches an offered space is left out of the result.
    if (!option) continue;
    std::string alias;
    if (auto known = d.aliases.find(key); known != d.aliases.end()) {
      // insert reports whether the ID was new. Two mounts under one ID are refused here, before
      // anything is sent.
      if (!taken.insert(known->second).second) {
        return std::unexpected(fmt::format("Duplicate mount ID `{}`", known->second));
      }
      alias = known->second;
    } else {
      alias = generate_mount_alias(option->id, taken);
    }
    mounts.push_back(SpaceMount{option->owner, option->id, std::move(alias), read_write});
  }
  return mounts;
}

}  // namespace

// ---- Opening and answers ----

ComputerCreateDialog open_create(std::string owner) {
  // Starts with defaults that pass the size, CPU and idle rules, so an ID and an image are what
  // remains to be given. The option lists are marked as loading until install_options or fail_load
  // is called.
  ComputerCreateDialog d;
  d.owner = std::move(owner);
  d.cpu = TextField::with("2");
  d.memory = TextField::with("2Gi");
  d.disk = TextField::with("10Gi");
  d.idle = TextField::with("off");
  d.ttl = TextField::with("off");
  d.tag_choices = common::ui::system_tags();
  d.network_egress = true;
  d.options_loading = true;
  d.focus = CreateDialogFocus::Id;
  return d;
}

// A value that is not finite becomes empty text, which the CPU rule then refuses; 0.5 becomes
// "0.5".
std::string plain_cpu(double cpu) {
  if (!std::isfinite(cpu)) return {};
  return fmt::format("{}", cpu);
}

// Shows what the catalogue row knows while the full config is loading. Idle, TTL and network are
// placeholders until install_config replaces them, and config_loading blocks submit and reboot
// until then.
ComputerCreateDialog open_edit(const domain::computers::ComputerRow& row) {
  ComputerCreateDialog d;
  d.owner = row.owner;
  d.id = TextField::with(row.id);
  d.image = TextField::with(row.image_ref);
  d.cpu = TextField::with(row.cpu ? plain_cpu(*row.cpu) : std::string());
  d.memory = TextField::with(row.memory);
  d.disk = TextField::with(row.disk);
  d.idle = TextField::with("off");
  d.ttl = TextField::with("off");
  d.tag_choices = common::ui::system_tags();
  d.network_egress = false;
  d.edit_mode = true;
  d.options_loading = true;
  d.config_loading = true;
  d.focus = CreateDialogFocus::Cpu;
  return d;
}

// Takes in fresh option lists without losing the user's choices, apart from attached spaces that
// are no longer offered.
void install_options(ComputerCreateDialog& d, domain::computers::CreateOptions options, const std::vector<std::string>& tags) {
  d.image_options = std::move(options.images);
  d.space_options = std::move(options.spaces);
  d.tag_choices = common::ui::tag_choices_from_tree(tags, d.tags);
  d.options_loading = false;
  d.options_error.reset();
  d.image_selection = 0;
  d.space_selection = 0;
  std::set<std::string> offered;
  for (const SpaceOption& option : d.space_options) offered.insert(space_key(option));
  std::erase_if(d.attached, [&](const auto& entry) { return !offered.contains(entry.first); });
  // Runs after the spaces have been pruned, because it keeps only the mount IDs of spaces still
  // attached. IDs remembered for detached spaces are dropped here too.
  std::erase_if(d.aliases, [&](const auto& entry) { return !d.attached.contains(entry.first); });
  clamp_attached_selection(d);
  // An empty attached list has no row to stand on, so the focus moves to the space search.
  if (d.focus == CreateDialogFocus::Attached && d.attached.empty()) d.focus = CreateDialogFocus::Spaces;
}

// Replaces the form's contents with the loaded config and keeps that config as the base for
// comparison. Mounts and tags are put in a fixed order first: build_desired_config reads the tags
// from a sorted set without duplicates, so a base in another order would make an untouched form
// count as changed.
void install_config(ComputerCreateDialog& d, DesiredConfig config, domain::computers::CreateOptions options,
                    const std::vector<std::string>& tags) {
  std::stable_sort(config.mounts.begin(), config.mounts.end(), [](const SpaceMount& a, const SpaceMount& b) {
    if (a.owner != b.owner) return a.owner < b.owner;
    if (a.space != b.space) return a.space < b.space;
    return a.mount_id < b.mount_id;
  });
  std::sort(config.tags.begin(), config.tags.end());
  config.tags.erase(std::unique(config.tags.begin(), config.tags.end()), config.tags.end());

  std::set<std::string> mounted;
  d.preserve_mounts = false;
  for (const SpaceMount& mount : config.mounts) {
    // The form holds one entry per space. If ann/data is mounted twice, as `a` and `b`, one of
    // them would be lost, so the flag makes build_mounts keep the loaded list.
    if (!mounted.insert(domain::computers::computer_key(mount.owner, mount.space)).second) d.preserve_mounts = true;
  }
  std::set<std::string> offered;
  for (const SpaceOption& option : options.spaces) offered.insert(space_key(option));
  for (const SpaceMount& mount : config.mounts) {
    std::string key = domain::computers::computer_key(mount.owner, mount.space);
    // A mounted space missing from the options is added to them. Otherwise build_mounts would skip
    // it, and saving would drop a mount the user never touched.
    if (offered.insert(key).second) {
      options.spaces.push_back(SpaceOption{mount.owner, mount.space, mount.space, "Currently mounted"});
    }
  }
  d.tags = std::set<std::string>(config.tags.begin(), config.tags.end());
  d.tag_choices = common::ui::tag_choices_from_tree(tags, d.tags);

  d.edit_mode = true;
  d.owner = config.owner;
  d.id = TextField::with(config.name);
  d.image = TextField::with(config.image);
  d.cpu = TextField::with(config.cpu);
  d.memory = TextField::with(config.memory);
  d.disk = TextField::with(config.disk);
  d.idle = TextField::with(config.idle);
  // A missing TTL is shown as "off", and build_desired_config turns "off" back into a missing one.
  d.ttl = TextField::with(config.ttl.value_or("off"));
  d.saved_idle.reset();
  d.ephemeral = config.kind == domain::computers::ComputerType::Ephemeral;
  const std::string network = text::to_ascii_lower(trim(config.network));
  // Only these three words, in any case and with spaces around them, mean no network. Any other
  // text, even an empty one, turns egress on.
  d.network_egress = !(network == "no" || network == "false" || network == "off");

  d.attached.clear();
  d.aliases.clear();
  for (const SpaceMount& mount : config.mounts) {
    const std::string key = domain::computers::computer_key(mount.owner, mount.space);
    d.attached[key] = mount.writable;
    d.aliases[key] = mount.mount_id;
  }
  d.image_options = std::move(options.images);
  d.space_options = std::move(options.spaces);
  d.options_loading = false;
  d.config_loading = false;
  d.options_error.reset();
  d.error.reset();
  // Moved only now, because the lines above still read `config`.
  d.current_config = std::move(config);
  d.image_selection = 0;
  d.space_selection = 0;
  d.attached_selection = 0;
  // A user already searching for spaces stays there, unless the mounts are preserved and cannot be
  // edited; any other focus goes to the CPU field.
  if (!(d.focus == CreateDialogFocus::Spaces && !d.preserve_mounts)) d.focus = CreateDialogFocus::Cpu;
}

// In an edit the failure covers the config as well, and it goes into the form's main error. No
// current_config is set, so the form still cannot be submitted. In a create only the option lists
// are affected.
void fail_load(ComputerCreateDialog& d, std::string error) {
  d.options_loading = false;
  if (d.edit_mode) {
    d.config_loading = false;
    d.error = std::move(error);
  } else {
    d.options_error = std::move(error);
  }
}

// Clears both progress flags, since a save and a reboot fail through the same path; the fields
// keep what was typed.
void fail_submit(ComputerCreateDialog& d, std::string error) {
  d.submitting = false;
  d.rebooting = false;
  d.error = std::move(error);
}

// Matches an answer to the open dialog by owner and ID, so one that belongs to another computer
// can be told apart.
bool awaits_config(const ComputerCreateDialog& d, std::string_view owner, std::string_view id) {
  return d.edit_mode && d.owner == owner && d.id.text == id;
}

// ---- Rules ----

std::expected<std::uint64_t, std::string> parse_duration(std::string_view s) {
  const auto fail = [&] { return std::unexpected(fmt::format("`{}` is not a duration", s)); };
  // The shortest duration is one digit and one unit, such as "5s".
  if (s.size() < 2) return fail();
  std::uint64_t unit = 0;
  switch (s.back()) {
    case 'd': unit = 86'400; break;
    case 'h': unit = 3'600; break;
    case 'm': unit = 60; break;
    case 's': unit = 1; break;
    default: return fail();
  }
  const auto number = parse_digits(s.substr(0, s.size() - 1));
  // Dividing the limit avoids an overflow in the product below. For days the largest number
  // allowed is 213503982334601; one more is refused instead of wrapping round to a small value.
  if (!number || *number > std::numeric_limits<std::uint64_t>::max() / unit) return fail();
  // "30m" gives 30 * 60 = 1800 seconds.
  return *number * unit;
}

std::expected<void, std::string> validate_size(std::string_view name, std::string_view s) {
  const auto fail = [&] { return std::unexpected(fmt::format("{} must use Mi or Gi, such as 512Mi or 2Gi", name)); };
  // The service writes sizes with a one-letter unit ("8g", "512m"); an edit must be able
  // to save them back unchanged.
  const std::size_t unit = s.ends_with("Mi") || s.ends_with("Gi") ? 2 : s.ends_with('m') || s.ends_with('g') ? 1 : 0;
  // Refuses a text without a unit, and a unit without a number: "Mi" is two characters long, all
  // of them unit.
  if (unit == 0 || s.size() <= unit) return fail();
  const auto number = parse_digits(s.substr(0, s.size() - unit));
  // The number has to be whole and above zero, so "1.5Gi" and "0Gi" both fail, while "512m"
  // passes.
  if (!number || *number == 0) return fail();
  return {};
}

// Expects trimmed text. Unlike the TTL, an empty idle is refused; "off" has to be written out.
std::expected<void, std::string> validate_idle(std::string_view s, bool ephemeral) {
  if (s == "off") return {};
  const auto seconds = parse_duration(s);
  if (!seconds) return std::unexpected(std::string("Idle must be off or a duration such as 30m"));
  if (*seconds == 0) return std::unexpected(std::string("Idle timeout must be greater than zero"));
  // The limit itself is allowed; only a longer time is refused.
  if (ephemeral && *seconds > kEphemeralLimitSeconds) {
    return std::unexpected(std::string("Ephemeral idle timeout cannot exceed 8 hours"));
  }
  return {};
}

// Derives a mount ID from a space's ID and adds it to `taken`, so calls that share the set avoid
// each other's results. "My-Data" turns into "_y__ata" and, because an ID has to start with a
// lower-case letter, into "space__y__ata".
std::string generate_mount_alias(std::string_view space_id, std::set<std::string>& taken) {
  std::string base;
  for (const char c : space_id) {
    const auto b = static_cast<unsigned char>(c);
    // Each character that is not a digit or a lower-case letter becomes one "_", however
    // many bytes it takes: only the lead byte of a multi-byte one counts.
    if (b >= 0x80 && (b & 0xC0) == 0x80) continue;
    base += is_digit(c) || is_lower(c) ? c : '_';
  }
  if (base.empty() || !is_lower(base.front())) base = fmt::format("space_{}", base);
  // Only ASCII is left at this point, so the cut cannot split a character.
  if (base.size() > kAliasLimit) base.resize(kAliasLimit);
  std::string chosen = base;
  if (taken.contains(chosen)) {
    for (int n = 2; n <= 17; ++n) {
      const std::string suffix = fmt::format("_{}", n);
      // The base gives way to the suffix, so the result stays within the limit: a base of 63
      // characters keeps 61 and takes "_2".
      std::string candidate = base.substr(0, std::min(base.size(), kAliasLimit - suffix.size())) + suffix;
      if (!taken.contains(candidate)) {
        chosen = std::move(candidate);
        break;
      }
    }
  }
  taken.insert(chosen);
  return chosen;
}

// Checks the fields in order and returns the first failure as text for the user. It changes
// nothing in the dialog, so the tests below can call it as often as they like. Values are trimmed
// but otherwise kept as typed: "2h" is stored as "2h", not as seconds.
std::expected<DesiredConfig, std::string> build_desired_config(const ComputerCreateDialog& d) {
  const auto fail = [](std::string_view message) { return std::unexpected(std::string(message)); };
  const std::string id = trimmed(d.id);
  if (id.empty()) return fail("Give the computer an ID");
  // size() counts bytes. The next check admits only ASCII, so for an accepted ID bytes and
  // characters are the same.
  if (id.size() > kAliasLimit) return fail("Computer IDs can be at most 63 characters");
  if (!is_lower(id.front()) || !std::all_of(id.begin(), id.end(), [](char c) {
        return is_lower(c) || is_digit(c) || c == '-' || c == '_';
      })) {
    return fail("IDs start with a lowercase letter and use a-z, 0-9, - or _");
  }

  const std::string image = trimmed(d.image);
  if (image.empty()) return fail("Choose an image to boot this computer");
  // The image the computer already has is accepted even if it is no longer offered. Any other is
  // refused in an edit, and has to be one of the loaded options in a create.
  if (!(d.current_config && d.current_config->image == image)) {
    if (d.edit_mode) return fail("A machine image cannot be changed after creation");
    const bool offered = std::any_of(d.image_options.begin(), d.image_options.end(),
                                     [&](const ImageOption& option) { return option.reference == image; });
    if (!offered) return fail("Choose a ready image from the autocomplete list");
  }

  const std::string cpu = trimmed(d.cpu);
  const auto cpu_value = parse_cpu(cpu);
  // from_chars reads "inf" and "nan" as values, so the finite test is needed to refuse them; zero
  // and negative numbers fail the last test.
  if (!cpu_value || !std::isfinite(*cpu_value) || *cpu_value <= 0) {
    return fail("CPU must be a positive number, such as 0.5 or 2");
  }
  const std::string memory = trimmed(d.memory);
  if (auto ok = validate_size("Memory", memory); !ok) return std::unexpected(std::move(ok.error()));
  const std::string disk = trimmed(d.disk);
  if (auto ok = validate_size("Disk", disk); !ok) return std::unexpected(std::move(ok.error()));

  const std::string idle = trimmed(d.idle);
  if (auto ok = validate_idle(idle, d.ephemeral); !ok) return std::unexpected(std::move(ok.error()));

  const std::string ttl = trimmed(d.ttl);
  std::optional<std::string> ttl_value;
  // Empty and "off" both mean no TTL. An ephemeral computer needs at least one limit, so with no
  // TTL its idle timeout must be set.
  if (ttl.empty() || ttl == "off") {
    if (d.ephemeral && idle == "off") return fail("Ephemeral TTL off requires an idle timeout of 1s–8h");
  } else {
    const auto seconds = parse_duration(ttl);
    if (!seconds) return fail("TTL must be off or a duration such as 30m or 2h");
    if (*seconds == 0) return fail("TTL must be greater than zero");
    if (d.ephemeral && *seconds > kEphemeralLimitSeconds) return fail("Ephemeral TTL cannot exceed 8 hours");
    ttl_value = ttl;
  }

  auto mounts = build_mounts(d);
  if (!mounts) return std::unexpected(std::move(mounts.error()));

  DesiredConfig config;
  config.owner = d.owner;
  config.name = id;
  config.image = image;
  config.cpu = cpu;
  config.memory = memory;
  config.disk = disk;
  config.network = d.network_egress ? "egress" : "off";
  config.idle = idle;
  config.mounts = std::move(*mounts);
  config.tags.assign(d.tags.begin(), d.tags.end());
  config.ttl = std::move(ttl_value);
  config.kind = d.ephemeral ? domain::computers::ComputerType::Ephemeral : domain::computers::ComputerType::Permanent;
  return config;
}

// Needs a valid form but no changes, so a reboot alone is possible. Ephemeral computers are ruled
// out, as save_config refuses them too.
bool can_reboot(const ComputerCreateDialog& d) {
  return d.edit_mode && !d.ephemeral && !d.submitting && !d.config_loading && d.current_config &&
         build_desired_config(d).has_value();
}

// A form that does not build counts as having no changes, and so does one whose config has not
// been loaded.
bool has_unsaved_changes(const ComputerCreateDialog& d) {
  if (!d.current_config) return false;
  const auto built = build_desired_config(d);
  return built && *built != *d.current_config;
}

// A create needs only a valid form; an edit also has to differ from the loaded config.
bool can_submit(const ComputerCreateDialog& d) {
  if (d.config_loading || d.submitting || !build_desired_config(d)) return false;
  return !d.edit_mode || has_unsaved_changes(d);
}

// The one key under which a space appears in the attached and alias maps, equal to the key made
// from a mount's owner and space.
std::string space_key(const SpaceOption& option) { return domain::computers::computer_key(option.owner, option.id); }

// Keys come in the map's own order, the same order that attached_selection counts in.
std::vector<std::string> attached_keys(const ComputerCreateDialog& d) {
  std::vector<std::string> keys;
  keys.reserve(d.attached.size());
  for (const auto& [key, read_write] : d.attached) keys.push_back(key);
  return keys;
}

// The indices point into d.image_options, not into the filtered list. An empty query is found in
// every reference, so it lists them all.
std::vector<std::size_t> filtered_image_indices(const ComputerCreateDialog& d) {
  const std::string query = text::to_ascii_lower(trim(d.image.text));
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < d.image_options.size(); ++i) {
    if (text::to_ascii_lower(d.image_options[i].reference).find(query) != std::string::npos) out.push_back(i);
  }
  return out;
}

// Leaves out attached spaces, then searches owner, ID, name and summary as one text. A query may
// therefore run across two neighbouring fields: "ann data" finds owner "ann" with ID "data".
std::vector<std::size_t> filtered_space_indices(const ComputerCreateDialog& d) {
  const std::string query = text::to_ascii_lower(trim(d.space_search.text));
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < d.space_options.size(); ++i) {
    const SpaceOption& o = d.space_options[i];
    if (d.attached.contains(space_key(o))) continue;
    const std::string haystack = text::to_ascii_lower(fmt::format("{} {} {} {}", o.owner, o.id, o.name, o.summary));
    if (haystack.find(query) != std::string::npos) out.push_back(i);
  }
  return out;
}

// Switches the kind of a new computer; an existing one keeps its kind. Setting the same kind again
// does nothing, so a saved idle value is not overwritten.
void set_ephemeral(ComputerCreateDialog& d, bool ephemeral) {
  if (d.edit_mode || d.ephemeral == ephemeral) return;
  d.ephemeral = ephemeral;
  if (ephemeral) {
    const std::string_view ttl = trim(d.ttl.text);
    // With both limits off, build_desired_config would refuse an ephemeral computer. The idle
    // field is set to 30m and its old text remembered; a TTL or idle already given is left alone.
    if ((ttl.empty() || ttl == "off") && is_off(d.idle.text)) {
      d.saved_idle = d.idle.text;
      d.idle = TextField::with("30m");
    }
  } else if (d.saved_idle) {
    // Switching back restores the remembered text, and clearing it keeps it from being used a
    // second time.
    d.idle = TextField::with(std::move(*d.saved_idle));
    d.saved_idle.reset();
  }
  d.error.reset();
}

// Attaches a space read-only. A space detached earlier gets its old mount ID back, unless an
// attached space uses that ID by now; otherwise a new one is generated.
void attach_space(ComputerCreateDialog& d, const SpaceOption& option) {
  const std::string key = space_key(option);
  std::set<std::string> taken;
  for (const auto& [attached_key, read_write] : d.attached) {
    if (auto alias = d.aliases.find(attached_key); alias != d.aliases.end()) taken.insert(alias->second);
  }
  std::string alias;
  if (auto known = d.aliases.find(key); known != d.aliases.end() && !taken.contains(known->second)) {
    alias = known->second;
  } else {
    alias = generate_mount_alias(option.id, taken);
  }
  d.attached[key] = false;
  d.aliases[key] = std::move(alias);
}

void set_selected_mount_mode(ComputerCreateDialog& d, bool read_write) {
  // Covers the empty list too, where stepping to the selected entry would run past the end.
  if (d.attached_selection >= d.attached.size()) return;
  std::next(d.attached.begin(), static_cast<std::ptrdiff_t>(d.attached_selection))->second = read_write;
  d.error.reset();
}

// Only the attached entry goes. Its mount ID stays in d.aliases, so attach_space can give it back.
void detach_selected_space(ComputerCreateDialog& d) {
  if (d.attached_selection >= d.attached.size()) return;
  d.attached.erase(std::next(d.attached.begin(), static_cast<std::ptrdiff_t>(d.attached_selection)));
  // After the last row was removed the selection moves up one; with rows left below, it lands on
  // the next one.
  clamp_attached_selection(d);
  if (d.attached.empty()) d.focus = CreateDialogFocus::Spaces;
  d.error.reset();
}

// Changes only the form; the tag is sent when the form is saved. An attached tag is also merged
// into the choices, while a removed one stays among them and can be picked again.
void apply_staged_tag(ComputerCreateDialog& d, const std::string& tag, bool attach) {
  if (attach) {
    d.tags.insert(tag);
    d.tag_choices = common::ui::tag_choices_from_tree(std::move(d.tag_choices), d.tags);
  } else {
    d.tags.erase(tag);
  }
  d.error.reset();
}

tag_dialog::TagDialog staged_tag_chooser(const ComputerCreateDialog& d) {
  std::string resource = trimmed(d.id);
  if (resource.empty()) resource = "new-computer";
  tag_dialog::TagDialog chooser = tag_dialog::open(d.owner, std::move(resource), d.tags, "computer");
  // Nothing to load: the form's choices are the catalogue.
  tag_dialog::set_catalog(chooser, d.tag_choices);
  return chooser;
}

}  // namespace kavro::apps::computers::create_dialog
