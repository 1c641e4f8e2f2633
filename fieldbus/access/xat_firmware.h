#pragma once
// The firmware update of a legacy node on the IXXAT line through the CAN adapter library
// (oslayer/can/vci3.h), past the CANopen master: the line must be free of it (the manager is
// disconnected first).
//
// The exchange with node N: a reset request (an expedited SDO download of 0x28 to object 0x4800:0 on
// 0x600 + N, confirmed with 60 00 48 00 on 0x580 + N) restarts the node into its bootloader, which
// announces itself with 'k' on 0x5C0 + N. On 0x640 + N the host answers 'k' and 'M' and waits for 'M'
// and 'h'; then each line of the S-record file, ended by CR LF, goes behind a length byte (length +
// 128) in frames of up to 8 bytes and is answered with 'c' and the running 8-bit sum of every byte
// sent; 0x80 and the 32-bit line count end the file ('o' and the sum), 'R' restarts the node ('r').
//
// Every wait is bounded and measured on the given clock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fieldbus/access/driver_services.h"
#include "oslayer/time/clock.h"

struct NodeFirmwareUpdate {
    uint8_t node = 0;
    std::string deviceName;      // for the progress lines
    os::Clock* clock = nullptr;  // null: the system clock
    AccProgressFn progress;      // "Updating %s..." and "Updating %s... %d%%"
    int logSource = 0;
};

// Results of UpdateNodeFirmware.
inline constexpr int kFirmwareUpdated = 0;
inline constexpr int kFirmwareResetRefused = 1;  // the node answered the reset request wrongly
inline constexpr int kFirmwareFailed = -1;

// Loads the S-record file into the node: 0 updated; 1 the node refused the reset request; -1 the file
// is missing or unusable (a line that cannot be framed), the adapter cannot be opened, or the
// exchange failed or timed out.
int UpdateNodeFirmware(const std::string& file, const NodeFirmwareUpdate& update);

// The lines of an S-record file without their line ends; nothing (logged) when the file cannot be
// read, is empty, or holds a line too long for its length byte.
std::optional<std::vector<std::string>> ReadFirmwareLines(const std::string& file, int logSource);
