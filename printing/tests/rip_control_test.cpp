// The control port's commands, fed from memory: the replies, what is written, and what is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frameworklib/tests/work_folder.h"
#include "oslayer/sync/waitable.h"
#include "printing/engine/print_engine.h"
#include "printing/ports/control_port.h"
#include "printing/ports/status_port.h"

using namespace ripports;
namespace fs = std::filesystem;

namespace {

// Answers the session's questions with fixed values and counts its requests, so a test can tell a
// command that was carried out from one that merely got a reply. RipControl keeps one instance for
// a whole test, so the counts add up over several Run calls.
class FakeControl : public ControlMachine {
  public:
    int EnterLocalMode(bool wait) override {
        // A call without wait leaves the count alone, so localWaits also proves which argument the
        // session passed.
        localWaits += wait ? 1 : 0;
        return 0;
    }
    int32_t JobState() override { return job; }
    int32_t MachineStatus() override { return 3; }
    // Read as seconds since 1970 this falls in December 2026, which is why the companion test
    // finds 2026 in the record.
    int64_t Now() override { return 1797109509; }
    void CommitFile(const fs::path& path) override { committed.push_back(path.filename().string()); }
    void ReloadAccounts() override { ++reloads; }
    void RequestUpdateExit() override { ++updateExits; }
    void AddVersion(std::string_view name, std::string_view version) override {
        versions.push_back(std::string(name) + "=" + std::string(version));
    }
    std::shared_ptr<os::Semaphore> StatusSemaphore() override { return semaphore; }

