#pragma once
// Print-job control: the motion profile of a job, the start sequence that prepares the machine, the
// print loop that drives the carriage and the media pass by pass, and the job end.
//
// Threads: StartJob runs on the thread that sets the job up, before the print-loop thread exists. The
// print-loop thread (StartThread) runs the start sequence, the loop and the job end, and is the only
// writer of the counters and statistics; SignalSwatheReady comes from the head link's acknowledge
// thread; WaitPrintingComplete from the print processor. The print-loop semaphore and the run event are
// the synchronisation; the job state and every value read from other threads are atomics.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "machine/control/print_motion.h"
#include "machine/model/machine_states.h"
#include "oslayer/sync/waitable.h"

class MachineControl;
class PLOTTER;
class ZRFdrv;

// Print flags of a job that change the motion.
inline constexpr int32_t kPrintNoFeed = 0x2;
inline constexpr int32_t kPrintOddFeeds = 0x10;  // the media moves after every other pass
inline constexpr int32_t kPrintJogFeed = 0x20;
inline constexpr int32_t kPrintKeepsAnticipation = 0x2000;
inline constexpr int32_t kPrintTopSpeed = 0x8000;
inline constexpr int32_t kPrintMediaBack = 0x10000;

// The job as the print engine sets it up, and the motion profile computed for it.
struct PrintJobMotion {
    static constexpr int kMaxPasses = 32;
    // --- Set by the print engine ---
    int32_t width = 0;        // pixels
    int32_t xResolution = 0;  // dpi
    int32_t passes = 1;
    int32_t direction = 0;  // 0 unidirectional
    int32_t printFlags = 0;
    int32_t speedClass = 0;                        // 0-3
    std::array<int32_t, kMaxPasses> mediaSteps{};  // belt pulses per pass, used cyclically
    int32_t initialFeed = 0;                       // belt pulses
    int32_t yOffset = 0;                           // belt pulses
    int32_t mediaPerPassGroup = 0;                 // belt pulses
    int32_t xOffset = 0;                           // carriage pulses
    bool returnToCapping = true;
    int32_t spittingInterval = 0;  // passes, 0: off
    // Passes, 0: off; the cleaning page computes it again while the job runs.
    std::atomic<int32_t> cleaningInterval{0};
    // What the head set-up tells: heads (colours × heads per colour), banks, the head row span in
    // 600-dpi pixels and the effective firing resolution (dpi).
    int32_t headCount = 0, banks = 1, headRowSpan = 432;
    double firingResolution = 600;

    // --- The profile ---
    std::atomic<int32_t> x_start{0}, x_end{0};
    std::atomic<int32_t> XForwardSpeed{0}, XBackSpeed{0};
    std::atomic<int32_t> XAnticipation{0}, YAnticipation{0};
    std::atomic<float> average_speed{0};
    std::array<int32_t, 4> uvWindows{};  // left start, left end, right start, right end
    int32_t lampPower = 0;
    bool mediaPresentAtStart = false;

    int32_t MediaStep(int32_t pass) const;
    bool Bidirectional() const { return direction != 0; }
    // Unidirectional, or flags other than none and kPrintKeepsAnticipation: no overlap of the moves.
    bool WithoutOverlap() const;
};

// What a pass adds to the machine's counters: printed metres and square metres, carriage scans and the
// carriage's travel in millimetres.
struct MachineCounts {
    double metres = 0, squareMetres = 0;
    int32_t scans = 0;
    double travel = 0;
};

// What the print-job control reaches of the print engine and the head link. The application wires them;
// tests put a fake in its place.
class PrintJobLink {
  public:
    virtual ~PrintJobLink() = default;
    virtual int32_t JobState() = 0;
    virtual void SetJobState(int32_t state) = 0;
    // Aborts the job for an error: its record carries the error's codes.
    virtual void RequestAbort(int32_t /*code*/, int32_t /*sub1*/, int32_t /*sub2*/) {
        SetJobState(JOB_ABORTING);
    }
    // Swathe counters of the job.
    virtual int32_t TotalSwathes() = 0;
    virtual int32_t PrintedSwathes() = 0;
    virtual void AddPrintedSwathe() = 0;
    virtual int32_t AvailableSwathes() = 0;
    // One more swathe printed: the engine may send the next.
    virtual void SignalSwathePrinted() = 0;
    virtual void SetMetresPrinted(float /*metres*/) {}
    // The machine's counters grow by what a pass printed and moved.
    virtual void AddMachineCounts(const MachineCounts& /*counts*/) {}
    // --- Heads ---
    // Head subsystem state: -1 switched off, 9 simulated heads.
    virtual int32_t HeadState() = 0;
    // Released once per swathe triggered on every active controller; null without a head link.
    virtual os::Semaphore* PassSemaphore() = 0;
    // True once a swathe of the job could not be sent to its head: the pass it belongs to never comes.
    virtual bool SwatheLost() { return false; }
    // Waits until the heads are at temperature; false when the job cannot go on.
    virtual bool StartPrinting() = 0;
    virtual void NotifyPass() {}
    virtual void UpdateInkConsumption() {}
    virtual int32_t SuspendPrinting(int32_t /*flag*/) { return 1; }
    virtual int32_t GetAllStatus() { return 0; }
    virtual int32_t GetStatus(int /*controller*/) { return 0; }
    virtual int32_t SetHeadSpit(int /*type*/, int32_t /*value*/) { return 1; }
    // Non-zero once the spitting is done.
    virtual int32_t GetHeadSpit() { return 1; }
    // --- Machine parts outside machine control ---
    // A cleaning cycle of the heads (kind 0-2); false when it failed.
    virtual bool CleanHeads(int /*kind*/) { return true; }
    virtual void SetPanelIdle(bool /*on*/) {}
    virtual void RaiseError(int32_t code, int32_t sub1, int32_t sub2) = 0;
};

