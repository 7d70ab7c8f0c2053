// The text forms of URL parts.
#include "network/url.hpp"

#include <gtest/gtest.h>

namespace vantoro {
namespace {

TEST(UrlText, ComponentEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode_component("task_1-A.b~"), "task_1-A.b~");
  EXPECT_EQ(percent_encode_component("a b&c=d#e/f?"), "a%20b%26c%3Dd%23e%2Ff%3F");
  EXPECT_EQ(percent_encode_component("\r\n任务"), "%0D%0A%E4%BB%BB%E5%8A%A1");
}

}  // namespace
}  // namespace vantoro
