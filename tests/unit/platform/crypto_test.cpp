/*
 * Checks hashing, base64 and random bytes against published vectors and against each other. The
 * streaming hash is compared with the one-shot function, which the known vectors pin down first,
 * and base64 is run in both directions.
 */
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace crypto = kavro::platform::crypto;

namespace {

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Padding edges: the length field fits the last block, or needs another.
      {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
  };
  for (const auto& c : cases) {
    // Prints the size, since one input is a million bytes long.
    EXPECT_EQ(crypto::sha256_hex(c.input), c.hex) << c.input.size();
  }
}

TEST(Sha256, StreamingMatchesOneShotAcrossBlockEdges) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7 + 3);
  // A block is 64 bytes and padding needs at least 9, so 55 bytes still fit one block and 56 need
  // a second. 119 and 120 are the same edge one block later.
  for (std::size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
    std::string_view part(data.data(), len);
    for (std::size_t split : {0u, 1u, 13u, 64u}) {
      // substr throws when the start lies past the end, as with length 0 and split 1.
      if (split > len) continue;
      crypto::Sha256 h;
      h.update(part.substr(0, split));
      h.update(part.substr(split));
      EXPECT_EQ(h.finish(), crypto::sha256(part)) << len << "/" << split;
    }
  }
  // A default view has no pointer at all; mid-block and at a block edge alike.
  for (std::size_t len : {0u, 5u, 64u}) {
    crypto::Sha256 h;
    h.update(std::string_view(data.data(), len));
    h.update(std::string_view());
    EXPECT_EQ(h.finish(), crypto::sha256(std::string_view(data.data(), len))) << len;
  }
}

TEST(Base64, StandardAndUrlSafeForms) {
  struct Case {
    std::string bytes;
    const char* standard;
    const char* url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::base64_encode(c.bytes), c.standard);
    EXPECT_EQ(crypto::base64url_encode(c.bytes), c.url);
    // One decoder takes both forms, with or without padding and with either pair of special
    // characters.
    EXPECT_EQ(crypto::base64_decode(c.standard).value(), c.bytes);
    EXPECT_EQ(crypto::base64_decode(c.url).value(), c.bytes);
  }
}

TEST(Base64, RejectsMalformedText) {
  EXPECT_FALSE(crypto::base64_decode("Zm9v!"));
  // A single character carries 6 bits, too few for a byte.
  EXPECT_FALSE(crypto::base64_decode("Z"));
  EXPECT_FALSE(crypto::base64_decode("Zh"));  // non-zero leftover bits
}

TEST(Base64, PkceChallengeOfTheRfcExample) {
  // RFC 7636 appendix B.
  auto digest = crypto::sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  // The challenge encodes the raw digest bytes, not their hex text. The length is passed because a
  // digest may contain zero bytes.
  std::string raw(reinterpret_cast<const char*>(digest.data()), digest.size());
  EXPECT_EQ(crypto::base64url_encode(raw), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Random, FillsAndDiffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto bytes = crypto::random_bytes(32);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 32u);
    seen.insert(*bytes);
  }
  // The set drops duplicates, so a repeated result would leave fewer than 8; chance alone
  // practically never does that with 32 bytes.
  EXPECT_EQ(seen.size(), 8u);
  // Asking for nothing succeeds with an empty string and is not an error.
  EXPECT_TRUE(crypto::random_bytes(0).value().empty());
}

}  // namespace
