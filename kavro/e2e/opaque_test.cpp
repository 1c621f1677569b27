// OPAQUE round trips against the test server, and the error mapping.
#include "kavro/e2e/opaque.hpp"

#include <gtest/gtest.h>

#include "kavro/e2e/testing/opaque_server.hpp"

namespace kavro::e2e {
namespace {

// A finished registration as both sides see it: the server's setup and record, the latter being
// the client's upload unchanged, and the export key for comparison with the one a login returns.
struct Registered {
  testing::OpaqueServerSetup setup;
  std::vector<std::uint8_t> record;
  std::vector<std::uint8_t> export_key;
};

// Given to the server at registration and again at login; the two must agree for the record to
// match.
const std::string kCred = "user@example.com";

Registered register_user(std::string_view password, OpaqueKsf ksf) {
  auto setup = testing::opaque_server_setup();
  EXPECT_TRUE(setup);
  auto start = opaque_registration_start(text_bytes(password));
  EXPECT_TRUE(start);
  auto resp = testing::opaque_server_registration_response(*setup, start->request, text_bytes(kCred));
  EXPECT_TRUE(resp);
  OpaqueOptions opts;
  opts.ksf = ksf;
  auto fin = opaque_registration_finish(std::move(start->state), text_bytes(password), *resp, opts);
  EXPECT_TRUE(fin);
  EXPECT_EQ(fin->upload.size(), kRegistrationUploadSize);
  return {*setup, fin->upload, std::vector<std::uint8_t>(fin->export_key.span().begin(), fin->export_key.span().end())};
}

// Runs one login and returns the client's result. Client and server contexts are separate so that
// a test can make them differ, and known = false hands the server an empty record. The server's
// finish and the session key comparison run only if the client succeeded.
E2eResult<OpaqueLoginFinish> login(const Registered& r, std::string_view password, std::string_view client_ctx,
                                   std::string_view server_ctx, OpaqueKsf ksf, bool known = true) {
  auto ls = opaque_login_start(text_bytes(password));
  if (!ls) return std::unexpected(ls.error());
  auto ke2 = testing::opaque_server_ke2(r.setup, known ? Bytes(r.record) : Bytes(), text_bytes(kCred), ls->ke1,
                                        text_bytes(server_ctx));
  if (!ke2) return std::unexpected(ke2.error());
  OpaqueOptions opts{text_bytes(client_ctx), ksf, {}, {}};
  auto lf = opaque_login_finish(std::move(ls->state), text_bytes(password), ke2->ke2, opts);
  if (lf) {
    auto session = testing::opaque_server_finish(ke2->state, lf->ke3);
    EXPECT_TRUE(session);
    if (session) {
      EXPECT_TRUE(*session == lf->session_key);
    }
  }
  return lf;
}

TEST(E2eOpaque, RoundTripAndFailures) {
  const std::string ctx = "kavro.example OPAQUE v1";
  auto r = register_user("correct horse", OpaqueKsf::Identity);
  auto ok = login(r, "correct horse", ctx, ctx, OpaqueKsf::Identity);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(std::vector<std::uint8_t>(ok->export_key.span().begin(), ok->export_key.span().end()), r.export_key);
  EXPECT_EQ(ok->ke3.size(), kKe3Size);

  // Another password gives another randomized password, so the unmasked envelope is noise and the
  // tag check fails.
  EXPECT_EQ(login(r, "wrong horse", ctx, ctx, OpaqueKsf::Identity).error().kind, E2eErrorKind::InvalidLogin);
  // The envelope does not cover the context, so the tag passes here and it is the server MAC that
  // fails, with the same error kind.
  EXPECT_EQ(login(r, "correct horse", ctx, "other.example OPAQUE v1", OpaqueKsf::Identity).error().kind,
            E2eErrorKind::InvalidLogin);
  // An unknown user's fake record looks like a wrong password.
  EXPECT_EQ(login(r, "correct horse", ctx, ctx, OpaqueKsf::Identity, false).error().kind, E2eErrorKind::InvalidLogin);
  // A record made with another stretching does not log in.
  EXPECT_EQ(login(r, "correct horse", ctx, ctx, OpaqueKsf::Argon2id).error().kind, E2eErrorKind::InvalidLogin);
}

// Covers the default stretching, which runs once in registration and once in login, and an empty
// context on both sides.
TEST(E2eOpaque, Argon2idRegistrationLogsIn) {
  auto r = register_user("pw", OpaqueKsf::Argon2id);
  auto ok = login(r, "pw", "", "", OpaqueKsf::Argon2id);
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::vector<std::uint8_t>(ok->export_key.span().begin(), ok->export_key.span().end()), r.export_key);
}

TEST(E2eOpaque, MessageSizesElementsAndEmptyPassword) {
  EXPECT_EQ(opaque_registration_start({}).error().kind, E2eErrorKind::InvalidArgument);
  EXPECT_EQ(opaque_login_start({}).error().kind, E2eErrorKind::InvalidArgument);
  auto pw = text_bytes("pw");
  auto rs = opaque_registration_start(pw);
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->request.size(), kRegistrationRequestSize);
  // The finish steps take the state by value, so passing rs->state without a move copies it and
  // the same start serves several cases.
  EXPECT_EQ(opaque_registration_finish(rs->state, {}, std::vector<std::uint8_t>(64, 1)).error().kind,
            E2eErrorKind::InvalidArgument);
  // One byte short of 64, so the size check rejects it before an element is looked at.
  EXPECT_EQ(opaque_registration_finish(rs->state, pw, std::vector<std::uint8_t>(63, 1)).error().kind,
            E2eErrorKind::MalformedMessage);
  // The identity element (all zeros) and a non-canonical encoding.
  EXPECT_EQ(opaque_registration_finish(rs->state, pw, std::vector<std::uint8_t>(64, 0)).error().kind,
            E2eErrorKind::OpaqueProtocol);
  EXPECT_EQ(opaque_registration_finish(rs->state, pw, std::vector<std::uint8_t>(64, 0xFF)).error().kind,
            E2eErrorKind::MalformedMessage);

  auto ls = opaque_login_start(pw);
  ASSERT_TRUE(ls);
  EXPECT_EQ(ls->ke1.size(), kKe1Size);
  OpaqueOptions opts{{}, OpaqueKsf::Identity, {}, {}};
  // One below and one above the 320 bytes of KE2, and empty: the size must match exactly.
  for (std::size_t n : {319u, 321u, 0u}) {
    EXPECT_EQ(opaque_login_finish(ls->state, pw, std::vector<std::uint8_t>(n, 1), opts).error().kind,
              E2eErrorKind::MalformedMessage);
  }
  EXPECT_EQ(opaque_login_finish(ls->state, {}, std::vector<std::uint8_t>(320, 1), opts).error().kind,
            E2eErrorKind::InvalidArgument);
  // The size is right, so this reaches the element checks, where the all-zero evaluated element
  // counts as the identity.
  EXPECT_EQ(opaque_login_finish(ls->state, pw, std::vector<std::uint8_t>(320, 0), opts).error().kind,
            E2eErrorKind::OpaqueProtocol);
}

}  // namespace
}  // namespace kavro::e2e
