#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "corelib/tests/writefilter_failure.h"
#include "corelib/writefilter/uwf_filter.h"

namespace wf = zr::writefilter;
namespace uwf = zr::writefilter::uwf;
using uwf::HResult;

namespace {

// A single failure value for several steps; the expected messages show it as 0x80004005.
constexpr HResult kFail = static_cast<HResult>(0x80004005u);

// Filled by position in FakeServices::execMethod, so the order of the fields must match the
// arguments there.
struct MethodCall {
    std::wstring path, className, method;
    uwf::WmiParameters in;
};

// A scripted management service: results of each step, the instances each class query finds, and a
// record of the calls made.
struct Wmi {
    // Every step succeeds by default, so a test sets only the one that should fail.
    HResult com = uwf::kOk, security = uwf::kOk, locator = uwf::kOk, connect = uwf::kOk, proxy = uwf::kOk,
            query = uwf::kOk, method = uwf::kOk;
    // FakeServices looks instances up by the text that follows "SELECT * FROM " in the query.
    std::map<std::wstring, std::vector<uwf::WmiParameters>> instances;  // by class name
    // Handed out by each method call, whether the scripted result is success or failure.
    uwf::WmiParameters methodOut;
    std::vector<std::wstring> queries;
    std::vector<MethodCall> methods;
    int comStarts = 0, comStops = 0;
};

class FakeObject : public uwf::IWmiObject {
  public:
    explicit FakeObject(uwf::WmiParameters p) : p_(std::move(p)) {}
    HResult get(const std::wstring& name, uwf::WmiValue& value) override {
        const auto it = p_.find(name);
        // An unknown property yields an error and leaves the caller's value untouched, which is
        // how a test simulates a missing property.
        if (it == p_.end()) return static_cast<HResult>(0x80041002u);
        value = it->second;
        return uwf::kOk;
    }

  private:
    uwf::WmiParameters p_;
};

class FakeEnumerator : public uwf::IWmiEnumerator {
  public:
    // Works on its own copy of the instances, so later changes to the record show up only in a new
    // query.
    explicit FakeEnumerator(std::vector<uwf::WmiParameters> items) : items_(items.begin(), items.end()) {}
    HResult next(std::unique_ptr<uwf::IWmiObject>& object) override {
        // The end of the list is reported as kFalse, a result of its own, and the object stays
        // unset. Tests with no instances expect error code 0x1 in the message.
        if (items_.empty()) return uwf::kFalse;
        object = std::make_unique<FakeObject>(items_.front());
        items_.pop_front();
        return uwf::kOk;
    }

  private:
    std::deque<uwf::WmiParameters> items_;
};

class FakeServices : public uwf::IWmiServices {
  public:
    explicit FakeServices(Wmi& w) : w_(w) {}
    HResult setProxyBlanket() override { return w_.proxy; }
    HResult execQuery(const std::wstring& language, const std::wstring& query, int32_t flags,
                      std::unique_ptr<uwf::IWmiEnumerator>& e) override {
        // Checks placed in a fake apply to every test that gets as far as a query.
        EXPECT_EQ(language, L"WQL");
        EXPECT_EQ(flags, 48);
        // Logged before the scripted result is looked at, so failing queries are recorded as well.
        w_.queries.push_back(query);
        if (w_.query != uwf::kOk) return w_.query;
        const std::wstring cls = query.substr(std::wstring(L"SELECT * FROM ").size());
        // A class without instances gets an empty list from the map's operator[], so its query
        // succeeds but finds nothing.
        e = std::make_unique<FakeEnumerator>(w_.instances[cls]);
        return uwf::kOk;
    }
    HResult execMethod(const std::wstring& path, const std::wstring& cls, const std::wstring& method,
                       const uwf::WmiParameters& in, uwf::WmiParameters& out) override {
        // Logged first, so a call that is scripted to fail can still be inspected.
        w_.methods.push_back({path, cls, method, in});
        out = w_.methodOut;
        return w_.method;
    }

  private:
    // Only a reference: the record must outlive the filter. The tests keep their filters in local
    // variables, which are gone before the fixture is destroyed.
    Wmi& w_;
};

class FakeLocator : public uwf::IWmiLocator {
  public:
    explicit FakeLocator(Wmi& w) : w_(w) {}
    HResult connectServer(const std::wstring& ns, std::unique_ptr<uwf::IWmiServices>& s) override {
        EXPECT_EQ(ns, L"ROOT\\standardcimv2\\embedded");
        // On failure no services object is handed out, so the code under test has nothing to go on
        // with.
        if (w_.connect != uwf::kOk) return w_.connect;
        s = std::make_unique<FakeServices>(w_);
        return uwf::kOk;
    }

