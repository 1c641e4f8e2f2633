#pragma once
// A named source of the application log, for an object that posts many lines under one name:
//
//   LogSource log_{"Automat"};
//   log_("Plotter.Winder.GearRatio=%d", ratio);
#include "frameworklib/log/zrf_log.h"

class LogSource {
  public:
    // Registers `name` with the process's log (see RegisterLogSource).
    explicit LogSource(const char* name);

    int Id() const { return id_; }
    // Posts one line under this source.
    void operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  private:
    int id_;
};
