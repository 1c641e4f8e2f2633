#pragma once
// ZRFphase: the state of a state machine with the names of its states, so that monitors and web pages
// show every machine state by name and the log traces each change. Named phases are kept in the
// global phase list (at most 128, each name once).
//
// Threads: the state is changed on the automation thread (and by start-up code before the loop runs)
// and read by the monitors; the state and the log flag are atomics, the names are set before the loop.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class ZRFphase {
  public:
    static constexpr size_t kNameLength = 31;  // the name and its colon
    static constexpr size_t kMaxListedStates = 63;
    static constexpr size_t kMaxTextStates = 64;

    // An empty record: no name, no states, state 0; not listed.
    ZRFphase() = default;
    // The name and up to 63 state names (a null name ends the list); listed.
    ZRFphase(const char* name, std::initializer_list<const char*> states);
    ~ZRFphase();
    ZRFphase(const ZRFphase&) = delete;
    ZRFphase& operator=(const ZRFphase&) = delete;

    void SetStates(const char* name, std::initializer_list<const char*> states);
    // The state names in one text separated by commas; blanks before a name are skipped.
    void SetStates(const char* name, const char* commaList);
    // The state names of an array: up to its first null name, or all of them.
    template <size_t N>
    void SetStates(const char* name, const char* const (&states)[N]) {
        SetArrayStates(name, states, N);
    }

    void Set(int state);
    int operator=(int state) {
        Set(state);
        return state;
    }
    operator int() const { return current.load(std::memory_order_relaxed); }
    int operator++() {
        Set(*this + 1);
        return *this;
    }
    // Logs "<name>: <state text>" on "A.Loop".
    void LogState() const;

    std::string Name() const { return name_; }
    std::string StateText() const;
    const std::vector<std::string>& StateNames() const { return states_; }

    std::atomic<uint8_t> logFlag{0};
    std::atomic<int32_t> current{0};
    std::atomic<int32_t> previous{0};

  private:
    void SetArrayStates(const char* name, const char* const* states, size_t count);
    void Assign(const char* name, std::vector<std::string> states);

    std::string name_;
    std::vector<std::string> states_;
};

// The phase list, in registration order.
std::vector<ZRFphase*> PhaseList();
