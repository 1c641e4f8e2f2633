#pragma once
// SchneiderPLC, the driver of an M221 PLC on Modbus-TCP (the dryer's, the external unwinder's and
// winder's): the PLC's process image as three received and three transmitted 8-byte PDOs, exchanged by
// the Modbus access device as register polls and writes; the names of every point; the mapping slots
// onto the image; and the PLC's 18 alarm registers, read at start-up as the alarm text.
//
// The PLC program keeps the image in registers: the printer's RxPDO n in the four registers from
// 4 (n - 1), its TxPDO n in the four from 100 + 4 (n - 1), the alarms in registers 12 to 29. A value of
// a PDO is its four registers least significant first.
//
// Threads: Connect, Disconnect and Startup run on the thread that connects the fieldbus; SendCmd on the
// caller's, serialised by the link; the image belongs to the automation thread and the Modbus response
// thread (through the access device); QueryText on the caller's.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "devices/base/zrf_drv.h"
#include "fieldbus/access/modbus_plc_services.h"

class ACC_MANAGER;

class SchneiderPLC : public ZRFdrv, public ModbusPlcLink {
  public:
    static constexpr int kPdos = 3;
    static constexpr uint16_t kInputRegister = 0;
    static constexpr uint16_t kOutputRegister = 100;
    static constexpr uint16_t kAlarmRegister = 12;
    static constexpr size_t kAlarmCount = 18;
    static constexpr int32_t kErrDriver = 500;

    // The program's fieldbus manager; the unit number is not used.
    static std::unique_ptr<SchneiderPLC> Create(const char* name, int unit, const char* spec,
                                                const char* options);
    // `spec` "modbus:<PLC number>"; `options` may hold "NetAddress:<n>", the third number of the PLC's
    // address (default 1).
    SchneiderPLC(ACC_MANAGER& manager, const char* name, const char* spec, const char* options);

    using ZRFdrv::MapAnalogInput;
    using ZRFdrv::MapAnalogOutput;
    using ZRFdrv::MapDigitalInput;
    using ZRFdrv::MapDigitalOutput;

    // Every key is taken and nothing is stored.
    int SetConfig(const char*, int32_t, int32_t) override { return 1; }
    // "IO_Alarms" (any case): the alarm text.
    bool QueryText(const char* key, std::string& text, int axis) override;
    // Digital inputs: module 0 points 1-9 (receive bytes 0-1), module 1 points 1-16 (bytes 6-7).
    void MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) override;
    // Digital outputs: module 0 points 1-8 (transmit byte 0), module 2 points 1-16 (bytes 6-7).
    void MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable) override;
    // Analog inputs: module 0 points 1-2 (receive bytes 2-5), modules 3 and 4 points 1-4 (RxPDO 2, 3).
    void MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable) override;
    // Analog outputs: module 0 points 1-2 (transmit bytes 2-5), modules 5 and 6 points 1-4 (TxPDO 2, 3).
    void MapAnalogOutput(int module, int index, std::atomic<uint16_t>* variable) override;
    // Configures the PLC's PDOs and reads the alarm text; always 0.
    int Startup() override;

    std::string AlarmText() const;

  private:
    // Where the points of a mapping slot's module lie: the first image byte and the number of points
    // (bits for digital points, 16-bit words for analog ones).
    struct Area {
        bool input;
        bool digital;
        int module;
        int byte;
        int points;
    };

    void AddProcessImage();
    void RegisterErrors();
    void ReadAlarms();
    // The area holding point `index` of the module, or null (logged) when the module has no such point.
    const Area* FindArea(const char* slot, int module, int index, bool input, bool digital);
    // The image byte of point `index` (from 1); a digital point is bit (index - 1) mod 8 of it.
    static int PointByte(const Area& area, int index);

    std::array<uint64_t, kPdos> rx_{};
    std::array<uint64_t, kPdos> tx_{};
    mutable std::mutex alarmMutex_;
    std::string alarmText_;
};
