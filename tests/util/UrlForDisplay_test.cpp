#include "libutil/UrlForDisplay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each URL with the form it is shown in and every text that is, or may be read
// as, (part of) its password: none of them may be shown.
struct Case {
  std::string url;
  std::string shown;
  std::vector<std::string> secrets;
};

const Case cases[] = {
    // Database URLs: password first.
    {"pq://s3cret:user@host/db/t/1", "pq://***:user@host/db/t/1", {"s3cret"}},
    {"PQ://s3cret:user@host/db/t/1", "PQ://***:user@host/db/t/1", {"s3cret"}},
    {"odbc://s3cret:user@dsn/schema/pano/17", "odbc://***:user@dsn/schema/pano/17", {"s3cret"}},
    {"Odbc://s3cret@x:user@dsn/t/1", "Odbc://***:user@dsn/t/1", {"s3cret", "@x"}},
    {"pq://s3cret:host/db/t/1", "pq://***:host/db/t/1", {"s3cret"}},
    // A raw ":" in the password: whichever ":" ends it, all of it is hidden.
    {"pq://pa:ss:w0rd:user@host/db/t/1", "pq://***:user@host/db/t/1", {"pa", "ss", "w0rd"}},
    {"odbc://pa:ss:dsn/t/1", "odbc://***:dsn/t/1", {"pa", "ss"}},
    // Raw "@" and "/" in the password.
    {"pq://p@ss/w0rd:user@host/db/t/1", "pq://***:user@host/db/t/1", {"p@ss", "w0rd"}},
    // Percent-encoded ":" and "@" are not separators.
    {"pq://pa%3Ass%40w0rd:user@host/db/t/1", "pq://***:user@host/db/t/1", {"pa", "ss", "w0rd"}},
    // A ":" later in the URL hides more than the password, never less.
    {"pq://s3cret:user@host/db/ta:ble/1", "pq://***:ble/1", {"s3cret"}},
    // No password: shown as given.
    {"pq://user@host/db/t/1", "pq://user@host/db/t/1", {}},
    {"pq://db/images/42", "pq://db/images/42", {}},
    {"odbc://tiles/schema/pano/17", "odbc://tiles/schema/pano/17", {}},
    // Web URLs: user first.
    {"http://user:s3cret@host/folder/", "http://user:***@host/folder/", {"s3cret"}},
    {"HTTPS://user:s3cret@host:8080/folder/", "HTTPS://user:***@host:8080/folder/", {"s3cret"}},
    {"ftp://user:s3cret@host/x/", "ftp://user:***@host/x/", {"s3cret"}},
    {"file://user:s3cret@/data/tiles/", "file://user:***@/data/tiles/", {"s3cret"}},
    {"http://user:pa:ss@host/", "http://user:***@host/", {"pa", "ss"}},
    {"http://user:p@ss@host/", "http://user:***@host/", {"p@ss", "ss@"}},
    {"http://user:pa/ss@host/", "http://user:***@host/", {"pa/ss"}},
    {"http://user:pa%3Ass@host/", "http://user:***@host/", {"pa", "ss"}},
    // An "@" in the path after a password hides up to it.
    {"http://user:s3cret@host/a@2x/", "http://user:***@2x/", {"s3cret"}},
    // Without a password: shown as given.
    {"http://host/folder/", "http://host/folder/", {}},
    {"http://user@host:8080/folder/", "http://user@host:8080/folder/", {}},
    {"http://host:8080/folder@2x/", "http://host:***@2x/", {}},
    // Local paths and texts without a scheme.
    {"/data/pano.exr", "/data/pano.exr", {}},
    {"/data/a:b@c/", "/data/a:b@c/", {}},
    {"C:\\data\\tiles\\", "C:\\data\\tiles\\", {}},
    {"://x:y@z", "://x:y@z", {}},
    {"", "", {}},
};

TEST(UrlForDisplay, HidesEveryTextThatMayBeThePassword) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string shown = urlForDisplay(c.url);
    EXPECT_EQ(shown, c.shown);
    for (const std::string& secret : c.secrets)
      EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
  }
}

TEST(UrlForDisplay, ShownFormIsStable) {
  // Messages wrap messages: showing a shown URL again changes nothing.
  for (const Case& c : cases)
    EXPECT_EQ(urlForDisplay(urlForDisplay(c.url)), urlForDisplay(c.url)) << c.url;
}

} // namespace