  private:
    Wmi& w_;
};

class FakeProvider : public uwf::IWmiProvider {
  public:
    explicit FakeProvider(Wmi& w) : w_(w) {}
    HResult initializeCom() override {
        // Counts attempts, including those scripted to fail.
        ++w_.comStarts;
        return w_.com;
    }
    HResult initializeSecurity() override { return w_.security; }
    void uninitializeCom() override { ++w_.comStops; }
    HResult createLocator(std::unique_ptr<uwf::IWmiLocator>& l) override {
        if (w_.locator != uwf::kOk) return w_.locator;
        l = std::make_unique<FakeLocator>(w_);
        return uwf::kOk;
    }

  private:
    Wmi& w_;
};

class UwfFilter : public ::testing::Test {
  protected:
    // The default system has one filter, enabled now but not after the next start, and two
    // volumes. D: is listed before C: although the application folder is on C:, so the commit test
    // can tell the first volume from the application's own.
    UwfFilter() {
        wmi_.instances[L"UWF_Filter"] = {{{L"__PATH", std::wstring(L"UWF_Filter.Id=\"1\"")},
                                          {L"CurrentEnabled", true},
                                          {L"NextEnabled", false}}};
        wmi_.instances[L"UWF_Volume"] = {{{L"__PATH", std::wstring(L"UWF_Volume.VolumeName=\"D:\"")}},
                                         {{L"__PATH", std::wstring(L"UWF_Volume.VolumeName=\"C:\"")}}};
    }
    std::unique_ptr<uwf::UWFFilter> make() {
        // The second argument supplies the application folder, which commitFile puts in front of
        // relative file names. A fixed value makes the expected path independent of where the test
        // runs.
        return std::make_unique<uwf::UWFFilter>(std::make_shared<FakeProvider>(wmi_),
                                                [] { return std::wstring(L"C:\\App"); });
    }
    // Returns a filter after a successful init; the caller has to release it.
    std::unique_ptr<uwf::UWFFilter> connected() {
        auto f = make();
        f->init(settings_);
        return f;
    }

