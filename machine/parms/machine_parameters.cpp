/*
 * Thin access to the ZRFparm store by id or name, plus conversions that read the resolution or
 * speed range at each call, so a changed parameter counts from the next conversion on.
 */
#include "machine/parms/machine_parameters.h"

#include "frameworklib/parms/zrf_parm.h"

namespace {

constexpr double kMillimetresPerInch = 25.4;
constexpr int kPercent = 100;

int32_t Counts(double millimetres, int32_t resolutionId) {
    // The cast drops the fraction towards zero: 10 mm at 600 counts per inch is 236.2 and gives
    // 236.
    return static_cast<int32_t>(millimetres * parm::Value(resolutionId) / kMillimetresPerInch);
}

}  // namespace

int parm::Int(int32_t id) {
    return static_cast<int>(ZRFparm::ById(id));
}

double parm::Value(int32_t id) {
    return ZRFparm::ById(id).Value();
}

int parm::Int(const char* name) {
    return static_cast<int>(ZRFparm::Find(name));
}

double parm::Value(const char* name) {
    return ZRFparm::Find(name).Value();
}

bool parm::Enabled(int32_t id) {
    return Int(id) != 0;
}

void parm::Set(int32_t id, double value) {
    ZRFparm::ById(id).SetValue(value, false);
}

int32_t XCounts(double millimetres) {
    return Counts(millimetres, parm::kCarriageResolution);
}
int32_t YCounts(double millimetres) {
    return Counts(millimetres, parm::kBeltResolution);
}
int32_t ZCounts(double millimetres) {
    return Counts(millimetres, parm::kHeightResolution);
}

int32_t BeltSpeed(int percent) {
    // Multiplying before dividing keeps the integer share: 45 percent of a range of 250 is 11250 /
    // 100 = 112, while 45 / 100 would already be 0.
    return percent * parm::Int(parm::kBeltMaxSpeedRange) / kPercent;
}

int32_t CarriageJogSpeed() {
    return parm::Int(parm::kCarriageJogSpeed) * parm::Int(parm::kCarriageMaxSpeedRange) / 100;
}
