/*
 * Holds the fixed table of fieldbus error texts and gives it out in two ways: as a read-only view
 * of the rows, or row by row into an error registry. Both use the same table, so the rows a caller
 * lists and the rows registered cannot differ. Code and sub-code together tell the rows apart, and
 * table order is registration order.
 */
#include "fieldbus/access/fieldbus_errors.h"

#include "frameworklib/app/error_registry.h"

namespace {

// A code can have several rows: 401 has ten with negative subs before its sub 0 row, and 421 has
// subs 1, 2, 4, 8, 16 and 32 before its 0. Those of 421 are single bits, so a combined value such
// as 3 has no row of its own. The rows are not sorted by code (450 and 451 stand between 409 and
// 410), so a search must not rely on ascending order.
constexpr FieldbusErrorText kTexts[] = {
    {401, -38, "<FieldBus Init failure>|<Firmware timeout>", 0x90},
    {401, -37, "<FieldBus Init failure>|<Board already in use>", 0x90},
    {401, -35, "<FieldBus Init failure>|<Unsupported interface type>", 0x90},
    {401, -34, "<FieldBus Init failure>|<Interface not found>", 0x90},
    {401, -32, "<FieldBus Init failure>|<Firmware mismatch>", 0x90},
    {401, -31, "<FieldBus Init failure>|<Interface already in use>", 0x90},
    {401, -30, "<FieldBus Init failure>|<Interface communication failed>", 0x90},
    {401, -29, "<FieldBus Init failure>|<Firmware download error>", 0x90},
    {401, -25, "<FieldBus Init failure>|<VCI Driver error>", 0x90},
    {401, -24, "<FieldBus Init failure>|<Interface error>", 0x90},
    {401, 0, "<FieldBus Init failure>", 0x90},
    {402, 0, "<FieldBus Init failure>|<InitInterface failed>", 0x90},
    {403, 0, "<FieldBus Init failure>|<Can't set SDO timeout>", 0x90},
    {404, 0, "<FieldBus Init failure>|<Can't add node>", 0x90},
    {405, 0, "<FieldBus Init failure>|<Can't create TxPDO>", 0x90},
    {406, 0, "<FieldBus Init failure>|<Can't create RxPDO>", 0x90},
    {407, 0, "<FieldBus>|<Node not found>", 0x90},
    {408, 0, "<FieldBus>|<Can't set nodeguarding refresh>", 0x90},
    {409, 0, "<FieldBus>|<Can't set nodeguarding retry>", 0x90},
    {450, 0, "<FieldBus>|<Can't set producer heartbeat time>", 0x90},
    {451, 0, "<FieldBus>|<Can't set consumer heartbeat time>", 0x90},
    {410, 0, "<FieldBus>|<Can't start node>", 0x90},
    {411, 0, "<FieldBus>|<PDO read failure>", 0},
    {412, 0, "<FieldBus>|<PDO write failure>", 0},
    {413, 0, "<FieldBus>|<SDO read failure>", 0},
    {414, 4, "<FieldBus>|<SDO write failure>|<Invalid parameter>", 0},
    {414, 0, "<FieldBus>|<SDO write failure>", 0},
    {415, 0, "<FieldBus>|<EMCY read failure>", 0},
    {416, 0, "<FieldBus>|<SYNC read failure>", 0},
    {417, 0, "<FieldBus>|<EVENT read failure>", 0},
    {418, 0, "<FieldBus>|<Device failure>", 0},
    {419, 0, "<FieldBus>|<Nodeguard failure>", 0},
    {420, 0, "<FieldBus>|<Heartbeat failure>", 0},
    {421, 1, "<FieldBus>|<Data Link Layer failure>|<Rx Queue Overrun>", 0x90},
    {421, 2, "<FieldBus>|<Data Link Layer failure>|<CAN-CTRL: Overrun>", 0x90},
    {421, 4, "<FieldBus>|<Data Link Layer failure>|<CAN-CTRL: Bus Off>", 0x90},
    {421, 8, "<FieldBus>|<Data Link Layer failure>|<CAN-CTRL: Error Bit Set>", 0x90},
    {421, 16, "<FieldBus>|<Data Link Layer failure>|<CAN-CTRL: Error Bit Reset>", 0x90},
    {421, 32, "<FieldBus>|<Data Link Layer failure>|<Tx Queue Overrun>", 0x90},
    {421, 0, "<FieldBus>|<Data Link Layer failure>", 0x90},
    {422, 0, "<FieldBus>|<TxPDO event triggered>", 0x90},
    {423, 0, "<FieldBus>|<RxPDO event triggered>", 0x90},
    {424, 0, "<FieldBus>|<Queue overrun>", 0x90},
    {425, 0, "<FieldBus>|<Internal queue overrun>", 0x90},
    {426, 0, "<FieldBus>|<Node not connected>", 0},
};

}  // namespace

// The view points into static storage, so it stays valid for the whole run without a copy.
std::span<const FieldbusErrorText> FieldbusErrorTexts() {
    return kTexts;
}

void RegisterFieldbusErrors(ErrorRegistry& registry) {
    // The text pointers passed on refer to string literals, which outlive the registry.
    for (const FieldbusErrorText& row : kTexts)
        registry.RegisterError(row.code, row.sub, row.text, row.flags);
}
