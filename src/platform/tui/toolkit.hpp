#pragma once
// The whole drawing toolkit in one include, for views: geometry, styles,
// the cell buffer, styled text, layout, every widget and the frame. Names
// nothing of the terminal device itself (see console.hpp and
// event_stream.hpp for that).
#include "platform/text/width.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/gauge.hpp"
#include "platform/tui/geometry.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/list.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/scrollbar.hpp"
#include "platform/tui/sparkline.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/table.hpp"
#include "platform/tui/tabs.hpp"
#include "platform/tui/terminal.hpp"
#include "platform/tui/text.hpp"
#include "platform/tui/tree.hpp"
