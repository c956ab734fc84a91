#include "platform/dynlib.hpp"
#include "platform/libcrypto_thread.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

namespace dynlib = kavro::platform::dynlib;

namespace {

TEST(Dynlib, MissingLibraryAndSymbolAreClearErrors) {
  auto missing = dynlib::open_named("libnothing", "libkavro-does-not-exist.so.1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("could not load libnothing: ", 0), 0u) << missing.error();

  auto symbol = dynlib::symbol(dynlib::Library::curl, "curl_no_such_function");
  ASSERT_FALSE(symbol);
  EXPECT_EQ(symbol.error(), "could not load libcurl: missing symbol curl_no_such_function");
}

// The libraries opened only when a Markdown text or a terminal pane is first shown load
// by their names, and a lookup that fails names the library.
TEST(Dynlib, LibrariesOpenedOnFirstUse) {
  struct Case {
    dynlib::Library library;
    const char* present;
    const char* error_for_missing;
  };
  const Case cases[] = {
      {dynlib::Library::md4c, "md_parse", "could not load libmd4c: missing symbol md_no_such_function"},
      {dynlib::Library::vterm, "vterm_new", "could not load libvterm: missing symbol md_no_such_function"},
      {dynlib::Library::onig, "onig_new", "could not load libonig: missing symbol md_no_such_function"},
      {dynlib::Library::m, "exp", "could not load libm: missing symbol md_no_such_function"},
  };
  for (const Case& c : cases) {
    auto found = dynlib::symbol(c.library, c.present);
    ASSERT_TRUE(found) << found.error();
    EXPECT_NE(*found, nullptr);
    auto missing = dynlib::symbol(c.library, "md_no_such_function");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), c.error_for_missing);
  }
}

// libcurl's dependencies hold thousands of calls a request never makes; binding them
// all at load was a seventh of a short command's instructions. A library is opened with
// its calls bound as they are made: one calling a function no library defines still opens,
// and what it defines is found.
TEST(Dynlib, CallsAreBoundWhenFirstMade) {
  auto opened = dynlib::open_named("the fixture", KAVRO_LAZY_CALLS_FIXTURE);
  ASSERT_TRUE(opened) << opened.error();
  dlerror();
  auto answer = reinterpret_cast<int (*)()>(dlsym(*opened, "kavro_fixture_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
}

TEST(Dynlib, TablesLoadOnceAndAgree) {
  auto curl = dynlib::curl();
  ASSERT_TRUE(curl) << curl.error();
  EXPECT_EQ(*curl, *dynlib::curl());
  EXPECT_NE((*curl)->version_info(CURLVERSION_NOW), nullptr);

  auto crypto = dynlib::crypto();
  ASSERT_TRUE(crypto) << crypto.error();
  EXPECT_STREQ((*crypto)->verify_error_string(X509_V_ERR_CERT_HAS_EXPIRED), "certificate has expired");

  auto typed = KAVRO_DYNLIB_FUNCTION(dynlib::Library::curl, curl_easy_strerror);
  ASSERT_TRUE(typed);
  EXPECT_STREQ((*typed)(CURLE_OK), "No error");
}

// Freeing a thread's libcrypto state drops what it held (here a queued error) and
// leaves libcrypto usable on that thread afterwards.
TEST(Dynlib, ReleasedThreadStateIsGoneAndRebuiltOnUse) {
  auto new_error = KAVRO_DYNLIB_FUNCTION(dynlib::Library::crypto, ERR_new);
  auto set_error = KAVRO_DYNLIB_FUNCTION(dynlib::Library::crypto, ERR_set_error);
  auto peek = KAVRO_DYNLIB_FUNCTION(dynlib::Library::crypto, ERR_peek_error);
  ASSERT_TRUE(new_error && set_error && peek);
  auto leave_an_error = [&] {
    (*new_error)();
    (*set_error)(ERR_LIB_SYS, 2, nullptr);
  };
  unsigned long before = 0, after = 0, again = 0;
  std::thread([&] {
    leave_an_error();
    before = (*peek)();
    dynlib::release_thread_state();
    after = (*peek)();
    leave_an_error();
    again = (*peek)();
    dynlib::release_thread_state();
  }).join();
  EXPECT_NE(before, 0u);
  EXPECT_EQ(after, 0u);
  EXPECT_EQ(again, before);
}

}  // namespace
