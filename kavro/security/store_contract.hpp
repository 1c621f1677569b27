// The behaviour every CredentialStore back-end must show, run by the tests of
// each back-end.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kavro/security/credentials.hpp"

namespace kavro::security::testing {

inline CredentialMap fields(std::initializer_list<std::pair<const char*, std::string>> list) {
  CredentialMap m;
  for (const auto& [k, v] : list) {
    m.set(k, std::string_view(v));
  }
  return m;
}

// target_prefix keeps runs apart when a store is shared.
inline void check_store_contract(CredentialStore& store, const std::string& target_prefix, const std::string& sentinel) {
  const std::string t = target_prefix + "Kavro/account/0b9c2f4e-1d2a-4b3c-8d9e-0f1a2b3c4d5e";

  // Absent target.
  auto absent = store.read(t);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().kind, SecurityError::Kind::NotFound);
  EXPECT_EQ(absent.error().display(), "credenziale non trovata");
  EXPECT_FALSE(store.exists(t));
  EXPECT_TRUE(store.remove(t).has_value());

  // Round trip; the second write replaces the first map whole.
  ASSERT_TRUE(store.write(t, fields({{"apiKey", "K1"}, {"apiSecret", sentinel}, {"passphrase", "P1"}})).has_value());
  auto got = store.read(t);
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(serialize_credential_map(*got).view(),
            "{\"apiKey\":\"K1\",\"apiSecret\":\"" + sentinel + "\",\"passphrase\":\"P1\"}");
  EXPECT_TRUE(store.exists(t));
  ASSERT_TRUE(store.write(t, fields({{"token", "T2"}})).has_value());
  got = store.read(t);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(serialize_credential_map(*got).view(), R"({"token":"T2"})");

  // Size limit at the boundary: {"k":"…"} is 8 bytes around the value.
  const std::string other = target_prefix + "Kavro/ai/api-key";
  ASSERT_TRUE(store.write(other, fields({{"k", std::string(kMaxCredentialBlob - 8, 'a')}})).has_value());
  got = store.read(other);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->get("k")->size(), kMaxCredentialBlob - 8);
  auto too_large = store.write(other, fields({{"k", std::string(kMaxCredentialBlob - 7, 'b')}}));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error(), SecurityError::too_large(kMaxCredentialBlob + 1));
  got = store.read(other);  // the refused write changed nothing
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->get("k")->view(), std::string(kMaxCredentialBlob - 8, 'a'));

  // Targets are independent; removal is idempotent.
  ASSERT_TRUE(store.remove(t).has_value());
  EXPECT_FALSE(store.exists(t));
  EXPECT_TRUE(store.exists(other));
  EXPECT_TRUE(store.remove(t).has_value());
  ASSERT_TRUE(store.remove(other).has_value());
  EXPECT_FALSE(store.exists(other));
}

}  // namespace kavro::security::testing
