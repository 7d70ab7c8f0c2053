// The store's side of the upload cache: a download address that the image
// service gave for an uploaded reference image, remembered until it expires.
// The key is opaque to the store (the pipeline builds it from the account and
// the image content); times are whole seconds since 1970 on the caller's clock.
#include "workspace/core/store.hpp"
#include "workspace/core/store_detail.hpp"

namespace vantoro {

using store_detail::prepare_bound;

Result<std::optional<std::string>> WorkspaceStore::get_cached_upload_url(std::string_view cache_key, std::int64_t now) {
  return with_conn([&](sqlite::Connection& conn) -> Result<std::optional<std::string>> {
    std::string url;
    std::int64_t expires_at = 0;
    {
      STORE_TRY(st, prepare_bound(conn, "SELECT download_url, expires_at FROM kie_upload_cache WHERE cache_key = ?1",
                                  cache_key));
      STORE_TRY(has_row, st.step());
      if (!has_row) return std::optional<std::string>{};
      STORE_TRY(u, st.text(0));
      STORE_TRY(e, st.int64(1));
      url = std::move(u);
      expires_at = e;
    }
    if (expires_at > now) return std::optional<std::string>(std::move(url));
    // Expired (an address is not used at its expiry second): drop it; a failure
    // of this clean-up does not change the answer.
    (void)conn.execute("DELETE FROM kie_upload_cache WHERE cache_key = ?1", cache_key);
    return std::optional<std::string>{};
  });
}

Status WorkspaceStore::put_cached_upload_url(std::string_view cache_key, std::string_view download_url,
                                             std::int64_t expires_at) {
  return with_conn([&](sqlite::Connection& conn) -> Status {
    STORE_CHECK(
        conn.execute("INSERT INTO kie_upload_cache (cache_key, download_url, expires_at) VALUES (?1, ?2, ?3) "
                     "ON CONFLICT(cache_key) DO UPDATE SET download_url = excluded.download_url, "
                     "expires_at = excluded.expires_at",
                     cache_key, download_url, expires_at));
    return {};
  });
}

Status WorkspaceStore::delete_cached_upload_url(std::string_view cache_key, std::string_view download_url) {
  return with_conn([&](sqlite::Connection& conn) -> Status {
    // Only while the row still holds that address: a newer upload that another
    // task recorded meanwhile stays.
    STORE_CHECK(conn.execute("DELETE FROM kie_upload_cache WHERE cache_key = ?1 AND download_url = ?2", cache_key,
                             download_url));
    return {};
  });
}

}  // namespace vantoro
