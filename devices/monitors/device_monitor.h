#pragma once
// The device monitor: the process image of one field device, a column per module of its I/O list,
// each PDO as a whole and each named field bit by bit, changed values flashing white and fading.
// A technician forces a field with Ctrl and a press (its bits then come from the PDO's OR value),
// flips a forced bit with a press, and types a new value into a forced wider field.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "frameworklib/ui/hud_monitors.h"
#include "frameworklib/ui/hud_wnd.h"

class ZRFdrv;
struct ACC_PDO;

class ZRFdrvMonitor;

// The value box over one forced field: the text typed, written into the field on Enter.
class ZRFdrvMonitorEditBox {
  public:
    static constexpr int kId = 10001;
    static constexpr size_t kMaxText = 255;
    ZRFdrvMonitorEditBox(ZRFdrvMonitor& monitor, int column, int row, const os::Rect& rect)
        : monitor_(monitor), column_(column), row_(row), rect_(rect) {}
    void SetText(const std::string& text) { text_ = text.substr(0, kMaxText); }
    const std::string& Text() const { return text_; }
    const os::Rect& Rect() const { return rect_; }
    int Column() const { return column_; }
    int Row() const { return row_; }
    // Writes the text as a decimal number (0 when it is not one) and ends the box.
    void Enter();

  private:
    ZRFdrvMonitor& monitor_;
    int column_, row_;
    os::Rect rect_;
    std::string text_;
};

class ZRFdrvMonitor : public HUDwnd {
  public:
    static constexpr int kColumns = 8;
    static constexpr int kRows = 64;
    static constexpr int kColumnWidth = 160;
    static constexpr uint8_t kFadeStart = 200;

    // A cell descriptor: forced bit, PDO index (0-7 received, 8-15 transmitted), width and offset.
    struct Cell {
        bool forced = false;
        int pdo = 0;
        int width = 0;
        int offset = 0;
        uint32_t Pack() const;
        static Cell Unpack(uint32_t word);
    };

    using HUDwnd::HUDwnd;
    ~ZRFdrvMonitor() override;
    // Opens the window for the driver, or closes it when it is open. Nothing without the driver's
    // access device or I/O list.
    void Open(int x, int y, ZRFdrv* driver);
    void Close() override;
    void DrawHeader(ZRFdc& dc) override;
    void DrawContent(ZRFdc& dc) override;
    void OnInput(int keyFlags, int x, int y) override;
    void OnButton(int index) override;

    int ModuleColumns() const { return columns_; }
    int MostRows() const { return mostRows_; }
    Cell CellAt(int column, int row) const { return Cell::Unpack(cells_[size_t(column)][size_t(row)]); }
    ZRFdrvMonitorEditBox* EditBox() { return editBox_.get(); }
    bool Dumping() const { return dumping_; }
    // Writes `value` into the bits of the field of a cell (the value box's Enter).
    void WriteField(int column, int row, int64_t value);

  private:
    friend class ZRFdrvMonitorEditBox;
    ACC_PDO* Pdo(int index) const;
    uint64_t PdoData(int index) const;
    void Walk(ZRFdc& dc);
    void DrawFaded(ZRFdc& dc, const os::Rect& rect, const std::string& text, uint8_t& level, bool changed,
                   bool forced, unsigned format);
    void ToggleForce(const Cell& cell, int column, int row);
    void UpdateOverrideFlag();

    ZRFdrv* driver_ = nullptr;
    int columns_ = 0, mostRows_ = 0;
    std::array<std::array<uint32_t, kRows>, kColumns> cells_{};
    std::array<uint64_t, 16> lastPdo_{};
    std::array<uint8_t, 16> pdoFade_{};
    std::array<std::array<uint8_t, kRows>, kColumns> fieldFade_{};
    std::array<std::array<uint64_t, kRows>, kColumns> lastField_{};
    bool dumping_ = false;
    std::unique_ptr<ZRFdrvMonitorEditBox> editBox_;
};

// Pool entry `row` of the device monitors (row in 0 … 63).
ZRFdrvMonitor& DeviceMonitorPool(int row);
