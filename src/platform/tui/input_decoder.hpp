#pragma once
// Turns the bytes a terminal sends into events. Legacy xterm/VT sequences,
// xterm's modifyOtherKeys ("CSI 27 ; mods ; code ~"), the kitty keyboard
// protocol ("CSI code ; mods : kind u"), bracketed paste, focus reports and
// SGR/X10 mouse reports are understood; OSC answers are dropped.
//
// decode_input is a pure function of the bytes. Whether a lone Esc (or any
// other unfinished sequence) is a key of its own can only be decided by
// time: the caller passes more_may_come = false once no further byte arrived
// within its Esc time-out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/tui/event.hpp"

namespace kavro::platform::tui {

// Answers to the queries the backend sends while it sets the terminal up.
struct KeyboardFlagsReply {  // "CSI ? flags u"
  std::uint8_t flags = 0;
  friend constexpr bool operator==(const KeyboardFlagsReply&, const KeyboardFlagsReply&) = default;
};
struct DeviceAttributesReply {  // "CSI ? ... c"
  friend constexpr bool operator==(const DeviceAttributesReply&, const DeviceAttributesReply&) = default;
};

using InputItem = std::variant<Event, KeyboardFlagsReply, DeviceAttributesReply>;

enum class DecodeStatus : std::uint8_t {
  Item,        // `item` holds what the first `consumed` bytes mean
  Incomplete,  // the bytes start a sequence that is not finished yet
  Skipped,     // the first `consumed` bytes mean nothing we report
};

struct DecodeResult {
  DecodeStatus status = DecodeStatus::Incomplete;
  std::size_t consumed = 0;
  InputItem item;
};

// Decodes the item at the start of `bytes`. With more_may_come = false an
// unfinished sequence is decided at once (a lone Esc is the Esc key, "Esc ["
// is Alt+[, anything longer is dropped; an unfinished paste yields what it
// holds so far).
DecodeResult decode_input(std::string_view bytes, bool more_may_come);

// Keeps the bytes of an unfinished sequence between reads.
class InputDecoder {
 public:
  // Appends every item the bytes complete to `out`.
  void feed(std::string_view bytes, std::vector<InputItem>& out);
  // The Esc time-out passed: decides what is pending.
  void flush(std::vector<InputItem>& out);
  bool has_pending() const { return !pending_.empty(); }
  // Whether the pending bytes are a bracketed paste still being received
  // (callers wait longer before they flush one).
  bool in_paste() const;
  // Whether the pending bytes are a terminal's OSC answer still being
  // received (dropped once whole; callers wait longer, as for a paste, so
  // that its tail is not taken for typed keys).
  bool in_osc() const;

 private:
  void drain(bool more_may_come, std::vector<InputItem>& out);
  std::string pending_;
};

}  // namespace kavro::platform::tui
