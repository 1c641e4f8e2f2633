// Function blocks: value addresses, the formula compiler, defaults and the values streamed back.
#include "fieldbus/gateway/ktb_fb.h"

#include <gtest/gtest.h>

#include <bit>

namespace {

TEST(KtbFb, ParameterAddressFollowsSlotHalfAndClass) {
    KTB_FB_PID pid;
    pid.id = 2;
    EXPECT_EQ(pid.ParameterAddress("Ki"), 0x0408082Au);  // high half of input slot 3
    EXPECT_EQ(pid.ParameterAddress("ki"), 0x0408082Au);
    EXPECT_EQ(pid.ParameterAddress("p"), 0x0400042Bu);      // output slot 2, low half
    EXPECT_EQ(pid.ParameterAddress("alert"), 0x04000C2Au);  // alert slot 4 is not an output
    EXPECT_EQ(pid.ParameterAddress("nothing"), 0u);
    EXPECT_EQ(pid.ParameterAddress(""), 0u);  // unnamed halves are never found
}

TEST(KtbFb, ConnectionWordsOfTheDownload) {
    EXPECT_EQ(KtbFbSourceWord(0x0408082A), 0x8520000Du);
    // Block word: base, the address's area bits and the half's position in the block.
    EXPECT_EQ(KtbFbBlockWord(0x85000000u, 0x0408082A, 12, 2), 0x85000000u | 0x00200000u | 11u);
    EXPECT_EQ(KtbFbOutputDestinationWord(0x0400042B),
              0xC5000000u | 0x00200000u | 18u);  // half 0, slot 1, block 2
}

TEST(KtbFb, FormulaStatementsBecomeWords) {
    EXPECT_EQ(CompileFormulaWords("v3=v1+v2;", 0), (std::vector<uint32_t>{0x0040082B}));
    // A field a statement does not name keeps the value of the statement before.
    const auto words = CompileFormulaWords("v3=v1+v2; r1=v4*p2;  =t-;", 0);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1], 0x0040002Au | 1u << 8 | 0u << 10 | 3u << 16 | 2u << 20);
    EXPECT_EQ(words[2], (words[1] & ~0xFFu & ~(0x3FFu << 8) & ~(0x3Fu << 14) & ~(0x3Fu << 20)) | '-' |
                            3u << 8 | 0xFu << 10 | 3u << 14 | 0xFu << 16 | 3u << 20 | 0xFu << 22);
    // The float mark holds until the end of its statement; bit 29 stays from the first "f" on.
    const auto floats = CompileFormulaWords("v1=v2+v3;fv1=fv2*v3;v4=v5-v6;", 0);
    ASSERT_EQ(floats.size(), 3u);
    EXPECT_EQ(floats[0] & (7u << 26 | 1u << 29), 0u);
    EXPECT_EQ(floats[1] & (7u << 26 | 1u << 29), 1u << 26 | 1u << 27 | 1u << 28 | 1u << 29);
    EXPECT_EQ(floats[2] & (7u << 26 | 1u << 29), 1u << 29);
    EXPECT_EQ(floats[2] >> 30, 0u);
}

TEST(KtbFb, FormulaHoldsAtMost64Words) {
    KTB_FB_COMPUTE compute;
    EXPECT_TRUE(compute.CompileFormula("v3=v1+v2;"));
    EXPECT_TRUE(compute.CompileFormula("v4=v3+v3;"));
    EXPECT_EQ(compute.formulaCount, 2);
    EXPECT_EQ(compute.formula[1] & 0xFF, uint32_t{'+'});
    std::string many;
    for (int i = 0; i < 70; ++i) many += "v1=v1+v2;";
    EXPECT_FALSE(compute.CompileFormula(many));
    EXPECT_EQ(compute.formulaCount, 64);
}

TEST(KtbFb, DefaultsOfTheKinds) {
    KTB_FB_DELTA delta;
    EXPECT_EQ(delta.parameterCount, 11);
    EXPECT_EQ(delta.inputCount, 3);
    EXPECT_EQ(delta.parameters[0], 1u);
    EXPECT_EQ(delta.parameters[5], 1u);
    EXPECT_EQ(static_cast<int32_t>(delta.parameters[7]), -1);
    EXPECT_EQ(delta.parameters[8], 1u);
    EXPECT_EQ(delta.Input(3), 0x7FFFFFFF80000000ull);

    KTB_FB_PID pid;
    EXPECT_EQ(std::bit_cast<float>(pid.parameters[1]), -100.0f);
    EXPECT_EQ(std::bit_cast<float>(pid.parameters[2]), 100.0f);
    EXPECT_EQ(pid.parameters[9], 1u);
    EXPECT_EQ(pid.parameters[14], 1u);
    EXPECT_EQ(pid.parameters[12], 0u);

    KTB_FB_SELECTOR selector;
    EXPECT_EQ(selector.parameterCount, 0);
    EXPECT_EQ(selector.inputCount, 4);
}

TEST(KtbFb, StreamedValuesFillOutputsAndMergeGatewayFedInputs) {
    KTB_FB_COMPUTE block;
    ASSERT_TRUE(block.ConnectInput("v2", 0x04000010));  // high half of slot 1 is fed by the gateway
    EXPECT_FALSE(block.ConnectInput("r1", 0x04000010));
    block.SetInput(1, 0x1111111122222222ull);
    block.OnStreamedValues(255, 0, {0xAAAAAAAABBBBBBBBull, 5, 6, 7});
    EXPECT_EQ(block.Input(1), 0xAAAAAAAA22222222ull);
    EXPECT_EQ(block.Input(2), 0u);  // no gateway-fed bits
    block.OnStreamedValues(255, 1, {1, 2, 3, 4});
    EXPECT_EQ(block.Output(4), 4u);
    block.OnStreamedValues(2, 1, {9, 0, 0, 0});
    EXPECT_EQ(block.Output(2), 9u);
    EXPECT_EQ(block.Output(1), 1u);
    block.OnStreamedValues(5, 1, {9, 0, 0, 0});  // no such slot
    EXPECT_EQ(block.Output(1), 1u);
}

TEST(KtbFb, PidRefreshComputesTheDisplayValues) {
    KTB_FB_PID pid;
    pid.OnStreamedValues(2, 1,
                         {uint64_t{std::bit_cast<uint32_t>(2.5f)} << 32 | std::bit_cast<uint32_t>(1.0f)});
    pid.OnStreamedValues(3, 1,
                         {uint64_t{std::bit_cast<uint32_t>(0.25f)} << 32 | std::bit_cast<uint32_t>(0.5f)});
    pid.parameters[3] = 3;  // value_mul
    pid.parameters[4] = 2;  // value_div
    ASSERT_TRUE(pid.SetInputHalf("value", 10));
    pid.parameters[6] = 0;  // ffwd_div 0 shows 0
    pid.Refresh();
    EXPECT_TRUE(pid.setPointIsFloat);
    EXPECT_EQ(pid.resultScaled, 4.25f);
    EXPECT_EQ(pid.valueScaled, 15.0f);
    EXPECT_EQ(pid.ffwdScaled, 0.0f);
}

}  // namespace
