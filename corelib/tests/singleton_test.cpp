/*
 * Checks two kinds of singleton: one that the code creates and destroys explicitly, and one that
 * comes into being on the first call of instance(). The dynamic test follows the instance pointer
 * through a whole life cycle; a member object records in static flags whether the pointer was set
 * while members were being built and destroyed. The static test lets several threads race for the
 * first call and compares the pointers they receive.
 */
#include "corelib/singleton.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/object.h"

namespace {

class Manager;

// A member of the singleton that looks at the instance pointer while it is built and destroyed.
struct Probe {
    Probe();
    ~Probe();
    // Static flags outlive the Manager that holds the probe, so the test can still read them after
    // destroyInstance().
    static inline bool seenAtConstruction = false;
    static inline bool seenAtDestruction = false;
};

class Manager : public zr::Object, public zr::Singleton<Manager>::Dynamic {
  public:
    int answer() const { return 42; }

  protected:
    // Protected, so the test cannot build a Manager directly and goes through DynamicAccessor,
    // which takes the start value.
    explicit Manager(int start) : start_(start) {}
    ~Manager() override = default;

  private:
    [[maybe_unused]] int start_;
    Probe probe_;
};

Probe::Probe() {
    seenAtConstruction = zr::Singleton<Manager>::hasInstance();
}
Probe::~Probe() {
    seenAtDestruction = zr::Singleton<Manager>::hasInstance();
}

TEST(DynamicSingletonTest, Lifecycle) {
    EXPECT_EQ(zr::Singleton<Manager>::instance(), nullptr);
    EXPECT_FALSE(Manager::hasInstance());
    zr::Singleton<Manager>::destroyInstance();  // nothing to destroy: no effect

    auto* created = new zr::Singleton<Manager>::DynamicAccessor(1);
    EXPECT_TRUE(Probe::seenAtConstruction) << "the pointer is set before the members are built";
    EXPECT_EQ(Manager::instance(), created);
    EXPECT_EQ(Manager::instance()->answer(), 42);

    zr::Singleton<Manager>::destroyInstance();
    EXPECT_TRUE(Probe::seenAtDestruction) << "the pointer is cleared after the members are gone";
    EXPECT_FALSE(zr::Singleton<Manager>::hasInstance());
    EXPECT_EQ(zr::Singleton<Manager>::instance(), nullptr);
}

class Lazy : public zr::Object, public zr::Singleton<Lazy>::Static<1> {
  public:
    static inline std::atomic<int> constructed{0};

  protected:
    Lazy() { constructed.fetch_add(1); }
};

TEST(StaticSingletonTest, CreatedOnceUnderConcurrentFirstUse) {
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<Lazy*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value: a thread writes just its own slot of seen, so the vector
        // needs no lock.
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            seen[i] = Lazy::instance();
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(Lazy::constructed.load(), 1);
    for (Lazy* p : seen) EXPECT_EQ(p, seen.front());
    EXPECT_NE(seen.front(), nullptr);
}

}  // namespace
