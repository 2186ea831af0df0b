// The configuration store's own rule: the board identifier (token 0x7D) is published once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ConfigStore.h"

using namespace Board;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

TEST(ConfigStorePublishOnce, OverwritingThePublishedIdentifierIsReported) {
  ConfigStore Store;
  EXPECT_EQ(Store.Set8(0x7D, 0x25), 0u);
  EXPECT_THAT(Store.Unexpected(), IsEmpty());
  EXPECT_EQ(Store.Set8(0x7D, 0x26), 0u);  // still served, as the platform's store would
  EXPECT_THAT(Store.Unexpected(), ElementsAre(HasSubstr("over the published identifier 0x25")));
  EXPECT_EQ(Store.BoardId, 0x26);
}

TEST(ConfigStorePublishOnce, OffForTestsOfTheBareAccessor) {
  ConfigStore Store;
  Store.BoardIdPublishedOnce = false;
  Store.BoardId = 0x25;
  EXPECT_EQ(Store.Set8(0x7D, 0x26), 0u);
  EXPECT_THAT(Store.Unexpected(), IsEmpty());
}

}  // namespace