// The drive settings the profile reads and writes. The default reads them from the machine's drivers.
class MotionDrives {
  public:
    virtual ~MotionDrives() = default;
    // Motor counts per revolution of a drive; 0 when it does not tell.
    virtual double EncoderResolution(ZRFdrv& drive);
    // Jerk limitation of a drive in milliseconds.
    virtual int32_t JerkLimitation(ZRFdrv& drive);
    virtual void SetJerkLimitation(ZRFdrv& drive, int32_t milliseconds);
    // The legacy motion unit's ramp length in pulses for a speed, ramp, approach and minimum threshold.
    virtual int32_t AccDecRamp(ZRFdrv& unit, int32_t speed, int32_t ramp, int32_t approach,
                               int32_t threshold);
    virtual void SetMillimetersPerRound(ZRFdrv& drive, double millimetres);
    // A lamp window of the carriage drive ("ForwardPositionRegister" / "ReversePositionRegister").
    virtual void SetPositionRegister(ZRFdrv& drive, bool forward, int32_t start, int32_t end);
    // The expected production speed to the moving-roll unit, m/s.
    virtual void SetReturnSpeed(ZRFdrv& unit, float metresPerSecond);
};

// The print loop's statistics of the job and the machine.
struct PrintJobStats {
    std::atomic<float> jobMetres{0};
    std::atomic<int32_t> jobMillimetres{0};
    std::atomic<double> machineMetres{0}, machineSquareMetres{0};
    std::atomic<int64_t> machinePasses{0};
    std::atomic<double> carriageTravel{0};  // millimetres
    std::atomic<float> productionSpeed{0};  // metres per hour
    std::atomic<int32_t> productionSpeedInt{0};
    std::atomic<int32_t> carriagePosition{0};  // reported carriage position, pulses
};

// Markers the panel and the supervision read.
struct PrintJobMarkers {
    std::atomic<bool> pause{false}, stop{false}, spittingBusy{false}, exhausterRequest{false};
    std::atomic<bool> testPrint{false};           // set by a test print, cleared at the job end
    std::atomic<bool> zRepositionRequest{false};  // set by a job end after a fold
    std::atomic<bool> bladeCleaningRequest{false};
    std::atomic<bool> lampsActive{false}, forwardLamp{false}, backwardLamp{false};
    std::atomic<bool> rollReadjustRequest{false};
};

class PrintJobControl {
  public:
    static constexpr int kWaitSeconds = 30;  // every wait on a command
    static constexpr std::chrono::milliseconds kSlice{500};
    static constexpr std::chrono::milliseconds kHeadsReadyWait{8000};

    PrintJobControl(MachineControl& control, PrintJobLink& link, MotionDrives& drives);
    ~PrintJobControl();
    PrintJobControl(const PrintJobControl&) = delete;
    PrintJobControl& operator=(const PrintJobControl&) = delete;

    PrintJobMotion& Job() { return job_; }
    PrintJobStats& Stats() { return stats_; }
    PrintJobMarkers& Markers() { return markers_; }

    // --- Motion profile (print_job_profile.cpp) ---
    // Computes the profile of the job and pushes its drive settings; always true.
    bool StartJob();
    // Sets the carriage speeds of a speed class; the X acceleration ramp in carriage pulses.
    int ComputeXRamp(int speedClass);
    // Carriage pulses from the first head to the last across the carriage.
    int32_t CarriageSpan();

