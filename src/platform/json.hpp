#pragma once
// The strict JSON module shared by every reader of service answers and every writer of
// JSON output:
//   parse / parse_strict / parse_document    text -> Value   (platform/json/parse.hpp)
//   read<T>, RecordReader, read_enum, read_text  Value -> records (platform/json/read.hpp)
//   dump / dump_pretty                       Value -> text   (platform/json/write.hpp)
//   Error, to_string, describe, format_float, error builders   (platform/json/error.hpp)
#include "platform/json/error.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/read.hpp"
#include "platform/json/write.hpp"
