#pragma once
// The automation side of the framework's monitor pages: the monitors' tables and documents, the PID
// controllers' names and the drivers of the automation object, given to the framework's hooks.
#include <memory>

class ZRFdrv;
class WebMonitorDriver;

// A driver as the PDO monitor page reads and switches it; the driver must outlive the view.
std::unique_ptr<WebMonitorDriver> MakeWebMonitorDriver(ZRFdrv& driver);

// Fills the framework's web monitor hooks.
void InstallWebMonitors();
