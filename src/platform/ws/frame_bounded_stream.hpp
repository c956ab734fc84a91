#pragma once
// The byte stream under a client's WebSocket layer, read in large chunks but handed
// up one frame at a time.
//
// Beast's WebSocket stream reads ahead into a small buffer of its own that nobody
// else can look into, so a reader cannot tell whether the next message is already
// here or needs another trip through the reactor; each message then costs a posted
// completion and a wake of the task that takes it. This layer keeps the bytes
// itself and never gives the WebSocket layer more than the rest of the current
// frame (nor, during the upgrade, more than the answer's header). So whenever the
// WebSocket layer has finished a message it holds nothing of the next one, and
// next_message_ready() can say from this layer's bytes alone that the next message
// is whole: the reader then takes it with a synchronous read that touches no
// socket, and a burst that came in one segment is read in one pass.
//
// Only internal to platform/ws: include it where Beast is already included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/detail/utf8_checker.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace kavro::platform::ws::detail {

// What the header at the start of `bytes` says of its frame (RFC 6455 5.2).
struct FrameHead {
  bool fin = false;
  bool reserved_bits = false;
  bool masked = false;
  std::uint8_t opcode = 0;
  bool canonical_length = true;  // the shortest length form, as Beast requires
  std::size_t header_size = 0;
  std::uint64_t payload_size = 0;
};

// Nothing while the header is not whole yet.
inline std::optional<FrameHead> parse_frame_head(const unsigned char* bytes, std::size_t size) {
  if (size < 2) return std::nullopt;
  FrameHead head;
  head.fin = (bytes[0] & 0x80) != 0;
  head.reserved_bits = (bytes[0] & 0x70) != 0;
  head.opcode = bytes[0] & 0x0f;
  head.masked = (bytes[1] & 0x80) != 0;
  const unsigned short_size = bytes[1] & 0x7f;
  std::size_t need = 2 + (short_size == 126 ? 2 : short_size == 127 ? 8 : 0) + (head.masked ? 4 : 0);
  if (size < need) return std::nullopt;
  head.header_size = need;
  if (short_size == 126) {
    head.payload_size = (std::uint64_t{bytes[2]} << 8) | bytes[3];
    head.canonical_length = head.payload_size >= 126;
  } else if (short_size == 127) {
    for (int i = 0; i < 8; ++i) head.payload_size = (head.payload_size << 8) | bytes[2 + i];
    head.canonical_length = head.payload_size >= 65536;
  } else {
    head.payload_size = short_size;
  }
  return head;
}

template <class Inner>
class FrameBoundedStream {
 public:
  using next_layer_type = Inner;
  using executor_type = typename Inner::executor_type;

  template <class... Args>
  explicit FrameBoundedStream(Args&&... args) : inner_(std::forward<Args>(args)...) {}

  Inner& next_layer() { return inner_; }
  const Inner& next_layer() const { return inner_; }
  executor_type get_executor() { return inner_.get_executor(); }

  // Called once the upgrade succeeded: from here on the bytes are frames.
  void start_frames() {
    mode_ = Mode::frames;
    frame_left_ = 0;
  }

  // True when the next message is a single complete text or binary frame already
  // read, that the WebSocket layer will take without error and without writing
  // anything (no close of its own for a bad frame): unfragmented, no reserved bits,
  // unmasked, its length in canonical form and within `max_payload`, and for text,
  // valid UTF-8. Anything else (a control frame, a fragment, a partial frame, a
  // frame the layer would refuse) goes the asynchronous way, as before.
  bool next_message_ready(std::uint64_t max_payload) const {
    if (mode_ != Mode::frames || frame_left_ != 0) return false;
    const auto* bytes = static_cast<const unsigned char*>(buffer_.data().data());
    const std::size_t size = buffer_.size();
    auto head = parse_frame_head(bytes, size);
    if (!head || !head->fin || head->reserved_bits || head->masked || !head->canonical_length) return false;
    if (head->opcode != 1 && head->opcode != 2) return false;
    if (head->payload_size > max_payload || head->payload_size > size - head->header_size) return false;
    if (head->opcode == 1) {
      const char* text = reinterpret_cast<const char*>(bytes + head->header_size);
      if (!boost::beast::websocket::detail::check_utf8(text, static_cast<std::size_t>(head->payload_size))) {
        return false;
      }
    }
    return true;
  }

