#pragma once
// User accounts: the administrators and the users who may log in, each with a name, a scrambled
// password and an access level. The lists are stored in "admins.dat" and "users.dat", each a plain
// array of 64-byte records without header.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One account, as stored in the account files.
struct UserAccount {
    static constexpr std::size_t kNameSize = 32;  // a name of at most 31 characters and its terminator
    static constexpr std::size_t kMaxNameLength = kNameSize - 1;
    static constexpr std::size_t kPasswordSize = 30;
    static constexpr std::size_t kSize = 64;

    std::array<char, kNameSize> name{};             // offset 0, NUL-terminated
    std::array<uint8_t, kPasswordSize> password{};  // offset 32, the scrambled password
    uint8_t passwordLength = 0;                     // offset 62
    int8_t level = 0;                               // offset 63: a user's level, an administrator's level - 1

    using Bytes = std::array<uint8_t, kSize>;
    Bytes Serialize() const;
    static UserAccount Parse(std::span<const uint8_t, kSize> bytes);
    // The name up to its terminator (all 32 bytes when a record read from a file has none).
    std::string Name() const;
};
static_assert(UserAccount::kNameSize + UserAccount::kPasswordSize + 2 == UserAccount::kSize);

// The scrambled form of a password: one byte per character. With `letters` each byte becomes a
// lowercase letter.
std::vector<uint8_t> ScramblePassword(std::string_view password, bool letters = false);

// The records of an account file; a partial record at its end is ignored.
std::vector<UserAccount> ParseAccountFile(std::span<const uint8_t> bytes);
// Whether the content of a replacement administrators file is valid (its CRC-32 of the bytes from
// offset 32 on equals its 32-bit value at offset 28) and its revision (at offset 56) is greater
// than `loadedRevision`. A file shorter than one record never is.
bool IsNewerAdminsImage(std::span<const uint8_t> file, uint32_t loadedRevision);
// The revision that a record carries at offset 56 (in the first record of an administrators file).
uint32_t AdminsRevision(const UserAccount& first);
// The record of an administrator of that access level (stored one lower); nothing when the name or the
// password does not fit a record.
std::optional<UserAccount> AdministratorRecord(std::string_view name, std::string_view password, int level);
// A replacement administrators file of these records: their bytes, with the revision (offset 56) and the
// CRC-32 of everything from offset 32 on (offset 28) written into the first one. Empty without records.
std::vector<uint8_t> AdminsImage(std::span<const UserAccount> admins, uint32_t revision);

// Kinds of AddAccount and GetAccount.
inline constexpr int kUserAccounts = 0;
inline constexpr int kAdminAccounts = 1;

// Results of AddAccount; the negative ones are also the codes of the account errors.
inline constexpr int kAccountAdded = 0;
inline constexpr int kAccountNameTaken = -1;
inline constexpr int kAccountDuplicatedPassword = -2;  // raised by callers
inline constexpr int kAccountPasswordMismatch = -3;
inline constexpr int kAccountTooLong = -4;  // the name or the password does not fit a record

// Who is logged in on the machine or on the web access page.
struct LoginState {
    std::string name;  // at most 31 characters
    int8_t level = 0;  // 0: nobody
    bool remote = false;
    int64_t time = 0;  // seconds since 1970
};

// The two account lists and their files. Logins read the lists from any thread while changes come
// from others: the lists are guarded by a reader/writer lock, and a change is saved before the next
// change starts.
class AccountStore {
  public:
    // The account files live in `folder`.
    explicit AccountStore(std::filesystem::path folder = ".");

    std::filesystem::path AdminsFile() const { return folder_ / "admins.dat"; }
    std::filesystem::path UsersFile() const { return folder_ / "users.dat"; }

    // The first administrator with that name, else the first user with it.
    std::optional<UserAccount> FindAccount(std::string_view name) const;
    bool AccountExists(std::string_view name) const;
    // Adds a user (kind 0) or an administrator (kind 1) and saves the lists. Returns kAccountAdded,
    // kAccountNameTaken, kAccountPasswordMismatch or kAccountTooLong.
    int AddAccount(int kind, std::string_view name, std::string_view password, std::string_view confirm,
                   int level);
    // Removes the first administrator with that name, else the first user; saves. False when none.
    bool DeleteAccount(std::string_view name);
    // Gives the account found by name a new password; saves. False when none or when it is too long.
    bool SetPassword(std::string_view name, std::string_view password);
    // The access level of the account that the password (and with `matchName` the name) selects;
    // an administrator wins over a user. 0 when nothing matches. An empty `name` receives the name of
    // the account found.
    int Login(std::string& name, std::string_view password, bool matchName) const;
    // Name and access level of account `index` of the users (kind 0) or administrators (kind 1).
    bool GetAccount(int kind, int index, std::string& nameOut, int* levelOut) const;
    int AdminCount() const;
    int UserCount() const;

    // Replaces the lists from the files given (either may be absent), then writes the store files whose
    // list differs from what they hold. A file that is missing or cannot be read leaves its list
    // unchanged; an empty file, or one that ends in a partial record, is logged and kept as it is.
    bool LoadAccounts(const std::optional<std::filesystem::path>& adminsPath,
                      const std::optional<std::filesystem::path>& usersPath);
    // Loads "admins.dat" and "users.dat" of the folder (start-up); creates the missing ones.
    bool LoadAccounts() { return LoadAccounts(AdminsFile(), UsersFile()); }
    // Writes both files atomically. An account file that exists but could not be read when it was
    // loaded is never overwritten.
    bool SaveAccounts();
    // Whether `path` is a replacement administrators file with a valid CRC and a revision newer than
    // that of the loaded administrators.
    bool IsNewerAdminsFile(const std::filesystem::path& path) const;

    // The current login. SetLogin refuses a name longer than 31 characters.
    bool SetLogin(std::string_view name, int8_t level, bool remote, int64_t time);
    LoginState CurrentLogin() const;
    // The current login's access level, without a lock (the automation cycle reads it).
    int8_t CurrentLevel() const { return loginLevel_.load(std::memory_order_relaxed); }

  private:
    enum class FileRead { Missing, Unreadable, Loaded };
    struct ListFile {
        std::vector<UserAccount> accounts;
        bool unreadable = false;  // the store file existed but could not be read: do not overwrite it
        bool stored = false;      // the store file holds this list: nothing to write
    };

    static FileRead ReadAccounts(const std::filesystem::path& path, std::vector<UserAccount>& out);
    void LoadList(ListFile& list, const std::filesystem::path& path, const std::filesystem::path& storeFile);
    // Writes the lists whose store file does not hold them (all of them when `force`).
    void SaveLocked(bool force = false);
    // True when the file now holds the list.
    static bool SaveList(const std::filesystem::path& file, const ListFile& list);
    const UserAccount* FindLocked(std::string_view name) const;
    struct NamedAccount {
        ListFile* list = nullptr;  // null when no account has the name
        std::vector<UserAccount>::iterator account;
    };
    NamedAccount FindNamed(std::string_view name);

    const std::filesystem::path folder_;
    std::mutex changeMutex_;  // one change and its save at a time
    mutable std::shared_mutex mutex_;
    ListFile admins_;
    ListFile users_;
    LoginState login_;
    std::atomic<int8_t> loginLevel_{0};
};
