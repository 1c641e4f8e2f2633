/*
 * Checks the machine model's error handling, its state right after construction and the release of
 * its drives. A fixture creates the parameter catalogue, sets the two Z values the fold lift
 * depends on and installs a Z drive, so each test starts from a new model. The error tests pass
 * records to OnError and read the result from the drive's move flag and target. The release test
 * instead follows reference counts across ReleaseDrivers.
 */
#include "machine/model/plotter.h"

#include <gtest/gtest.h>

#include "catalogue_fixture.h"
#include "devices/base/zrf_drv.h"

namespace {

ErrorRecord Record(int32_t code) {
    ErrorRecord record;
    record.code = code;
    return record;
}

class PlotterTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        Create(0);
        // The resolution is per inch: 2540000 / 25.4 gives the 100000 pulses per millimetre that
        // the fold test expects.
        ZRFparm::Find("Motion.CarriageHeight.EncoderResolution").SetValue(2540000.0, false);
        ZRFparm::Find("Motion.Carriage.WipingPositionZ").SetValue(-1000, false);
        plotter.zAxisDrv = new ZRFdrv;
    }

    PLOTTER plotter;
};

TEST_F(PlotterTest, FoldLiftsTheCarriageFourMillimetresAboveTheWipingHeight) {
    ErrorRecord fold = Record(PLOTTER::kFoldDetected);
    EXPECT_TRUE(plotter.OnError(&fold));
    ZRFaxis& z = *plotter.zAxisDrv->Axis(0);
    EXPECT_EQ(plotter.zAxisDrv->Flag(0, kFlagMove), 1);
    // The lift is added to the negative wiping height, so the target is 400000 - 1000 = 399000
    // pulses.
    EXPECT_EQ(z.moveTarget, 4 * 100000 - 1000);  // 4 mm at 100000 pulses per millimetre

    // The flag is still set from the fold, so it is cleared by hand; otherwise the last check
    // could not show that code 77 starts no move.
    plotter.zAxisDrv->SetFlag(0, kFlagMove, 0);
    ErrorRecord other = Record(77);
    EXPECT_TRUE(plotter.OnError(&other));
    EXPECT_EQ(plotter.zAxisDrv->Flag(0, kFlagMove), 0);
}

TEST_F(PlotterTest, ModelsTwelveAndThirteenFilterWithTheirOwnFilter) {
    plotter.modelErrorFilter = [](ErrorRecord* record) { return record->code != 77; };
    ErrorRecord error = Record(77);
    for (int8_t model : {12, 13}) {
        plotter.modelId = model;
        EXPECT_FALSE(plotter.OnError(&error));
    }
    // The same filter stays installed and would still reject 77, so a true result here shows that
    // model 11 does not consult it.
    plotter.modelId = 11;
    EXPECT_TRUE(plotter.OnError(&error));
    // The fold lift happens whatever the model filter decides.
    plotter.modelId = 12;
    ErrorRecord fold = Record(PLOTTER::kFoldDetected);
    EXPECT_TRUE(plotter.OnError(&fold));
    EXPECT_EQ(plotter.zAxisDrv->Flag(0, kFlagMove), 1);
}

TEST_F(PlotterTest, ProcessImageStartsIdle) {
    EXPECT_TRUE(plotter.wiperReadyEvent->isSet());
    EXPECT_TRUE(plotter.selectorRecord.selected);
    for (const RollRecord& roll : plotter.rolls) {
        EXPECT_EQ(roll.correction, 1.0);
        EXPECT_EQ(roll.externalDrv, nullptr);
        EXPECT_EQ(roll.diameter.gain, 1.0);
    }
    EXPECT_EQ(plotter.wideFlag.Get(), 0);
    EXPECT_EQ(plotter.mediaFeed.mediaFeeding.Get(), 0);
    for (const ExternalDevice& unit : plotter.externalDevices) EXPECT_EQ(unit.flags, 0);
    for (const CoverEntry& cover : plotter.safety.coverInputs) EXPECT_EQ(cover.active, 0);
    EXPECT_EQ(plotter.legacyMotionDrv, nullptr);
}

TEST_F(PlotterTest, ReleaseDriversKeepsTheSecondReferencesAndTheExternalUnits) {
    ZRFdrv* winder = plotter.winderDrv = new ZRFdrv;
    // The winder now has two references. ReleaseDrivers gives up the one behind winderDrv, which
    // leaves a count of 1 for activeWinderDrv.
    plotter.activeWinderDrv = ZRFauto::RefDriver(winder);
    plotter.extWinderPlc = new ZRFdrv;
    plotter.beltHeaterDrv = new ZRFdrv;
    // The dual unwinder's drive in use is one of the pair, without a reference of its own.
    plotter.unwinderDrvs[1] = new ZRFdrv;
    plotter.unwinderDrv = plotter.unwinderDrvs[1];
    // This extra reference keeps the Z drive alive after the release, so its count can still be
    // read; the last line of the test gives it back.
    ZRFdrv* held = ZRFauto::RefDriver(plotter.zAxisDrv);

    plotter.ReleaseDrivers();
    EXPECT_EQ(plotter.zAxisDrv, nullptr);
    EXPECT_EQ(held->referenceCount, 1);
    EXPECT_EQ(plotter.winderDrv, nullptr);
    EXPECT_EQ(plotter.activeWinderDrv, winder);
    EXPECT_EQ(winder->referenceCount, 1);
    // The pair is released, and the drive in use points at neither of them any more (pages read it).
    EXPECT_EQ(plotter.unwinderDrvs[1], nullptr);
    EXPECT_EQ(plotter.unwinderDrv.load(), nullptr);
    EXPECT_NE(plotter.extWinderPlc, nullptr);
    EXPECT_NE(plotter.beltHeaterDrv, nullptr);
    ZRFauto::ReleaseDriver(&held);
}

}  // namespace
