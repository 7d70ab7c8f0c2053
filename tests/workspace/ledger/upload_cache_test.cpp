// The upload cache: a remembered address is used only while its expiry lies
// after the caller's current time.
#include <gtest/gtest.h>

#include "ledger_fixture.hpp"

namespace vantoro {
namespace {

using UploadCacheTest = test::LedgerFixture;

TEST_F(UploadCacheTest, LookupAnswersOnlyBeforeExpiryAndDropsExpiredRows) {
  struct Case {
    std::int64_t expires_at;
    std::int64_t now;
    bool hit;
  };
  const Case cases[] = {
      {1000, 999, true},   {1000, 1000, false},  // expired at exactly now
      {1000, 1001, false}, {-5, -6, true},       // signed comparison
      {0, 0, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store->put_cached_upload_url("key", "https://x/a.png", c.expires_at));
    auto r = store->get_cached_upload_url("key", c.now);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->has_value(), c.hit) << c.expires_at << " at " << c.now;
    if (c.hit) {
      EXPECT_EQ(**r, "https://x/a.png");
    }
    EXPECT_EQ(count("kie_upload_cache"), c.hit ? 1 : 0) << c.expires_at << " at " << c.now;
  }
  auto miss = store->get_cached_upload_url("absent", 0);
  ASSERT_TRUE(miss);
  EXPECT_FALSE(*miss);
}

TEST_F(UploadCacheTest, PutReplacesAndDeleteNeedsTheSameAddress) {
  ASSERT_TRUE(store->put_cached_upload_url("key", "https://x/old.png", 100));
  ASSERT_TRUE(store->put_cached_upload_url("key", "https://x/new.png", 200));
  EXPECT_EQ(count("kie_upload_cache"), 1);
  EXPECT_EQ(**store->get_cached_upload_url("key", 150), "https://x/new.png");

  // A task that saw the old address does not remove the newer one.
  ASSERT_TRUE(store->delete_cached_upload_url("key", "https://x/old.png"));
  EXPECT_EQ(count("kie_upload_cache"), 1);
  ASSERT_TRUE(store->delete_cached_upload_url("key", "https://x/new.png"));
  EXPECT_EQ(count("kie_upload_cache"), 0);
}

}  // namespace
}  // namespace vantoro
