/*
 * Checks the in-memory store's answers for present, absent and unavailable items, and the swapping
 * of the process-wide store. No test here reads or writes a real keyring.
 */
#include "platform/store/SecretStore.h"

#include <gtest/gtest.h>

namespace platform::store {
namespace {

TEST(MemorySecretStore, KeepsOneSecretPerItem) {
  MemorySecretStore store;
  EXPECT_EQ(store.get("a").status, SecretStore::Status::NotFound);
  ASSERT_TRUE(store.set("a", "one"));
  ASSERT_TRUE(store.set("b", "two"));
  ASSERT_TRUE(store.set("a", "three"));
  const auto a = store.get("a");
  EXPECT_EQ(a.status, SecretStore::Status::Ok);
  EXPECT_EQ(a.secret, "three");
  EXPECT_TRUE(store.remove("a"));
  EXPECT_TRUE(store.remove("a"));  // removing what is not there succeeds
  EXPECT_EQ(store.get("a").status, SecretStore::Status::NotFound);
  EXPECT_EQ(store.peek("b"), "two");
}

TEST(MemorySecretStore, UnavailableStoreFailsEveryCall) {
  MemorySecretStore store;
  ASSERT_TRUE(store.set("a", "one"));
  store.setAvailable(false);
  EXPECT_EQ(store.get("a").status, SecretStore::Status::Failed);
  EXPECT_FALSE(store.set("a", "two"));
  EXPECT_FALSE(store.remove("a"));
  store.setAvailable(true);
  // Switching the store off keeps its items, and the refused set left the old value in place.
  EXPECT_EQ(store.get("a").secret, "one");
}

TEST(SecretStoreShared, TestsCanReplaceTheSharedStore) {
  auto fake = std::make_shared<MemorySecretStore>();
  SecretStore::setSharedForTests(fake);
  EXPECT_EQ(&SecretStore::shared(), fake.get());
  SecretStore::setSharedForTests(nullptr);
  // With the slot emptied, shared() builds a LibsecretStore; its constructor only records names,
  // so this needs no running Secret Service.
  EXPECT_NE(dynamic_cast<LibsecretStore*>(&SecretStore::shared()), nullptr);
}

}  // namespace
}  // namespace platform::store
