// The configuration store's own rules: the board identifier (token 0x7D) is published
// once, and the store answers by meaning at the numbers of the image it serves.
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

// Set to an image's numbers, the store answers each meaning there and nowhere else: the
// built-in numbers are then unknown tokens, as any other is.
TEST(ConfigStoreNumbers, AnswersByMeaningAtTheImagesNumbersOnly) {
  ConfigStore Store;
  Store.Numbers = {0x11, 0x22, 0x33};
  Store.BoardId = 0x25;
  Store.PcieBase = 0xC0000000;
  EXPECT_EQ(Store.Get8(0x11), 0x25);
  EXPECT_EQ(Store.Get64(0x22), 0xC0000000u);
  EXPECT_EQ(Store.GetPtr(0x33, 0x1000), &Store.SegmentTableBytes);
  EXPECT_THAT(Store.Unexpected(), IsEmpty());
  EXPECT_EQ(Store.Get8(0x7D), 0);
  EXPECT_EQ(Store.Get64(0x05), 0u);
  EXPECT_EQ(Store.GetPtr(0x06, 0x1000), nullptr);
  EXPECT_EQ(Store.Get8(0x22), 0);  // another meaning's number
  EXPECT_EQ(Store.Set8(0x7D, 0x26), 0x8000000Eu);
  EXPECT_EQ(Store.BoardId, 0x25);
  EXPECT_THAT(Store.Unexpected(), ElementsAre("Get8 of token 0x7D", "Get64 of token 0x5", "GetPtr of token 0x6",
                                              "Get8 of token 0x22", "Set8 of token 0x7D"));
}

}  // namespace
