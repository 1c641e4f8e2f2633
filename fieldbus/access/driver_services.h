#pragma once
// What the access devices need of the field devices they serve. The field-device library (the driver
// base and the automation object) implements this interface; the fieldbus never sees more of it.
//
//   AccDriver::RaiseError          - an error of the driver as a whole (axis -1); it passes the
//                                    automation object's error filter, the application's error sink
//                                    and reaches the main panel. The access devices raise the device
//                                    errors 428 to 435 with it, without sub-codes.
//   AccDriver::StartUp             - the driver's start-up (configures the device): 0 on success, else
//                                    1 to 8, mapped by ACC_DEV::ReportStartupResult.
//   AccDriver::WriteMappedOutputs  - copies the driver's mapped output bits and 16-bit values from their
//                                    bound variables into its transmit image.
//
// The automation object's side of the contract, kept as plain data on the access device and manager:
//   - adding a driver sets its access device's debug.logSource to the driver's own log source;
//   - the driver hands its I/O description table to ACC_DEV::SetIOList, which keeps its own copy;
//   - the start-up progress display is the AccProgressFn given to ACC_MANAGER::Connect;
//   - each automation cycle clears the SDO statistics, calls ACC_MANAGER::ReceivePDOs first and
//     ACC_MANAGER::SendPDOs last, waits on its timer together with ACC_MANAGER::receiveEvent, and
//     after raising a kept fieldbus error to the application clears it with ResetError.
#include <cstdint>
#include <functional>

class AccDriver {
  public:
    virtual ~AccDriver() = default;
    virtual void RaiseError(int32_t code, int32_t sub1, int32_t sub2, int32_t sub3,
                            const char* customText) = 0;
    virtual int StartUp() = 0;
    virtual void WriteMappedOutputs() = 0;
};

// The automation object's progress display during the connect pass: one line of text per call.
using AccProgressFn = std::function<void(const char* text)>;
