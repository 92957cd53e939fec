// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/depthentry.h"

#include <gtest/gtest.h>

namespace {

// Reading stops at the first character that cannot go on with the number, so 1.2.3 gives 1.2. An
// entry without a digit, be it empty, blank or a lone point, reads as 0 and is no error.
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

// With the minus sign refused, no negative depth can be typed.
TEST(DepthEntry, KeyFilterPassesDigitsPointAndBackspaceOnly)
{
    for (char32_t c : {U'0', U'5', U'9', U'.', U'\b'}) EXPECT_TRUE(sub::entryAcceptsKey(c)) << int(c);
    for (char32_t c : {U'a', U'-', U' ', U'+', U'/', U':', U',', U'e', U'\r', U'\x1b', U'米'})
        EXPECT_FALSE(sub::entryAcceptsKey(c)) << int(c);
}

// The check is on the characters, not on the number, so two points pass and are left for readDepth
// to take as 0. White space alone keeps nothing, which is not the same as keeping an empty text.
TEST(DepthEntry, PasteIsTakenWholeOrNotAtAll)
{
    const struct {
        const char* name;
        const char* pasted;
        std::optional<std::string> kept;
    } cases[] = {
        {"number", "12.5", "12.5"},
        {"surrounding white space", " \t12.5\n", "12.5"},
        {"points only", "..", ".."},
        {"comma", "1,5", std::nullopt},
        {"exponent", "1e1", std::nullopt},
        {"hex", "0x10", std::nullopt},
        {"minus", "-5", std::nullopt},
        {"full-width digits", "１２.５", std::nullopt},
        {"inner space", "1 2", std::nullopt},
        {"unit", "12米", std::nullopt},
        {"white space only", "  ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sub::acceptedPaste(c.pasted), c.kept) << c.name;
}

TEST(DepthEntry, UnderflowIsTheSurfaceAndOverflowTooDeep)
{
    // 323 zeros and a 1 make 1e-324, less than half the smallest double (about 4.9e-324), so it
    // rounds to 0. Conversions such as std::from_chars report too small and too large alike as out
    // of range, yet here one must give 0 and the other no value.
    const std::string tiny = "0." + std::string(323, '0') + "1";     // below the smallest double
    const std::string tinier = "0." + std::string(400, '0') + "5";
    const std::string huge = "1" + std::string(400, '0');              // beyond the largest
    EXPECT_EQ(sub::readDepth(tiny), 0);
    EXPECT_EQ(sub::depthValue(tiny), 0);
    EXPECT_EQ(sub::depthValue(tinier), 0);
    EXPECT_EQ(sub::depthValue("." + std::string(400, '0') + "1"), 0);
    EXPECT_EQ(sub::depthValue(huge), std::nullopt);
}

} // namespace
