/*
 * Holds two readers of a JSON directory listing to the same result. scan_listing gives a value
 * only for the plain forms it reads itself, while read_listing_document stands as the reference
 * that read_listing is compared with. Fixed cases state which forms the scanner takes, and
 * expect_same_reading then compares entries or error texts for the same body. A last test repeats
 * that comparison on generated listings and on damaged copies of them.
 */
#include "apps/explorer/worker/listing_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "apps/explorer/worker/api.hpp"
#include "apps/explorer/worker/inspect.hpp"

namespace kavro::apps::explorer::worker::api {
namespace {

// The listing as read_listing gives it, and as the document reader gives it: the two
// must agree on every input, entries and error texts alike.
void expect_same_reading(std::string_view body) {
  const auto fast = read_listing("/v1/x", body);
  const auto slow = read_listing_document("/v1/x", body);
  // Also guards the branches below, since error() may be read only when there is no value. A fatal
  // failure leaves just this helper, so a calling loop goes on with its next body.
  ASSERT_EQ(fast.has_value(), slow.has_value()) << body;
  if (fast) {
    EXPECT_EQ(*fast, *slow) << body;
  } else {
    EXPECT_EQ(to_string(fast.error()), to_string(slow.error())) << body;
  }
}

TEST(ListingScan, AnActionAllowsRenamingWhenItIsPatchInAnyCaseBetweenBlanks) {
  // Blanks are dropped at both ends, not inside, so P ATCH fails. PAT followed by a no-break space
  // is five bytes long like PATCH, which shows that a match on length after a byte-wise trim is
  // not enough.
  const std::pair<std::string, bool> cases[] = {
      {"PATCH", true},        {"patch", true},      {"pAtCh", true},    {" PATCH", true},   {"PATCH\t", true},
      {" \n patch \r", true}, {"\xc2\xa0PATCH", true}, {"PATCH\xe2\x80\x83", true},  // no-break and em spaces
      {"", false},            {"GET", false},       {"PATC", false},    {"PATCHES", false}, {"P ATCH", false},
      {"PAT\xc2\xa0", false}, {"PATCH.", false},    {"xPATCH", false},
  };
  for (const auto& [item, allowed] : cases) EXPECT_EQ(allows_patch(item), allowed) << item;
}

TEST(ListingScan, ReadsThePlainFormWithoutADocument) {
  // The entries give their members in different orders, with blanks between tokens and an unknown
  // nested member, all of which the scanner has to take without giving up.
  const std::string body =
      R"([{"type":"dir","name":"a","uri":"/v1/x/a","permissions":["r","w","d"],"actions":["GET"," patch "]},)"
      R"( {"name":"l","type":"link","uri":"/v1/x/l","target":"/v1/y","order":-3},)"
      "\n\t{\"uri\":\"/v1/x/f\",\"type\":\"file\",\"name\":\"f\",\"order\":4294967297,\"extra\":{\"k\":[1,2.5,true,null]}},"
      R"({"type":"system_file","name":"é€😀","uri":"/v1/x/u","actions":"PATCH","target":7}])";
  const auto scanned = scan_listing(body);
  ASSERT_TRUE(scanned);
  ASSERT_EQ(scanned->size(), 4u);
  // The first three flags come from r, w and d. The fourth, rename, comes from the actions list,
  // where \" patch \" counts despite its case and blanks.
  EXPECT_EQ((*scanned)[0].info.permissions, (tree::NodePermissions{true, true, true, true}));
  EXPECT_EQ((*scanned)[1].node, tree::TreeNode(tree::Link{"/v1/y"}));
  EXPECT_EQ((*scanned)[1].info.order, -3);
  // 4294967297 is 2^32 + 1, so cutting it to 32 bits leaves 1.
  EXPECT_EQ((*scanned)[2].info.order, 1);  // the low 32 bits
  EXPECT_EQ((*scanned)[3].info.name, "é€😀");
  EXPECT_FALSE((*scanned)[3].info.permissions.rename);  // actions that are not a list grant nothing
  // The checks above look at the scanner alone; this one holds the same body against the document
  // reader.
  expect_same_reading(body);
}

// Forms the scanner leaves to the document reader, and forms it must read the same way.
TEST(ListingScan, AgreesWithTheDocumentReaderOnEdgeCases) {
  struct Case {
    std::string body;
    bool scanned;  // whether the scanner answers itself
  };
  // The three members a file entry needs, without braces, so that a case can append one more
  // member and vary nothing else.
  const std::string e = R"("type":"file","name":"n","uri":"/v1/x/n")";
  // An order that fits 64 signed bits is cut to 32: 2147483648 becomes -2147483648 and -2147483649
  // becomes 2147483647. Larger numbers, fractions, exponents and -0 are left to the document
  // reader. So is any form that ends in an error, which keeps the wording of errors in one place.
  const std::vector<Case> cases = {
      {"[]", true},
      {" [ ] ", true},
      {"{}", false},                                    // not a list: no children
      {"", false},                                      // not JSON
      {"[", false},
      {"[{" + e + "},]", false},                        // trailing comma
      {"[{" + e + "}] x", false},                       // trailing characters
      {"[{" + e + ",\"order\":-0}]", false},            // a float: no order
      {"[{" + e + ",\"order\":1.0}]", false},
      {"[{" + e + ",\"order\":1e3}]", false},
      {"[{" + e + ",\"order\":18446744073709551615}]", false},  // beyond 64 signed bits
      {"[{" + e + ",\"order\":2147483648}]", true},     // wraps to the lowest 32-bit value
      {"[{" + e + ",\"order\":-2147483649}]", true},
      {"[{" + e + ",\"order\":\"3\"}]", true},           // not a number: no order
      {"[{" + e + ",\"order\":01}]", false},             // not JSON
      {"[{" + e + ",\"name\":\"m\"}]", false},           // a repeated member: the last one wins there
      {R"([{"type":"file","name":"a\"b","uri":"/v1/x/n"}])", false},  // escapes
      {"[{\"type\":\"file\",\"name\":\"\xff\",\"uri\":\"/v1/x/n\"}]", false},  // not UTF-8
      {"[{\"type\":\"file\",\"name\":\"a\tb\",\"uri\":\"/v1/x/n\"}]", false},  // a raw control character
      {R"([{"type":"folder","name":"n","uri":"/v1/x/n"}])", false},  // unknown type
      {R"([{"name":"n","uri":"/v1/x/n"}])", false},                   // no type
      {R"([{"type":"file","uri":"/v1/x/n"}])", false},                // no name
      {R"([{"type":"file","name":5,"uri":"/v1/x/n"}])", false},
      {"[{" + e + ",\"permissions\":\"r\"}]", false},
      {"[{" + e + ",\"permissions\":[\"r\",1]}]", false},
      {"[{" + e + ",\"permissions\":[\"rw\",\"x\",\"w\"]}]", true},
      {"[{" + e + ",\"actions\":[1,{\"a\":[]},\"PATCH\"]}]", true},
      {"[{" + e + ",\"actions\":[\"PATCHES\",\"pat ch\"]}]", true},
      {"[{" + e + ",\"extra\":1e400}]", false},          // out of range
      {"[{" + e + ",\"extra\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}]", false},
      {"[{" + e + ",\"extra\":tru}]", false},
      {"[{" + e + ",\"extra\":-}]", false},
      {"[{" + e + ",\"extra\":.5}]", false},
      {"[{" + e + ",\"extra\":-0.25}]", true},
      {"[1]", false},
      {R"([{"type":"link","name":"l","uri":"/v1/x/l"}])", true},  // a link without a target
  };
  for (const auto& c : cases) {
    // A body the scanner declines need not be an error: {} is declined and still has to read alike
    // both ways. That is why both checks run for each case.
    EXPECT_EQ(scan_listing(c.body).has_value(), c.scanned) << c.body;
    expect_same_reading(c.body);
  }
}

