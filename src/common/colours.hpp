#pragma once
// The one colour table of everything drawn in the full-screen program: views, dialogs,
// the shell and the text helpers below them (Markdown, tags, code). One hue has one name:
// the accent blue that titles and values wear is kAccent, the slate of frames and cursor
// glyphs is kBorder. The views reach it as view_contract::palette.
#include "platform/tui/style.hpp"

namespace kavro::common::colours {

using platform::tui::Color;

// The shared hues.
inline constexpr Color kAccent = Color::hex(0x4DA7EB);
inline constexpr Color kMuted = Color::hex(0x697789);
inline constexpr Color kText = Color::hex(0xBEC8D2);
inline constexpr Color kBorder = Color::hex(0x6482AA);
inline constexpr Color kSuccess = Color::hex(0x4ABE8C);
inline constexpr Color kDanger = Color::hex(0xEB5C69);
inline constexpr Color kWarning = Color::hex(0xF5B950);
inline constexpr Color kOrange = Color::hex(0xEB9749);
inline constexpr Color kCyan = Color::hex(0x45C9D8);
inline constexpr Color kSky = Color::hex(0x6AC9EB);
inline constexpr Color kTeal = Color::hex(0x49BE9B);
inline constexpr Color kGrey = Color::hex(0x93A1B3);
inline constexpr Color kBlue = Color::hex(0x5B8FF9);
inline constexpr Color kIndigo = Color::hex(0x818CF8);
inline constexpr Color kRule = Color::hex(0x2D3745);
inline constexpr Color kViolet = Color::hex(0xA672FF);
inline constexpr Color kSilver = Color::hex(0x8CA0B4);  // the chosen chip of a strip
inline constexpr Color kTrack = Color::hex(0x374151);   // unfilled meter cells, rules between a panel's sections
inline constexpr Color kShadow = Color::hex(0x272C39);  // unfilled cells of a strip's meters

// The hues of an identicon, chosen by the first byte of its digest.
inline constexpr Color kIdenticon[6] = {Color::hex(0x4591E8), Color::hex(0x34BECD), Color::hex(0x4BB785),
                                        Color::hex(0xE69146), Color::hex(0xAB70DC), Color::hex(0xDC638E)};
inline constexpr Color kMemory = Color::hex(0x447ED6);  // memory values and trends

// Backgrounds: frames and dialogs, input fields, the rows of lists.
inline constexpr Color kPanel = Color::hex(0x080D14);
inline constexpr Color kPanelDark = Color::hex(0x0A0F16);
inline constexpr Color kField = Color::hex(0x0E1722);
inline constexpr Color kHighlight = Color::hex(0x16273A);  // the chosen line of a dialog's list
inline constexpr Color kSelected = Color::hex(0x1C273A);   // the chosen line of the tag list
inline constexpr Color kPicked = Color::hex(0x1C3854);     // the chosen line of a pick list under a field
inline constexpr Color kHeaderBg = Color::hex(0x182331);   // column headers
inline constexpr Color kCursorBg = Color::hex(0x1F354E);   // the cursor's row
inline constexpr Color kFocusBg = Color::hex(0x1A3048);    // the focused field or button of a form
inline constexpr Color kMarkedBg = Color::hex(0x0C3A37);
inline constexpr Color kMarkedCursorBg = Color::hex(0x125651);
inline constexpr Color kCardBg = Color::hex(0x0A1119);     // an expanded row's card
inline constexpr Color kPanelSelected = Color::hex(0x0B131C);  // the selected row's machine panel
inline constexpr Color kSlate = Color::hex(0x3C5A78);      // list scrollbar thumbs, the shell bars' background

// Text helpers' hues: headings of rendered Markdown and the banner, inline and block code,
// the muted red of hidden things, the amber of the shell's error line.
inline constexpr Color kHeading = Color::hex(0x8080FF);
inline constexpr Color kHeadingMinor = Color::hex(0x96A0D2);
inline constexpr Color kCodeText = Color::hex(0xB4C8DC);
inline constexpr Color kCodeBg = Color::hex(0x232832);        // inline code
inline constexpr Color kCodeBlockBg = Color::hex(0x141419);   // code blocks and highlighted files
inline constexpr Color kHidden = Color::hex(0xEB6952);        // the "hide" and "ignore" tags
inline constexpr Color kAmber = Color::hex(0xFFC878);
inline constexpr Color kEmptyCell = Color::hex(0x18202A);     // a day without runs in a calendar strip

// Tables shown in previews and dialogs, and the rows of a browser's panes.
inline constexpr Color kRowEven = Color::hex(0x17171E);       // the odd rows wear kCodeBlockBg
inline constexpr Color kTableHeaderBg = Color::hex(0x1C232F);
inline constexpr Color kTableHeaderText = Color::hex(0xD7E1EE);
inline constexpr Color kTableRule = Color::hex(0x36475B);
inline constexpr Color kDialogRule = Color::hex(0x1E2D3C);
inline constexpr Color kNumber = Color::hex(0x6EB5EE);
inline constexpr Color kIdleCursorBg = Color::hex(0x111E2C);  // the cursor row of a pane without the focus
inline constexpr Color kMarkedLine = Color::hex(0x183142);
inline constexpr Color kMarkedCursorLine = Color::hex(0x29475E);

// Network trends: bytes received and sent, and the line between them.
inline constexpr Color kReceived = Color::hex(0x5BD3E8);
inline constexpr Color kSent = Color::hex(0x518BE2);
inline constexpr Color kMidline = Color::hex(0x2C4766);

}  // namespace kavro::common::colours