    int32_t job = JOB_IDLE;
    int localWaits = 0, reloads = 0, updateExits = 0;
    std::vector<std::string> committed, versions;
    std::shared_ptr<os::Semaphore> semaphore;
};

// Pads with zeros up to the fixed field size. A text of size characters or more leaves no zero at
// the end, since resize cuts what is beyond.
std::vector<uint8_t> Field(const std::string& text, size_t size) {
    std::vector<uint8_t> out(text.begin(), text.end());
    out.resize(size, 0);
    return out;
}
void Put32(std::vector<uint8_t>& to, uint32_t v) {
    for (int i = 0; i < 4; ++i) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}
// The name arrives as a finished field, not a string, so that a case can pass one without a
// terminator. The bytes are the command field, the name field, a four-byte length with the low
// byte first, and the data.
std::vector<uint8_t> CopyFile(const std::vector<uint8_t>& nameField, const std::string& data) {
    std::vector<uint8_t> b = Field("copyfile", kCommandSize);
    Append(b, nameField);
    Put32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
// The length is given apart from the data so that a test can announce more than it sends, as with
// "NEW" and 8, or a size far beyond any data it holds.
std::vector<uint8_t> Update(const std::string& data, uint32_t length) {
    std::vector<uint8_t> b = Field("fw_update", kCommandSize);
    Put32(b, length);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

class RipControl : public ::testing::Test {
  protected:
    // Runs the commands and answers the reply bytes.
    std::vector<uint8_t> Run(const std::vector<uint8_t>& bytes, size_t piece = 7) {
        // Pieces of 7 bytes are shorter than a command field, so the session has to join several
        // receives to read one.
        MemoryStream stream(bytes, piece);
        ControlSession::Options o;
        o.workFolder = folder_.path() / "work";
        o.updatePackage = folder_.path() / "Updates" / "fw_update.pkg";
        fs::create_directories(o.workFolder);
        ControlSession(stream, machine_, lock_, stopping_, o).Run();
        return stream.Sent();
    }
    fs::path Work(const std::string& name) const { return folder_.path() / "work" / name; }
    fs::path Package() const { return folder_.path() / "Updates" / "fw_update.pkg"; }

    WorkFolder folder_{"rip_control"};
    FakeControl machine_;
    std::mutex lock_;
    std::atomic<bool> stopping_{false};
};

}  // namespace

TEST_F(RipControl, SimpleCommands) {
    std::vector<uint8_t> b = Field("local", kCommandSize);
    Append(b, Field("localmode-now", kCommandSize));  // matched by its beginning
    Append(b, Field("reboot", kCommandSize));
    Append(b, Field("set_date", kCommandSize));
    // Eight 16-bit words, low byte first: 2026 goes out as EA 07.
    for (uint16_t v : {2026, 12, 6, 12, 21, 5, 9, 0})
        Append(b, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    // The first three commands are answered with one 0 each; set_date gives 1 and then 0, with its
    // 16 bytes of date taken as parameters.
    EXPECT_EQ(Run(b), (std::vector<uint8_t>{0, 0, 0, 1, 0}));
    EXPECT_EQ(machine_.localWaits, 2);
}

TEST_F(RipControl, CopyFileWritesPlainNamesOnly) {
    struct Case {
        std::vector<uint8_t> name;
        const char* written;  // null: refused
    };
    std::vector<uint8_t> full(kFileNameSize, 'a');
    const std::vector<Case> cases = {
        {Field("media.dat", kFileNameSize), "media.dat"},
        {Field("../escape.dat", kFileNameSize), nullptr},
        {Field("sub/inner.dat", kFileNameSize), nullptr},
        {Field("sub\\inner.dat", kFileNameSize), nullptr},
        {Field("C:evil.dat", kFileNameSize), nullptr},
        {Field("..", kFileNameSize), nullptr},
        {Field("", kFileNameSize), nullptr},
        {Field("/etc/passwd", kFileNameSize), nullptr},
        {full, nullptr},  // no terminator inside the field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()).c_str());
        fs::remove_all(folder_.path() / "work");
        fs::remove(folder_.path() / "escape.dat");
        std::vector<uint8_t> b = CopyFile(c.name, "payload");
        // The next command is read in step after a refused one.
        Append(b, Field("other", kCommandSize));
        // A copy gives 1 and then 0 whether the file was written or refused, so the replies cannot
        // tell the two apart and the disk is checked below. The last 0 belongs to "other", and
        // shows that the refused file's length and data were consumed.
        EXPECT_EQ(Run(b), (std::vector<uint8_t>{1, 0, 0}));
        if (c.written) {
            EXPECT_EQ(WorkFolder::Read(Work(c.written)), "payload");
        } else {
            EXPECT_TRUE(fs::is_empty(folder_.path() / "work"));
        }
        EXPECT_FALSE(fs::exists(folder_.path() / "escape.dat"));
    }
}

TEST_F(RipControl, CopiedAccountsAreReloadedAndCommitted) {
    WorkFolder::Write(Work("admins.dat"), "old");
    EXPECT_EQ(Run(CopyFile(Field("admins.dat", kFileNameSize), "new accounts")),
              (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(WorkFolder::Read(Work("admins.dat")), "new accounts");
    EXPECT_EQ(machine_.reloads, 1);
    EXPECT_EQ(machine_.committed, std::vector<std::string>{"admins.dat"});
    Run(CopyFile(Field("users.dat", kFileNameSize), "u"));
    EXPECT_EQ(machine_.reloads, 1);
}

TEST_F(RipControl, TransfersCutShortOrTooLargeWriteNothing) {
    WorkFolder::Write(Work("keep.dat"), "old");
    // The connection ends inside the data: the old file stays, no temporary is left.
    std::vector<uint8_t> cut = CopyFile(Field("keep.dat", kFileNameSize), "new content");
    // The length field still says 11, but 8 bytes of data arrive.
    cut.resize(cut.size() - 3);
    EXPECT_EQ(Run(cut), (std::vector<uint8_t>{1}));
    EXPECT_EQ(WorkFolder::Read(Work("keep.dat")), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path() / "work"), fs::directory_iterator()), 1);
    // A length above 16 MiB is refused before any data is read, and the connection ends.
    std::vector<uint8_t> big = Field("copyfile", kCommandSize);
    Append(big, Field("keep.dat", kFileNameSize));
    Put32(big, (16u << 20) + 1);
    // Must stay unread: were the session to go on, localWaits would become 1 and a further reply
    // would appear.
    Append(big, Field("local", kCommandSize));
    EXPECT_EQ(Run(big), (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(WorkFolder::Read(Work("keep.dat")), "old");
    EXPECT_EQ(machine_.localWaits, 0);
}

TEST_F(RipControl, UpdatePackage) {
    // With a job running the package is read and not written.
    machine_.job = JOB_PRINTING;
    std::vector<uint8_t> b = Update("PKG-DATA", 8);
    Append(b, Field("other", kCommandSize));
    // Unlike copyfile there is no leading 1: one 0 for the package that was not written, and one
    // for "other", which is read in step because the 8 data bytes were taken.
    EXPECT_EQ(Run(b), (std::vector<uint8_t>{0, 0}));
    EXPECT_FALSE(fs::exists(Package()));

    // Idle: written whole, committed, the program asked to end for the update, the connection closed.
    machine_.job = JOB_IDLE;
    b = Update("PKG-DATA", 8);
    Append(b, Field("local", kCommandSize));
    // The single 1 reports the written package; "local" after it gets no reply as the connection
    // is closed.
    EXPECT_EQ(Run(b, 3), (std::vector<uint8_t>{1}));
    EXPECT_EQ(WorkFolder::Read(Package()), "PKG-DATA");
    EXPECT_EQ(machine_.committed, std::vector<std::string>{"fw_update.pkg"});
    EXPECT_EQ(machine_.updateExits, 1);
    EXPECT_EQ(machine_.localWaits, 0);

    // Cut short: the earlier package stays as it was.
    EXPECT_TRUE(Run(Update("NEW", 8)).empty());
    EXPECT_EQ(WorkFolder::Read(Package()), "PKG-DATA");
    // Above 256 MiB: refused at once.
    EXPECT_EQ(Run(Update("", (256u << 20) + 1)), (std::vector<uint8_t>{0}));
    // Still 1 from the idle run: neither the cut nor the oversized package asks for an exit.
    EXPECT_EQ(machine_.updateExits, 1);
}

TEST_F(RipControl, CompanionUnitGetsTheStatusRecordOnEveryChange) {
    std::vector<uint8_t> b = Field("xq_connect", kCommandSize);
    Append(b, Field("2.4.1", kCommandSize));
    // Without the companion unit enabled the record goes once.
    std::vector<uint8_t> sent = Run(b);
    ASSERT_EQ(sent.size(), kConfigurationSize + 1);
    EXPECT_EQ(sent.back(), 0);
    EXPECT_EQ(machine_.versions, std::vector<std::string>{"Pellix=V2.4.1"});
    EXPECT_EQ(sent[128], 3);
    // The shift binds tighter than the or, so the high byte is moved up first: EA | 07 << 8 is
    // 2026.
    EXPECT_EQ(sent[132] | sent[133] << 8, 2026);

    // With it, each release of the semaphore sends the record again until a send fails; that failure
    // gives the release back.
    machine_.semaphore = std::make_shared<os::Semaphore>(0, 100);
    // Three releases and the first record make four sends. The fourth fails in Failing after its
    // release was taken, and giving that back leaves a count of 1 with three records sent.
    machine_.semaphore->release(3);
    class Failing : public MemoryStream {
      public:
        using MemoryStream::MemoryStream;
        int SendAll(std::span<const uint8_t> d) override {
            if (++sends > 3) return -1;
            return MemoryStream::SendAll(d);
        }
        int sends = 0;
    };
    Failing stream(b);
    ControlSession(stream, machine_, lock_, stopping_, {}).Run();
    EXPECT_EQ(stream.Sent().size(), 3 * kConfigurationSize);
    EXPECT_EQ(machine_.semaphore->count(), 1);
}