// Generated listings, then the same with bytes cut, changed or inserted at random: the
// two readers agree on all of them.
TEST(ListingScan, AgreesWithTheDocumentReaderOnGeneratedListings) {
  // The fixed seed makes a failing round come back on the next run. std::shuffle may use the
  // numbers differently in another standard library, so the listings can differ between platforms.
  std::mt19937 random(52);
  // Gives 0 to n - 1; n must not be 0, because the remainder would then be undefined.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // These are pieces of JSON text with their own quotes, which lets a bare 3, null or {} stand
  // where a string is expected.
  const std::vector<std::string> types = {"\"dir\"", "\"file\"", "\"link\"", "\"system_dir\"", "\"system_file\"",
                                          "\"other\"", "3"};
  const std::vector<std::string> texts = {"\"a\"", "\"entry-01\"", "\"é\"", "\"a\\u00e9\"", "\"\"", "null", "\"x y\"",
                                          "\"\x7f\xc3\xa9z\""};
  // 4294967296 is 2^32, whose low 32 bits are 0, and the last number is too large for 64 bits.
  const std::vector<std::string> orders = {"0", "7", "-7", "4294967296", "-0", "1.5", "\"1\"", "null", "99999999999999999999"};
  const std::vector<std::string> lists = {"[]", "[\"r\"]", "[\"r\",\"w\",\"d\"]", "[\"GET\",\"PATCH\"]", "[\" patch\"]",
                                          "[1,\"d\"]", "\"r\"", "{}"};
  const std::vector<std::string> blanks = {"", " ", "\n", "\t ", "\r\n"};
  // Each piece is one byte long, so the replacement below, which takes only the first byte, loses
  // nothing.
  const std::vector<std::string> junk = {",", "]", "}", "\"", "\\", ":", "[", "{", "\xc3", "\x01", "0", "e"};

  auto member = [&](std::string key, const std::string& value) {
    return "\"" + key + "\"" + blanks[pick(blanks.size())] + ":" + blanks[pick(blanks.size())] + value;
  };
  for (int round = 0; round < 400; ++round) {
    std::string body = "[";
    // Between 0 and 5 entries, so the empty list comes up too.
    const std::size_t count = pick(6);
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<std::string> members;
      // Each needed member is left out about one time in ten: often enough to meet the
      // missing-member errors, seldom enough that many listings still read well.
      if (pick(10) > 0) members.push_back(member("type", types[pick(types.size())]));
      if (pick(10) > 0) members.push_back(member("name", texts[pick(texts.size())]));
      if (pick(10) > 0) members.push_back(member("uri", texts[pick(texts.size())]));
      if (pick(2)) members.push_back(member("permissions", lists[pick(lists.size())]));
      if (pick(2)) members.push_back(member("actions", lists[pick(lists.size())]));
      if (pick(3) == 0) members.push_back(member("order", orders[pick(orders.size())]));
      if (pick(3) == 0) members.push_back(member("target", texts[pick(texts.size())]));
      if (pick(4) == 0) members.push_back(member("size", orders[pick(orders.size())]));
      // Usually repeats a member that is already there. A type repeated this way gets a text that
      // is no known type.
      if (pick(8) == 0) members.push_back(member(pick(2) ? "name" : "type", texts[pick(texts.size())]));
      // Mixes the order so that a repeated member can come before or after its twin, and the type
      // before or after the members that depend on it.
      std::shuffle(members.begin(), members.end(), random);
      if (i > 0) body += "," + blanks[pick(blanks.size())];
      body += "{";
      for (std::size_t m = 0; m < members.size(); ++m) body += (m ? "," : "") + members[m];
      body += "}";
    }
    body += "]";
    expect_same_reading(body);
    std::string mutated = body;
    // The body holds at least the two brackets, so pick never gets 0 here. Cutting may leave
    // nothing or everything, and inserting may happen at either end.
    switch (pick(3)) {
      case 0: mutated.resize(pick(mutated.size() + 1)); break;
      case 1: mutated[pick(mutated.size())] = junk[pick(junk.size())][0]; break;
      default: mutated.insert(pick(mutated.size() + 1), junk[pick(junk.size())]); break;
    }
    expect_same_reading(mutated);
  }
}

}  // namespace
}  // namespace kavro::apps::explorer::worker::api
