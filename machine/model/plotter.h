#pragma once
// The machine object: the one automation object of the printer and its process image. The device
// handles, the machine-level bits that the configurations bind and the error filter of every device
// and automation error live here.
//
// Threads: the automation thread reads and writes the bound members every cycle; the machine-control,
// UI and web threads read states and set requests. Every member is written whole.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "devices/base/zrf_auto.h"
#include "oslayer/sync/waitable.h"

class PLOTTER : public ZRFauto {
  public:
    static constexpr int32_t kFoldDetected = 71;
    // The carriage rises this far above its wiping height when a fold is detected.
    static constexpr double kFoldLiftMillimetres = 4.0;

    PLOTTER();
    explicit PLOTTER(ZRFauto::Options options);
    ~PLOTTER() override;

    // The machine's error filter: a fold lifts the carriage; models 12 and 13 decide by their own
    // filter; every other error goes on to the application's sink.
    bool OnError(ErrorRecord* record) override;
    void OnProgress(const char* text) override;
    // Drops this object's reference on each device handle, in the machine's order, and clears it.
    void ReleaseDrivers();

    // The per-model configuration sets these.
    int8_t modelId = 0;
    std::function<bool(ErrorRecord*)> modelErrorFilter;  // models 12 and 13
    std::function<void(const char*)> progress;           // the start-up progress line

    std::atomic<uint8_t> haltInput{0};
    std::atomic<uint8_t> haltCommand{0};
    // Manual reset, signalled; replaced by the wiper axis's completion event when the wiper exists.
    std::shared_ptr<os::Event> wiperReadyEvent = std::make_shared<os::Event>(true, true);

    // Device handles, null until created.
    ZRFdrv* xAxisDrv = nullptr;
    int32_t xAxisIndex = 0;
    ZRFdrv* yAxisDrv = nullptr;
    int32_t yAxisIndex = 0;
    ZRFdrv* zAxisDrv = nullptr;
    ZRFdrv* carriageDrv = nullptr;
    ZRFdrv* spareDrv = nullptr;
    int32_t zAxisIndex = 0;
    ZRFdrv* pmuDrv = nullptr;
    ZRFdrv* iss2Drv = nullptr;
    ZRFdrv* wiperDrv = nullptr;
    int32_t wiperAxisIndex = 0;
    ZRFdrv* winderDrv = nullptr;
    ZRFdrv* frontWinderDrv = nullptr;
    ZRFdrv* activeWinderDrv = nullptr;  // a second reference to the winder in use, never released alone
    ZRFdrv* unwinderDrv = nullptr;
    ZRFdrv* unwinderDrvs[2] = {nullptr, nullptr};
    ZRFdrv* feederDrv = nullptr;
    ZRFdrv* legacyMotionDrv = nullptr;
    ZRFdrv* legacyInkDrv = nullptr;
    ZRFdrv* inkHeaterDrv[2] = {nullptr, nullptr};
    ZRFdrv* ioModuleDrv = nullptr;
    ZRFdrv* dryerPlc = nullptr;
    ZRFdrv* extUnwinderPlc = nullptr;
    ZRFdrv* extWinderPlc = nullptr;
    ZRFdrv* washerDrv = nullptr;
    ZRFdrv* movingRollDrv = nullptr;
    int32_t movingRollAxisIndex = 0;
    ZRFdrv* keypadDrv = nullptr;
    ZRFdrv* afsIoDrv = nullptr;
    ZRFdrv* safetyPlcDrv = nullptr;
    ZRFdrv* beltHeaterDrv = nullptr;

  private:
    void LiftCarriageAboveWiping();
};

// The machine object of the process, built on first use.
PLOTTER& thePlotter();
