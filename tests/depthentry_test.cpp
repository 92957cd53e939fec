#include "ui/depthentry.h"

#include <gtest/gtest.h>

namespace {

TEST(DepthEntry, ReadsTheNumberAtTheStartOfTheTrimmedEntry)
{
    const struct {
        const char* entry;
        double metres;
    } cases[] = {
        {"12.5", 12.5}, {".", 0},    {"1.2.3", 1.2}, {".5", 0.5}, {"5.", 5},
        {"  7 ", 7},    {"", 0},     {"   ", 0},      {"60.02", 60.02}, {"0012", 12},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(sub::readDepth(c.entry), c.metres) << c.entry;
}

TEST(DepthEntry, DepthValueRoundsTiesToEvenAndRefusesBeyondSixtyMetres)
{
    const struct {
        const char* entry;
        std::optional<int> value;
    } cases[] = {
        {"12.5", 250},  {"60", 1200},   {"60.02", 1200},        {"60.03", std::nullopt},
        {"0.125", 2},   {"0.375", 8},   {".", 0},               {"1.2.3", 24},
        {"12", 240},    {"70", std::nullopt}, {"99999", std::nullopt},
        {"99999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "9999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "9999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sub::depthValue(c.entry), c.value) << c.entry;
}

TEST(DepthEntry, KeyFilterPassesDigitsPointAndBackspaceOnly)
{
    for (char32_t c : {U'0', U'5', U'9', U'.', U'\b'}) EXPECT_TRUE(sub::entryAcceptsKey(c)) << int(c);
    for (char32_t c : {U'a', U'-', U' ', U'+', U'/', U':', U',', U'e', U'\r', U'\x1b', U'米'})
        EXPECT_FALSE(sub::entryAcceptsKey(c)) << int(c);
}

TEST(DepthEntry, PastedTextKeepsOnlyDigitsAndPoints)
{
    EXPECT_EQ(sub::entryFilter("-5"), "5");
    EXPECT_EQ(sub::entryFilter("a1b2.5c"), "12.5");
    EXPECT_EQ(sub::entryFilter(" 1,5 米"), "15");
}

} // namespace
