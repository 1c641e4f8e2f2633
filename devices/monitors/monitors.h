#pragma once
// The program's monitor windows over the automation layer: fills the framework's monitor hooks so
// that the log window's buttons open them and the global-object rows make them.
void InstallMonitors();
