/*
 * Plain value records that own their strings and lists, nested by containment, with one read_json
 * overload for each. The json::Tag parameter carries no data: it picks the overload by record
 * type, since the functions would otherwise differ only in what they return. The json alias comes
 * in through the fragment header. Equality is memberwise throughout, so a comparison of two items
 * reaches down to their images and fragments.
 */
#pragma once
// Transcript items, the manifest of a conversation's items, user messages with their
// images, injected message batches and conversation summaries, as the assistant
// service sends them inside its synchronisation replies, item lists and lists.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "domain/assistant/fragment.hpp"
#include "platform/json/read.hpp"

namespace kavro::domain::assistant {

struct SulvaneImage {
  std::string media_type;
  std::string data_url;

  bool operator==(const SulvaneImage&) const = default;
};

struct UserIntent {
  std::string text;
  std::vector<SulvaneImage> images;

  bool operator==(const UserIntent&) const = default;
};

// User messages paired with a place in the answer's fragments, held as a number and not as a
// reference into the list.
struct InjectedBatch {
  std::vector<UserIntent> messages;
  std::uint64_t after_fragment = 0;  // "afterFragment"

  bool operator==(const InjectedBatch&) const = default;
};

// One transcript entry with its content. Optional members tell "not sent" apart from an empty or
// zero value.
struct SyncItem {
  std::string qid;
  std::optional<std::string> pid;
  std::uint64_t order = 0;
  bool active = false;
  std::string status;
  std::optional<std::string> hash;
  std::uint64_t rev = 0;
  std::string input;
  std::vector<SulvaneImage> images;
  std::vector<UserIntent> messages;
  std::vector<InjectedBatch> injections;
  std::vector<Fragment> fragments;
  std::optional<double> ts;
  std::optional<double> response_ts;

  bool operator==(const SyncItem&) const = default;
};

// The leading seven members of SyncItem without the content, so a manifest can cover items whose
// text is not sent along.
struct ManifestEntry {
  std::string qid;
  std::optional<std::string> pid;
  std::uint64_t order = 0;
  bool active = false;
  std::string status;
  std::optional<std::string> hash;
  std::uint64_t rev = 0;

  bool operator==(const ManifestEntry&) const = default;
};

struct ConversationSummary {
  std::string cid;
  std::string title;
  std::uint64_t messages = 0;
  std::uint64_t rev = 0;
  double last_activity = 0.0;
  std::uint64_t readers = 0;
  std::uint64_t here = 0;
  std::string sandbox;

  bool operator==(const ConversationSummary&) const = default;
};

std::expected<SulvaneImage, json::Error> read_json(const json::Value& value, json::Tag<SulvaneImage>);
std::expected<UserIntent, json::Error> read_json(const json::Value& value, json::Tag<UserIntent>);
std::expected<InjectedBatch, json::Error> read_json(const json::Value& value, json::Tag<InjectedBatch>);
std::expected<SyncItem, json::Error> read_json(const json::Value& value, json::Tag<SyncItem>);
std::expected<ManifestEntry, json::Error> read_json(const json::Value& value, json::Tag<ManifestEntry>);
std::expected<ConversationSummary, json::Error> read_json(const json::Value& value, json::Tag<ConversationSummary>);

}  // namespace kavro::domain::assistant
