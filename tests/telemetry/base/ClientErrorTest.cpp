// The client's error kinds: text forms, debug forms, causes and the wrapped-error texts.
#include <gtest/gtest.h>

#include "telemetry/base/ClientError.h"

using telemetry::ClientError;

// The kinds differ in how much text() tells: db, str and lock put a fixed prefix before the
// message, while any, dyn and context give the bare message. A context leaves its cause out of
// text() and shows it only in debug(), as the cause's own text. It also reports Kind::Any, so the
// kind alone does not tell it from a plain any().
TEST(ClientErrorTest, TextAndDebugFormsOfEachKind) {
  struct Case {
    ClientError error;
    ClientError::Kind kind;
    const char* text;
    const char* debug;
  };
  const Case cases[] = {
      {ClientError::db("disk full"), ClientError::Kind::DbError, "db error: disk full", "DbError(\"disk full\")"},
      {ClientError::str("disk full"), ClientError::Kind::StrError, "error msg: disk full", "StrError(\"disk full\")"},
      {ClientError::lock("EXTRA_FIELDS"), ClientError::Kind::LockError, "get lock failed: EXTRA_FIELDS",
       "LockError(\"EXTRA_FIELDS\")"},
      {ClientError::str("db not init!!!"), ClientError::Kind::StrError, "error msg: db not init!!!",
       "StrError(\"db not init!!!\")"},
      {ClientError::any("say \"hi\"\n"), ClientError::Kind::Any, "say \"hi\"\n", "Any(\"say \\\"hi\\\"\\n\")"},
      {ClientError::dyn("boxed"), ClientError::Kind::DynError, "boxed", "DynError(\"boxed\")"},
      {ClientError::context("insert key value failed", ClientError::db("disk full")), ClientError::Kind::Any,
       "insert key value failed", "Any(\"insert key value failed\", cause: \"db error: disk full\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// The wording of a system message can differ between machines, so only the parts around it are
// compared: the code suffix, the absence of a line break and the start of the debug form.
TEST(ClientErrorTest, IoErrorsCarryTheSystemMessageAndCode) {
  const ClientError error = ClientError::io(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(error.kind(), ClientError::Kind::IoError);
  EXPECT_EQ(error.io_code(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  const std::string text = error.text();
  EXPECT_NE(text.find(" (os error 2)"), std::string::npos) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << "the system's own message comes first";
  EXPECT_EQ(text.find('\n'), std::string::npos) << "no line break of FormatMessage stays";
  // Searching backwards from position 0 can match only at index 0, so this is a prefix test that
  // leaves the message after it open.
  EXPECT_EQ(error.debug().rfind("IoError(Os { code: 2, message: \"", 0), 0u) << error.debug();
  EXPECT_EQ(error.cause(), nullptr);
}

TEST(ClientErrorTest, OnlyWrappingKindsHaveACause) {
  // Two wraps around a system error give a chain of three texts: "remove key failed", then "dump
  // db failed", then the system message, whose own cause is null. Each link holds a text and a
  // pointer to the next, so the innermost reason stays reachable although outer.text() does not
  // mention it.
  const ClientError inner = ClientError::context("dump db failed", ClientError::io(ERROR_ACCESS_DENIED));
  const ClientError outer = ClientError::context("remove key failed", inner);
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text, "dump db failed");
  ASSERT_NE(outer.cause()->cause, nullptr);
  EXPECT_EQ(outer.cause()->cause->text, ClientError::io(ERROR_ACCESS_DENIED).text());
  EXPECT_EQ(outer.cause()->cause->cause, nullptr);
  // Text kinds have none, even when made from a wrapped error's text.
  EXPECT_EQ(ClientError::db(outer.text()).cause(), nullptr);
  EXPECT_EQ(ClientError::lock("inner").cause(), nullptr);
}

TEST(ClientErrorTest, ErrorTextJoinsContextAndCause) {
  // The cause may be a plain text or a ClientError. An error is rendered through its text(), which
  // is why "error msg: " shows up in the second result.
  EXPECT_EQ(telemetry::error_text("send http failed", "timed out"), "send http failed. error: timed out");
  // A context that ends in ": " keeps it before ". error: ".
  EXPECT_EQ(telemetry::error_text("run windows command failed: ", ClientError::str("x")),
            "run windows command failed: . error: error msg: x");
}

TEST(ClientErrorTest, ResultHoldsAValueOrAnError) {
  telemetry::Result<int> good = 7;
  telemetry::Result<int> bad = ClientError::str("no");
  // ok() decides which side may be read, so the assertions end the test before value() or error()
  // is called on the wrong one.
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "error msg: no");
}
