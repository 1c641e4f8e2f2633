// Fuzz target: the compute block's formula compiler and the value-name look-ups of the blocks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fieldbus/gateway/ktb_fb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    KTB_FB_COMPUTE compute;
    compute.CompileFormula(text);
    compute.CompileFormula(text);
    if (compute.formulaCount > static_cast<int32_t>(KTB_FB_COMPUTE::kMaxFormula)) __builtin_trap();
    for (int i = 0; i < compute.formulaCount; ++i)
        if (compute.formula[i] >> 30) __builtin_trap();  // bits 30 and 31 stay clear
    KTB_FB_DELTA delta;
    volatile uint32_t sink = compute.ParameterAddress(text) + delta.ParameterAddress(text);
    (void)sink;
    delta.ConnectInput(text, 0x0400000A);
    delta.ConnectOutput(0x0400000B, text);
    delta.SetInputHalf(text, 1);
    return 0;
}
