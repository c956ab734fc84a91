/*
 * Checks the exact bytes of JSON that to_json writes for client messages, and how enqueue_write
 * answers when a frame cannot be queued. The first test runs a table of message and text pairs.
 * The second takes one queue through its states in order: no connection, filling, full, drained
 * and closed.
 */
#include "domain/assistant/client_message.hpp"

#include <gtest/gtest.h>

namespace kavro::domain::assistant {
namespace {

TEST(AssistantClientMessage, EncodesByteForByte) {
  struct Case {
    ClientMessage message;
    const char* text;
  };
  // The first resource has no selected paths, so its selected_paths key is left out; the second
  // writes its two in the given order.
  const std::vector<LaunchContextResource> two = {{"/v1/users/ada/code/spaces/data", {}},
                                                  {"/v1/users/bo/code/spaces/s", {"a.csv", "dir/"}}};
  const Case cases[] = {
      {client::Conversation{"new", "req_1", std::nullopt, std::nullopt},
       R"({"type":"conversation","action":"new","rid":"req_1"})"},
      {client::Conversation{"resume", "req_1", "c-9", std::vector<LaunchContextResource>{}},
       R"({"type":"conversation","action":"resume","rid":"req_1","cid":"c-9","context":{"type":"kavro-resources","resources":[]}})"},
      {client::Conversation{"new", "req_1", std::nullopt, two},
       R"({"type":"conversation","action":"new","rid":"req_1","context":{"type":"kavro-resources","resources":[)"
       R"({"kind":"space","path":"/v1/users/ada/code/spaces/data"},)"
       R"({"kind":"space","path":"/v1/users/bo/code/spaces/s","selected_paths":["a.csv","dir/"]}]}})"},
      {client::Question{"new", "msg_1", "c", "say \"hi\"\nnow\tü\x01\x7f/\\"},
       "{\"type\":\"question\",\"action\":\"new\",\"rid\":\"msg_1\",\"cid\":\"c\",\"question\":"
       "\"say \\\"hi\\\"\\nnow\\tü\\u0001\x7f/\\\\\"}"},
      {client::Question{"new", "r", "c", "\b\f\r\x1f"},
       R"({"type":"question","action":"new","rid":"r","cid":"c","question":"\b\f\r\u001f"})"},
      {client::Sync{"req_2", "c", 18446744073709551615ull},
       R"({"type":"sync","rid":"req_2","cid":"c","since_rev":18446744073709551615})"},
      {client::List{"req_3"}, R"({"type":"list","rid":"req_3"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.message), c.text);
}

TEST(AssistantClientMessage, WriteQueueRefusesWithoutWaiting) {
  EXPECT_EQ(enqueue_write(std::nullopt, "x").error(), (SendError{SendError::Category::not_connected, "No connection"}));

  auto [tx, rx] = platform::runtime::channel<std::string>(kWriteQueueFrames);
  std::optional<WriteQueue> queue = std::move(tx);
  // Frames 0 to 63 must all fit and the next must not, so the test holds only while
  // kWriteQueueFrames is 64.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(enqueue_write(queue, std::to_string(i)).has_value()) << i;
  EXPECT_EQ(enqueue_write(queue, "65th").error(),
            (SendError{SendError::Category::would_block, "Veltrin WebSocket write queue is full"}));
  // Frames already queued stay, in order; the refused one is not among them.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(rx.try_receive().value(), std::to_string(i));
  EXPECT_FALSE(rx.try_receive().has_value());

  // Assigning a fresh receiver destroys the old one, which closes the channel while the sender is
  // still held.
  rx = platform::runtime::Receiver<std::string>();  // the writer has ended
  EXPECT_EQ(enqueue_write(queue, "late").error(),
            (SendError{SendError::Category::broken_pipe, "Veltrin WebSocket is no longer writable"}));
}

}  // namespace
}  // namespace kavro::domain::assistant
