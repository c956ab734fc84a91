// Feeds arbitrary bytes to the completion cache's record reader, which reads files other
// processes may have left torn or garbled. It must never crash, and what it accepts must
// write out as a record that reads back the same. (Members it ignores may hold numbers
// beyond 64 bits, which the general parser refuses, so the two are not compared.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/completion/record.hpp"

namespace completion = kavro::cli::completion;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = completion::parse_cache_record(text);
  if (!record) return 0;
  auto again = completion::parse_cache_record(
      completion::cache_record_text(record->generation, record->written_at, record->candidates));
  check(again.has_value());
  check(again->generation == record->generation && again->written_at == record->written_at);
  const std::size_t kept = std::min(record->candidates.size(), completion::kMaxCandidates);
  check(again->candidates.size() == kept);
  for (std::size_t i = 0; i < kept; ++i) check(again->candidates[i] == record->candidates[i]);
  return 0;
}