  // ---- The stream's own operations -----------------------------------------------

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    ec = {};
    while (servable() == 0) {
      const std::size_t got = inner_.read_some(buffer_.prepare(kChunk), ec);
      buffer_.commit(got);
      if (ec) {
        if (servable() == 0) return 0;
        ec = {};
      }
    }
    return serve(buffers);
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    return inner_.write_some(buffers, ec);
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    return inner_.write_some(buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return inner_.async_write_some(buffers, std::forward<Token>(token));
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{*this, buffers}, token, inner_);
  }

 private:
  enum class Mode { header, body, frames };
  // One read of the socket takes whatever is there, up to this.
  static constexpr std::size_t kChunk = 64 * 1024;

  template <class MutableBuffers>
  struct ReadOp {
    FrameBoundedStream& stream;
    MutableBuffers buffers;
    enum { starting, reading, serving } state = starting;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t got = 0) {
      switch (state) {
        case starting:
          if (stream.servable() > 0) {
            // Completes through the executor, never inside the initiating call.
            state = serving;
            boost::asio::post(stream.inner_.get_executor(), std::move(self));
            return;
          }
          state = reading;
          stream.inner_.async_read_some(stream.buffer_.prepare(kChunk), std::move(self));
          return;
        case reading:
          stream.buffer_.commit(got);
          if (stream.servable() == 0) {
            if (ec) {
              self.complete(ec, 0);
              return;
            }
            // Part of a frame's header: read on for the rest.
            stream.inner_.async_read_some(stream.buffer_.prepare(kChunk), std::move(self));
            return;
          }
          // Bytes that came with an error are handed up first; the error comes back
          // on the next read.
          self.complete({}, stream.serve(buffers));
          return;
        case serving:
          self.complete({}, stream.serve(buffers));
          return;
      }
    }
  };

  // How many of the bytes held may go up now: all of them until the upgrade
  // answer's header ends, then (a refused upgrade's body) all of them again; in
  // frame mode the rest of the current frame, none while its header is partial.
  std::size_t servable() const {
    const std::size_t size = buffer_.size();
    if (size == 0) return 0;
    const auto* bytes = static_cast<const unsigned char*>(buffer_.data().data());
    switch (mode_) {
      case Mode::header: {
        int matched = header_end_matched_;
        for (std::size_t i = 0; i < size; ++i) {
          matched = next_match(matched, bytes[i]);
          if (matched == 4) return i + 1;
        }
        return size;
      }
      case Mode::body: return size;
      case Mode::frames: {
        std::uint64_t left = frame_left_;
        if (left == 0) {
          auto head = parse_frame_head(bytes, size);
          if (!head) return 0;
          left = head->header_size + std::min<std::uint64_t>(head->payload_size,
                                                              std::numeric_limits<std::uint64_t>::max() - 16);
        }
        return static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
      }
    }
    return 0;
  }

  template <class MutableBuffers>
  std::size_t serve(const MutableBuffers& buffers) {
    const std::size_t allowed = servable();
    if (mode_ == Mode::frames && frame_left_ == 0) {
      auto head = parse_frame_head(static_cast<const unsigned char*>(buffer_.data().data()), buffer_.size());
      frame_left_ = head->header_size + std::min<std::uint64_t>(head->payload_size,
                                                                 std::numeric_limits<std::uint64_t>::max() - 16);
    }
    const std::size_t n = boost::asio::buffer_copy(buffers, buffer_.data(), allowed);
    if (mode_ == Mode::header) {
      const auto* bytes = static_cast<const unsigned char*>(buffer_.data().data());
      for (std::size_t i = 0; i < n; ++i) header_end_matched_ = next_match(header_end_matched_, bytes[i]);
      if (header_end_matched_ == 4) mode_ = Mode::body;
    } else if (mode_ == Mode::frames) {
      frame_left_ -= n;
    }
    buffer_.consume(n);
    return n;
  }

  // Progress through the "\r\n\r\n" that ends an HTTP header.
  static int next_match(int matched, unsigned char byte) {
    static constexpr char kEnd[] = "\r\n\r\n";
    if (byte == static_cast<unsigned char>(kEnd[matched])) return matched + 1;
    return byte == '\r' ? 1 : 0;
  }

  Inner inner_;
  boost::beast::flat_buffer buffer_;
  Mode mode_ = Mode::header;
  int header_end_matched_ = 0;
  std::uint64_t frame_left_ = 0;  // bytes of the current frame not yet handed up
};

// The closing of the connection is the inner stream's.
template <class Inner>
void teardown(boost::beast::role_type role, FrameBoundedStream<Inner>& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Inner, class Handler>
void async_teardown(boost::beast::role_type role, FrameBoundedStream<Inner>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace kavro::platform::ws::detail
