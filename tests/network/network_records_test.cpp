// The JSON forms of the credit balance and the connectivity result.
#include "network/network_records.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vantoro {
namespace {

TEST(NetworkRecords, CreditBalance) {
  EXPECT_EQ(serialize_credit_balance({12.0}), R"({"credits":12.0})");
  EXPECT_EQ(serialize_credit_balance({12.5}), R"({"credits":12.5})");
  EXPECT_EQ(serialize_credit_balance({std::numeric_limits<double>::infinity()}), R"({"credits":null})");
  EXPECT_EQ(serialize_credit_balance({std::numeric_limits<double>::quiet_NaN()}), R"({"credits":null})");
}

TEST(NetworkRecords, ProbeResult) {
  EXPECT_EQ(serialize_network_probe_result({true, 42, 401, "Kie.ai 官方接口连通正常（耗时 42 ms）"}),
            R"({"reachable":true,"latencyMs":42,"statusCode":401,"detail":"Kie.ai 官方接口连通正常（耗时 42 ms）"})");
  EXPECT_EQ(serialize_network_probe_result({false, 7, std::nullopt, "无法连接 \"x\""}),
            R"({"reachable":false,"latencyMs":7,"statusCode":null,"detail":"无法连接 \"x\""})");
}

}  // namespace
}  // namespace vantoro