    Wmi wmi_;
    WriteFilterSettings settings_{0, nullptr};
};

TEST_F(UwfFilter, InitStartsComOnceAndReleaseEndsIt) {
    auto filter = connected();
    EXPECT_EQ(uwf::comUserCount(), 1);
    // Connecting already looks up the filter object once, so a system without a filter is noticed
    // during init.
    EXPECT_EQ(wmi_.queries, (std::vector<std::wstring>{L"SELECT * FROM UWF_Filter"}));
    filter->release();
    // A second release must do nothing: COM is stopped once and the user count does not drop below
    // zero.
    filter->release();
    EXPECT_EQ(uwf::comUserCount(), 0);
    EXPECT_EQ(wmi_.comStarts, 1);
    EXPECT_EQ(wmi_.comStops, 1);
}

TEST_F(UwfFilter, InitFailuresLeaveComEnded) {
    struct Case {
        // A pointer to a member of Wmi picks the step to break, so one loop covers every stage of
        // the connection.
        HResult Wmi::*step;
        HResult value;
        std::string text;
        int32_t code;
    };
    const Case cases[] = {
        {&Wmi::com, kFail, "could not initialize COM library (error code = 0x80004005)", -1},
        {&Wmi::security, kFail, "could not initialize security (error code = 0x80004005)", -1},
        {&Wmi::locator, kFail, "creating WbemLocator failed (error code = 0x80004005)", -1},
        {&Wmi::connect, static_cast<HResult>(0x8004100eu),
         "connecting to namespace 'ROOT\\standardcimv2\\embedded' failed(error code = 0x 8004100e)", -1},
        {&Wmi::proxy, kFail, "setting proxy for impersonation failed (error code = 0x80004005)", -1},
        {&Wmi::query, static_cast<HResult>(0x80041017u),
         "error in WQL query (error code = 0x80041017, query = 'SELECT * FROM UWF_Filter')", -1},
    };
    for (const Case& c : cases) {
        // Restoring this copy after each case resets both the scripted result and the counters, so
        // every case starts with comStops at 0.
        Wmi saved = wmi_;
        wmi_.*c.step = c.value;
        int32_t code = 0;
        // The filter is a temporary and is never released explicitly, so a failed init has to
        // leave COM balanced without the caller's help.
        EXPECT_EQ(writeFilterFailureOf([&] { make()->init(settings_); }, &code), c.text);
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(uwf::comUserCount(), 0) << c.text;
        // COM is stopped only if it was started: a failed start needs no stop, while a failure in
        // any later step needs exactly one.
        EXPECT_EQ(wmi_.comStops, c.step == &Wmi::com ? 0 : 1) << c.text;
        wmi_ = saved;
    }
}

TEST_F(UwfFilter, MissingFilterObjectMeansNoFilter) {
    wmi_.instances.clear();
    int32_t code = 0;
    EXPECT_EQ(writeFilterFailureOf([&] { make()->init(settings_); }, &code),
              "could not retrieve UWF Filter Object through query (error code = 0x1)");
    // The code -2 sets a system without a filter apart from the -1 of a failed connection step, so
    // callers can treat the two differently.
    EXPECT_EQ(code, -2);
    EXPECT_EQ(uwf::comUserCount(), 0);

    // This system's provider finds no filter either.
    EXPECT_EQ(writeFilterFailureOf([&] { uwf::UWFFilter().init(settings_); }, &code),
              "could not retrieve UWF Filter Object through query (error code = 0x1)");
    EXPECT_EQ(code, -2);
}

TEST_F(UwfFilter, StateComesFromTheBooleanProperties) {
    auto filter = connected();
    // The state is queried anew on each call, so the changes to the record below take effect
    // without another init.
    const wf::WriteFilterState state = filter->queryState();
    EXPECT_TRUE(state.current);
    EXPECT_FALSE(state.next);

    // This reference into the map is valid only until instances is cleared further down.
    auto& props = wmi_.instances[L"UWF_Filter"][0];
    // The type is checked as well as the name: an integer 1 is not accepted as true.
    props[L"CurrentEnabled"] = uint32_t{1};
    EXPECT_EQ(writeFilterFailureOf([&] { filter->queryState(); }),
              "could not retrieve current UWF Filter state");
    // The current state has to be valid again, or the check would stop there and not reach the
    // next state.
    props[L"CurrentEnabled"] = true;
    props.erase(L"NextEnabled");
    EXPECT_EQ(writeFilterFailureOf([&] { filter->queryState(); }),
              "could not retrieve next UWF Filter state");
    wmi_.instances.clear();
    EXPECT_EQ(writeFilterFailureOf([&] { filter->queryState(); }),
              "could not retrieve UWF Filter Object through query (error code = 0x1)");
    filter->release();
}

TEST_F(UwfFilter, EnableAndDisableRunTheMethodAndCheckItsResult) {
    auto filter = connected();
    // methodOut is empty here, so a method that reports no ReturnValue counts as successful.
    filter->enable();
    filter->disable();
    ASSERT_EQ(wmi_.methods.size(), 2u);
    EXPECT_EQ(wmi_.methods[0].path, L"UWF_Filter.Id=\"1\"");
    EXPECT_EQ(wmi_.methods[0].method, L"Enable");
    EXPECT_EQ(wmi_.methods[1].method, L"Disable");

    // A method can fail in two ways: the call goes through but its ReturnValue is not zero, as
    // here, or the call itself fails, as below. Both end in the same kind of message.
    wmi_.methodOut[L"ReturnValue"] = uint32_t{5};
    EXPECT_EQ(writeFilterFailureOf([&] { filter->enable(); }), "could not execute method (error code = 0x5)");
    // Without the clearing, the ReturnValue of 5 would still be there alongside the failing call.
    wmi_.methodOut.clear();
    wmi_.method = kFail;
    EXPECT_EQ(writeFilterFailureOf([&] { filter->disable(); }),
              "could not execute method (error code = 0x80004005)");
    wmi_.instances.clear();
    EXPECT_EQ(writeFilterFailureOf([&] { filter->disable(); }),
              "could not retrieve UWF Filter object (error code = 0x1, while executing method 'Disable')");
    filter->release();
}

TEST_F(UwfFilter, CommitGoesToTheFirstVolumeWithThePathWithoutDrive) {
    auto filter = connected();
    filter->commitFile("data/users.dat");
    ASSERT_EQ(wmi_.methods.size(), 1u);
    const MethodCall& call = wmi_.methods[0];
    EXPECT_EQ(call.path, L"UWF_Volume.VolumeName=\"D:\"");
    EXPECT_EQ(call.className, L"UWF_Volume");
    EXPECT_EQ(call.method, L"CommitFile");
    EXPECT_EQ(call.in, (uwf::WmiParameters{{L"FileName", std::wstring(L"\\App\\data\\users.dat")}}));

    // The message repeats the name as the caller gave it, not the converted path.
    wmi_.methodOut[L"ReturnValue"] = uint32_t{0x80070002u};
    EXPECT_EQ(writeFilterFailureOf([&] { filter->commitFile("data/users.dat"); }),
              "cannot commit file 'data/users.dat' (error code = 0x80070002)");
    // Only the volumes are removed, so the filter object can still be found and the error must
    // come from the volume lookup.
    wmi_.instances.erase(L"UWF_Volume");
    EXPECT_EQ(writeFilterFailureOf([&] { filter->commitFile("a"); }),
              "no WMI UWF Volume object to be retrieved");
    filter->release();
}

TEST_F(UwfFilter, OperationsNeedAConnection) {
    // Created but not initialized, so each operation has to refuse before it uses any services.
    auto filter = make();
    for (const auto& op :
         std::vector<std::function<void()>>{[&] { filter->queryState(); }, [&] { filter->enable(); },
                                            [&] { filter->disable(); }, [&] { filter->commitFile("a"); }}) {
        EXPECT_EQ(writeFilterFailureOf(op), "WMI services not initialized");
    }
}

}  // namespace