    // --- The print-loop thread ---
    // Starts the print-loop thread for the job set up and returns at once (an ended thread of an earlier
    // job is joined first; while one still runs, none starts).
    void StartThread();
    // One more swathe acknowledged by every head controller.
    void SignalSwatheReady();
    // Waits until the last swathe is printed or the job aborts, then joins the thread; false on abort. A
    // loop that has not started within a bound while swathes are left aborts the job with the heads'
    // time-out (error 225); a job without swathes to print ends the wait at once.
    bool WaitPrintingComplete();
    // Pauses (true) or resumes the job.
    void Suspend(bool pause);

  private:
    struct Counters {
        int32_t returnPosition = 0;
        int32_t feedSpeed = 0;
        int32_t pass = 0;
        int32_t sinceSpitting = 0;
        int32_t sinceCleaning = 0;
        int32_t washerThreshold = 0;
        int32_t sinceBladeCleaning = 0;
        int32_t bladeInterval = 0;
        int64_t rollChangeTime = 0;
    };
    // A failure of the start sequence or the loop; an empty text is a stop already handled.
    struct Failure {
        std::string text;
    };
    struct Kinematics {
        double speed = 0, back = 0, acc = 0, dec = 0, jerk = 0;
    };

    // Profile steps.
    Kinematics BeltKinematics();
    Kinematics CarriageKinematics();
    void ComputeAnticipation(int32_t ramp, const Kinematics& x, const Kinematics& y);
    void ComputeWindow(int32_t ramp, int32_t widthMm);
    void ApplyOverrun();
    void EstimateSpeed(const Kinematics& x, const Kinematics& y);
    int32_t ServoRamp(int speedClass, double topSpeed, int32_t limit);
    int32_t LegacyRamp(int speedClass, double topSpeed, int32_t limit);

    // Start sequence (print_job_start.cpp).
    void BeginJob();
    void UnwinderAuto();
    void RollChangeWait(int phase);
    bool MediaBack(int mode);
    void OpenCapping(int phase);
    void MoveToStart();
    void RaiseWasher();
    void PressureRollCheck();
    void ReportCarriage(int32_t position);
    // Models 12 and 13 whose moving roll is selected to follow the belt.
    bool FollowingRoll() const;
    int32_t PrintHeight(double extra) const;

    // Loop (print_job_loop.cpp).
    void Run();
    void Loop();
    void Passes();
    void SimulationLoop();
    bool WaitSwathe();
    // True, with the heads' time-out raised, once the head link lost a swathe of the job.
    bool SwatheLost();
    bool WaitRun();
    bool WaitHeadsReady();
    void HeadsTimedOut();
    bool MediaFeed(int32_t pulses, bool wait);
    // The feed speed in percent: a quarter on the first pass of models 12 and 13 while the unwinder feeds
    // (its feed key and a direction key on).
    int32_t FeedSpeed(bool vqk) const;
    // Waits while an axis of a drive moves, at most the command wait; nothing without the drive.
    void WaitWhileMoving(ZRFdrv* drive, int axis);
    // The first feed after a pause on models 0-6: the first 15 mm at the slow speed.
    bool RestartFeed(int32_t& pulses);
    // The external unwinder's and winder's speed control; an update (5) only for a unit whose roll
    // direction is known.
    void ExternalRollSpeed(int mode);
    void MoveCarriage(int32_t position, int32_t speed, const char* failure);
    void StartCarriage(int32_t position, int32_t speed);
    void WaitCarriage(const char* failure);
    void Account();
    // The carriage's scans of a pass and their travel (millimetres), into the statistics and the counters.
    void CountScans(int32_t scans, double travel);
    void GroupSpeed(bool last);
    void WasherByMetres();
    bool SpittingDue() const;
    bool PrepareSpittingOnPrint(int32_t position);
    bool ExecuteSpittingOnPrint();
    bool ExecuteAutocleaning();
    int32_t StepPulses(int32_t pass) const;
    bool Aborting();

    // Job end (print_job_end.cpp).
    void EndJob(bool aborting);
    void ReturnToCapping();

    // Helpers.
    int Command(int command, std::initializer_list<int32_t> args);
    bool Wait(int id);
    void Fail(const std::string& text);
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    int Model() const;
    int64_t NowMs() const;

    MachineControl& control_;
    PLOTTER& plotter_;
    PrintJobLink& link_;
    MotionDrives& drives_;
    PrintJobMotion job_;
    PrintJobStats stats_;
    PrintJobMarkers markers_;
    Counters counters_{};
    int32_t previousPasses_ = 0;  // of the last job, kept across jobs (moving-roll re-adjust)
    int32_t rememberedY_ = 0;     // belt position before the media went back
    int64_t groupStart_ = 0;      // ms
    int32_t beltAcceleration_ = 0, beltDeceleration_ = 0;  // the belt's ramps at the job start
    std::mutex threadMutex_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> loopStarted_{false};  // since the job's StartJob
};
