// TarvoFlash: loads an S-record firmware file into the CAN bootloader of a legacy board.
//   TarvoFlash [-reset] [-log] -node=N firmware.s19
// The exit code is the result (0 "Update done!" ... 18 "Echo/Checksum error").
#include <iostream>
#include <string>
#include <vector>

#include "canflash/flasher.h"
#include "canflash/vci2_adapter.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    canflash::Vci2Adapter adapter;
    return canflash::flasherMain(args, adapter, std::cout, std::cerr, std::cin);
}
