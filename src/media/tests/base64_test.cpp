#include "media/base64.hpp"

#include <gtest/gtest.h>

using tavrin::media::base64_decode;
using tavrin::media::base64_encode;

TEST(Base64, EncodesWithPadding) {
    auto enc = [](std::string s) {
        return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    };
    EXPECT_EQ(enc(""), "");
    EXPECT_EQ(enc("f"), "Zg==");
    EXPECT_EQ(enc("fo"), "Zm8=");
    EXPECT_EQ(enc("foo"), "Zm9v");
    EXPECT_EQ(enc("foobar"), "Zm9vYmFy");
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(*base64_decode(base64_encode(all)), all);
}

TEST(Base64, DecodesCanonicalText) {
    EXPECT_EQ(*base64_decode("AAAA"), (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_EQ(*base64_decode("Zm8="), (std::vector<std::uint8_t>{'f', 'o'}));
    EXPECT_EQ(*base64_decode("Zg=="), (std::vector<std::uint8_t>{'f'}));
    EXPECT_TRUE(base64_decode("")->empty());
}

struct DecodeError {
    std::string input;
    std::string error;
};

class Base64Errors : public ::testing::TestWithParam<DecodeError> {};

TEST_P(Base64Errors, AnswersTheDecodersText) {
    auto r = base64_decode(GetParam().input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Texts, Base64Errors,
                         ::testing::Values(DecodeError{"AAA", "Invalid input length: 3"},
                                           DecodeError{"AAAAA", "Invalid input length: 5"},
                                           DecodeError{"AA*A", "Invalid symbol 42, offset 2."},
                                           DecodeError{"AAAA AAA", "Invalid symbol 32, offset 4."},
                                           DecodeError{"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
                                           DecodeError{"Zh==", "Invalid last symbol 104, offset 1."},
                                           DecodeError{"Zm9=", "Invalid last symbol 57, offset 2."},
                                           DecodeError{"A===", "Invalid padding"},
                                           DecodeError{"AA=A", "Invalid padding"},
                                           DecodeError{"AA==AAAA", "Invalid padding"},
                                           DecodeError{"====", "Invalid padding"}));
