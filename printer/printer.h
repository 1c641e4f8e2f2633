#pragma once
// The printer as the operator pages and the web resources see it: a read side (PrinterView) and a
// command side (PrinterCommands), and nothing else of the program. Each side is made of the roles of
// the machine, one header each: the machine and its mode (machine.h), the job and the print engine
// (job.h), the heads (heads.h), the ink and its pressure (ink.h), the mechanics with the single drives
// (mechanics.h), the records and media (records.h), the settings and accounts (settings.h). A page or
// a web document that needs one role takes that role. The application implements both sides over
// machine control, the print engine, the head link and the machine data; tests put a fake in its place.
// A page or a web resource reaches the printer only through `printer::Current()`.
//
// Threads: every read is a snapshot taken on the caller's thread (the UI thread, the panel's
// asynchronous executor or an HTTP connection's thread): single values are read from atomics, the job
// list and the data records are copied under their own locks, texts are copied. A snapshot may be stale
// by the time it is used; a page reads again at its next update. Commands may be given from the same
// threads; RunCommand with `wait` blocks its caller until the command ends or times out, so pages give
// it from the asynchronous executor, never from the UI thread.
#include "printer/heads.h"
#include "printer/ink.h"
#include "printer/job.h"
#include "printer/machine.h"
#include "printer/mechanics.h"
#include "printer/records.h"
#include "printer/settings.h"

namespace printer {

class PrinterView : public MachineView,
                    public JobView,
                    public HeadsView,
                    public InkView,
                    public MechanicsView,
                    public RecordsView,
                    public SettingsView {};

class PrinterCommands : public MachineCommands,
                        public JobCommands,
                        public HeadsCommands,
                        public InkCommands,
                        public MechanicsCommands,
                        public RecordsCommands,
                        public SettingsCommands {};

class Printer : public PrinterView, public PrinterCommands {};

// The printer the pages and web resources use; null while none is installed.
Printer* Current();

// Installs a printer for its own lifetime; the one installed before comes back at its end.
class Installation {
  public:
    explicit Installation(Printer& printer);
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

  private:
    Printer* previous_;
};

}  // namespace printer
