#pragma once
// The text module: UTF-8, white space, ASCII and Unicode case, display widths, and the
// cleaning of service text for a terminal. Each part has its own header under text/;
// this one offers them all.
#include "platform/text/ascii.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/terminal_safe.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"
