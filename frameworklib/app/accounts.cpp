/*
 * Keeps two account lists, administrators and users, in memory and in one file each, as fixed-size
 * records with scrambled passwords. A change edits its list under mutex_, clears that list's
 * stored flag and then calls SaveLocked, which writes the lists whose flag is clear. changeMutex_
 * is held over the whole change and is taken before mutex_; mutex_ is free during file access, so
 * lookups go on while a file is written. Administrator levels are stored one lower than callers
 * see them. The free functions build and check a replacement administrators image, with its
 * revision and CRC in the first record.
 */
#include "frameworklib/app/accounts.h"

#include <algorithm>
#include <cstring>

#include "frameworklib/app/utilities.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/system/write_filter.h"
#include "oslayer/fs/atomic_file.h"
#include "oslayer/fs/whole_file.h"

namespace fs = std::filesystem;

namespace {

// Part of the program: the key of the password scrambling.
constexpr std::array<uint8_t, 32> kPasswordTable = {
    0xa3, 0xc1, 0xe5, 0xf7, 0x09, 0x2b, 0x4d, 0x6f, 0x8a, 0xc0, 0xe2, 0xa4, 0xc6, 0xe8, 0xf0, 0xb2,
    0xd4, 0xf6, 0xa8, 0xca, 0x1e, 0x3b, 0x5d, 0x7f, 0x9b, 0x1d, 0x3f, 0x5a, 0x7c, 0x9e, 0x1b, 0x3d};

// A replacement administrators file carries its CRC and revision inside its first record.
constexpr std::size_t kCrcOffset = 28;
// The CRC runs from here to the end of the file. It starts right behind its own four bytes (28 to
// 31), so storing it does not change what it covers.
constexpr std::size_t kCrcFrom = 32;
// Lies inside the range of the CRC, so the revision has to be in place before the CRC is computed.
constexpr std::size_t kRevisionOffset = 56;

// Least significant byte first, whatever the byte order of the machine: 01 02 00 00 reads as 513.
// The caller makes sure that four bytes are there.
uint32_t readU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void writeU32(uint8_t* p, uint32_t value) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(value >> (8 * k));
}

// A name with a NUL inside is refused because Name() ends at the first one: "ab", NUL, "c" would
// come back as "ab" and never be found under the name it was given.
bool fitsRecord(std::string_view name, std::string_view password) {
    return name.size() <= UserAccount::kMaxNameLength && name.find('\0') == std::string_view::npos &&
           password.size() <= UserAccount::kPasswordSize;
}

// The lengths are compared first, so only the used part of the stored field counts. It also bounds
// the read: scrambled must not be longer than the password field.
bool passwordMatches(const UserAccount& a, const std::vector<uint8_t>& scrambled) {
    return a.passwordLength == scrambled.size() &&
           std::equal(scrambled.begin(), scrambled.end(), a.password.begin());
}

// Copies without any check, so the caller must have passed fitsRecord, or the copies run past the
// arrays. The length of the plain password is enough for that check because scrambling gives one
// byte per character. The level is taken in its stored form.
UserAccount makeAccount(std::string_view name, std::string_view password, int8_t level) {
    UserAccount a;
    std::copy(name.begin(), name.end(), a.name.begin());
    const std::vector<uint8_t> scrambled = ScramblePassword(password);
    std::copy(scrambled.begin(), scrambled.end(), a.password.begin());
    a.passwordLength = static_cast<uint8_t>(scrambled.size());
    a.level = level;
    return a;
}

std::string serialize(const std::vector<UserAccount>& accounts) {
    std::string out;
    out.reserve(accounts.size() * UserAccount::kSize);
    for (const UserAccount& a : accounts) {
        const UserAccount::Bytes bytes = a.Serialize();
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return out;
}

// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::vector<uint8_t>> readWholeFile(const fs::path& path) {
    const os::WholeFile file = os::readWholeFile(path);
    if (file.status != os::FileRead::kOk) return std::nullopt;
    return std::vector<uint8_t>(file.content.begin(), file.content.end());
}

// Looks at the entry itself and does not follow a link, so a symbolic link without a target still
// counts as present. ReadAccounts then reports it as unreadable and not as missing.
bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Compares resolved paths, so that the store's own file is recognised through a link or another
// spelling such as "a/../b". The weak form also works for a file that does not exist yet.
bool samePath(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

}  // namespace

// ---- UserAccount ----

UserAccount::Bytes UserAccount::Serialize() const {
    Bytes b{};
    std::memcpy(b.data(), name.data(), kNameSize);
    std::memcpy(b.data() + kNameSize, password.data(), kPasswordSize);
    b[62] = passwordLength;
    b[63] = static_cast<uint8_t>(level);
    return b;
}

UserAccount UserAccount::Parse(std::span<const uint8_t, kSize> bytes) {
    UserAccount a;
    std::memcpy(a.name.data(), bytes.data(), kNameSize);
    std::memcpy(a.password.data(), bytes.data() + kNameSize, kPasswordSize);
    a.passwordLength = bytes[62];
    a.level = static_cast<int8_t>(bytes[63]);
    return a;
}

std::string UserAccount::Name() const {
    // A name that fills the whole field has no NUL; find then gives the end of the array and the
    // whole field is the name.
    const auto end = std::find(name.begin(), name.end(), '\0');
    return std::string(name.begin(), end);
}

std::vector<UserAccount> ParseAccountFile(std::span<const uint8_t> bytes) {
    std::vector<UserAccount> out;
    // The bound is checked for a full record, so a shorter rest at the end is dropped and an empty
    // file gives an empty list.
    for (std::size_t at = 0; at + UserAccount::kSize <= bytes.size(); at += UserAccount::kSize) {
        out.push_back(UserAccount::Parse(bytes.subspan(at).first<UserAccount::kSize>()));
    }
    return out;
}

bool IsNewerAdminsImage(std::span<const uint8_t> file, uint32_t loadedRevision) {
    // One full record guarantees that the reads at offsets 28 and 56 below stay inside the file.
    if (file.size() < UserAccount::kSize) return false;
    // An equal revision is not newer, so the image that is already loaded is turned down before
    // its CRC is computed.
    if (readU32(file.data() + kRevisionOffset) <= loadedRevision) return false;
    return Crc32(file.subspan(kCrcFrom)) == readU32(file.data() + kCrcOffset);
}

uint32_t AdminsRevision(const UserAccount& first) {
    // The revision has no field of its own in UserAccount. Turning the record back into bytes
    // makes the file offset usable on a loaded account.
    return readU32(first.Serialize().data() + kRevisionOffset);
}

std::optional<UserAccount> AdministratorRecord(std::string_view name, std::string_view password, int level) {
    if (!fitsRecord(name, password)) return std::nullopt;
    // Stored one lower, as in AddAccount: level 3 is kept as 2, and Login and GetAccount add the 1
    // again.
    return makeAccount(name, password, static_cast<int8_t>(level - 1));
}

// Overwrites bytes 28 to 31 and 56 to 59 of the first record, whatever the account held there.
// Without administrators there is no record to carry them, and the image stays empty.
std::vector<uint8_t> AdminsImage(std::span<const UserAccount> admins, uint32_t revision) {
    const std::string bytes = serialize(std::vector<UserAccount>(admins.begin(), admins.end()));
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    if (image.empty()) return image;
    writeU32(image.data() + kRevisionOffset, revision);
    // Must come after the revision is written, since the CRC covers it; the other way round
    // IsNewerAdminsImage would refuse the image.
    writeU32(image.data() + kCrcOffset, Crc32(std::span<const uint8_t>(image).subspan(kCrcFrom)));
    return image;
}

// Each character is scrambled by its value and position alone, so equal passwords give equal bytes
// and a login can compare scrambled forms. Stored passwords depend on this exact arithmetic: any
// change to it makes the existing ones stop matching.
std::vector<uint8_t> ScramblePassword(std::string_view password, bool letters) {
    std::vector<uint8_t> out;
    out.reserve(password.size());
    for (std::size_t i = 0; i < password.size(); ++i) {
        const int32_t product = int32_t{static_cast<int8_t>(password[i])} * 989;
        // The product becomes unsigned before the division, which matters for characters from 0x80
        // up, as they are negative here. For 0xFF the product is -989 and the low byte of the
        // quotient 0xC7; a signed division would give 0xB4.
        const uint32_t quotient = static_cast<uint32_t>(product) / 13;
        // Example for 'A' in first place: 65 * 989 / 13 = 4945, low byte 0x51, and with the first
        // table byte 0xa3 that gives 0xf2. The table repeats after 32 characters.
        uint8_t b = static_cast<uint8_t>(quotient) ^ kPasswordTable[i % kPasswordTable.size()];
        // Folds the byte into 'a' to 'z': 0xf2 is 242, 242 % 26 = 8, which gives 'i'. Different
        // bytes can share a letter.
        if (letters) b = static_cast<uint8_t>('a' + b % 26);
        out.push_back(b);
    }
    return out;
}

// ---- AccountStore ----

AccountStore::AccountStore(fs::path folder) : folder_(std::move(folder)) {}

// The caller holds mutex_, and the pointer is good only as long as it does, because a change to
// the list can move or remove the account.
const UserAccount* AccountStore::FindLocked(std::string_view name) const {
    for (const ListFile* list : {&admins_, &users_}) {
        auto it = std::find_if(list->accounts.begin(), list->accounts.end(),
                               [&](const UserAccount& a) { return a.Name() == name; });
        if (it != list->accounts.end()) return &*it;
    }
    return nullptr;
}

// For changes: gives the list along with the account, so that the caller can clear the right
// stored flag. The caller holds mutex_ exclusively; a null list means that no account has the
// name.
AccountStore::NamedAccount AccountStore::FindNamed(std::string_view name) {
    // The same order as FindLocked: an administrator wins over a user of the same name.
    for (ListFile* list : {&admins_, &users_}) {
        auto it = std::find_if(list->accounts.begin(), list->accounts.end(),
                               [&](const UserAccount& a) { return a.Name() == name; });
        if (it != list->accounts.end()) return {list, it};
    }
    return {};
}

std::optional<UserAccount> AccountStore::FindAccount(std::string_view name) const {
    std::shared_lock lock(mutex_);
    const UserAccount* a = FindLocked(name);
    // Returns a copy made under the lock, so later changes do not affect what the caller holds.
    return a ? std::optional(*a) : std::nullopt;
}

bool AccountStore::AccountExists(std::string_view name) const {
    return FindAccount(name).has_value();
}

int AccountStore::AddAccount(int kind, std::string_view name, std::string_view password,
                             std::string_view confirm, int level) {
    // Held until the file is written, so that changes and their saves follow one another.
    std::lock_guard change(changeMutex_);
    {
        std::unique_lock lock(mutex_);
        // The name is checked across both lists and before the passwords, so a taken name is
        // reported even when the confirmation differs too.
        if (FindLocked(name)) return kAccountNameTaken;
        if (password != confirm) return kAccountPasswordMismatch;
        if (!fitsRecord(name, password)) return kAccountTooLong;
        if (kind == kUserAccounts) {
            users_.accounts.push_back(makeAccount(name, password, static_cast<int8_t>(level)));
            users_.stored = false;
        }
        if (kind == kAdminAccounts) {
            admins_.accounts.push_back(makeAccount(name, password, static_cast<int8_t>(level - 1)));
            admins_.stored = false;
        }
    }
    // mutex_ has to be released by now: SaveLocked takes it itself, and it cannot be taken twice
    // by one thread.
    SaveLocked();
    return kAccountAdded;
}

bool AccountStore::DeleteAccount(std::string_view name) {
    std::lock_guard change(changeMutex_);
    {
        std::unique_lock lock(mutex_);
        const NamedAccount found = FindNamed(name);
        if (!found.list) return false;
        // Removes one account per call. If loaded files hold the name in both lists, the first
        // call removes the administrator and a second one the user.
        found.list->accounts.erase(found.account);
        found.list->stored = false;
    }
    SaveLocked();
    return true;
}

bool AccountStore::SetPassword(std::string_view name, std::string_view password) {
    // Only the password is checked here, hence the empty name; the account keeps the name it has.
    if (!fitsRecord("", password)) return false;
    std::lock_guard change(changeMutex_);
    {
        std::unique_lock lock(mutex_);
        const NamedAccount found = FindNamed(name);
        if (!found.list) return false;
        const std::vector<uint8_t> scrambled = ScramblePassword(password);
        std::copy(scrambled.begin(), scrambled.end(), found.account->password.begin());
        found.account->passwordLength = static_cast<uint8_t>(scrambled.size());
        found.list->stored = false;
    }
    SaveLocked();
    return true;
}

// Gives the level of the matching account, or 0 when none matches. It only looks up; the current
// login is recorded by SetLogin. Without matchName the first account of a list with this password
// is taken.
int AccountStore::Login(std::string& name, std::string_view password, bool matchName) const {
    // Also keeps passwordMatches inside the password field, even for a loaded record whose length
    // byte is too large.
    if (password.size() > UserAccount::kPasswordSize) return 0;
    const std::vector<uint8_t> scrambled = ScramblePassword(password);
    const auto matches = [&](const UserAccount& a) {
        return (!matchName || a.Name() == name) && passwordMatches(a, scrambled);
    };
    std::shared_lock lock(mutex_);
    int level = 0;
    std::string found;
    const auto user = std::find_if(users_.accounts.begin(), users_.accounts.end(), matches);
    if (user != users_.accounts.end()) {
        level = user->level;
        found = user->Name();
    }
    // Searched after the users and without regard to their result, so a matching administrator
    // replaces a matching user.
    const auto admin = std::find_if(admins_.accounts.begin(), admins_.accounts.end(), matches);
    if (admin != admins_.accounts.end()) {
        level = admin->level + 1;
        found = admin->Name();
    }
    // A name given by the caller is left as it is; only an empty one is filled in, and it stays
    // empty when nothing matched.
    if (name.empty()) name = found;
    return level;
}

bool AccountStore::GetAccount(int kind, int index, std::string& nameOut, int* levelOut) const {
    if (kind != kUserAccounts && kind != kAdminAccounts) return false;
    std::shared_lock lock(mutex_);
    const std::vector<UserAccount>& list = kind == kAdminAccounts ? admins_.accounts : users_.accounts;
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return false;
    const UserAccount& a = list[static_cast<std::size_t>(index)];
    nameOut = a.Name();
    if (levelOut) *levelOut = a.level + (kind == kAdminAccounts ? 1 : 0);
    return true;
}

int AccountStore::AdminCount() const {
    std::shared_lock lock(mutex_);
    return static_cast<int>(admins_.accounts.size());
}

int AccountStore::UserCount() const {
    std::shared_lock lock(mutex_);
    return static_cast<int>(users_.accounts.size());
}

// Fills out only when it returns Loaded. An empty file counts as loaded, with no accounts.
AccountStore::FileRead AccountStore::ReadAccounts(const fs::path& path, std::vector<UserAccount>& out) {
    if (!entryExists(path)) return FileRead::Missing;
    const auto bytes = readWholeFile(path);
    if (!bytes) return FileRead::Unreadable;
    out = ParseAccountFile(*bytes);
    if (bytes->empty()) LogPrintf(GetLog(), 0, "Accounts: %s is empty", path.c_str());
    if (const std::size_t partial = bytes->size() % UserAccount::kSize) {
        LogPrintf(GetLog(), 0, "Accounts: %s ends in a partial record of %zu bytes, ignored", path.c_str(),
                  partial);
    }
    return FileRead::Loaded;
}

// The caller holds changeMutex_. The file is read before mutex_ is taken, and a missing or
// unreadable file leaves the accounts in memory as they were.
void AccountStore::LoadList(ListFile& list, const fs::path& path, const fs::path& storeFile) {
    std::vector<UserAccount> accounts;
    const FileRead result = ReadAccounts(path, accounts);
    const bool isStore = samePath(path, storeFile);
    if (result == FileRead::Unreadable) {
        LogPrintf(GetLog(), 0, "Accounts: cannot read %s", path.c_str());
        // Makes SaveList keep its hands off the file. A failed read of some other file says
        // nothing about the store's own one.
        if (isStore) list.unreadable = true;
        return;
    }
    if (result != FileRead::Loaded) return;
    std::unique_lock lock(mutex_);
    list.accounts = std::move(accounts);
    // Read from its own file, the list is what that file holds (a partial record stays in the file
    // until the list changes); taken from another file, it is written to its own.
    list.stored = isStore;
    if (isStore) list.unreadable = false;
}

bool AccountStore::LoadAccounts(const std::optional<fs::path>& adminsPath,
                                const std::optional<fs::path>& usersPath) {
    std::lock_guard change(changeMutex_);
    if (adminsPath) LoadList(admins_, *adminsPath, AdminsFile());
    if (usersPath) LoadList(users_, *usersPath, UsersFile());
    // Writes a list that came from another path to the store's own file; one read from its own
    // file is already stored and is skipped.
    SaveLocked();
    return true;
}

bool AccountStore::SaveAccounts() {
    std::lock_guard change(changeMutex_);
    SaveLocked(true);
    return true;
}

bool AccountStore::SaveList(const fs::path& file, const ListFile& list) {
    // The list in memory lacks what the unreadable file holds, so replacing the file would lose
    // those accounts.
    if (list.unreadable && entryExists(file)) {
        LogPrintf(GetLog(), 0, "Accounts: %s could not be read and is not overwritten", file.c_str());
        return false;
    }
    if (const std::error_code ec = os::replaceFileAtomically(file, serialize(list.accounts))) {
        LogPrintf(GetLog(), 0, "Accounts: cannot write %s: %s", file.c_str(), ec.message().c_str());
        return false;
    }
    CommitReplacedFile(file.string());
    return true;
}

// The caller holds changeMutex_ but not mutex_. The lists are copied under a short shared lock,
// written without it, and only the flags are set under the exclusive lock. A failed write leaves
// its flag clear, so the next save tries that list again.
void AccountStore::SaveLocked(bool force) {
    ListFile admins, users;
    {
        std::shared_lock lock(mutex_);
        admins = admins_;
        users = users_;
    }
    // Changes wait for changeMutex_, held by the caller: the lists stay as copied.
    const bool adminsStored = (admins.stored && !force) || SaveList(AdminsFile(), admins);
    // Does not depend on how the administrators' file went. After adding a user, for example, the
    // administrators are normally still stored and only this file is written.
    const bool usersStored = (users.stored && !force) || SaveList(UsersFile(), users);
    std::unique_lock lock(mutex_);
    admins_.stored = adminsStored;
    users_.stored = usersStored;
}

bool AccountStore::IsNewerAdminsFile(const fs::path& path) const {
    const auto bytes = readWholeFile(path);
    if (!bytes) return false;
    // Stays 0 when no administrators are loaded, so a file then needs at least revision 1 to count
    // as newer.
    uint32_t loadedRevision = 0;
    {
        std::shared_lock lock(mutex_);
        if (!admins_.accounts.empty()) loadedRevision = AdminsRevision(admins_.accounts.front());
    }
    return IsNewerAdminsImage(*bytes, loadedRevision);
}

// Needs no changeMutex_ because the login is not saved to a file. A name that is too long leaves
// the previous login in place.
bool AccountStore::SetLogin(std::string_view name, int8_t level, bool remote, int64_t time) {
    if (name.size() > UserAccount::kMaxNameLength) return false;
    std::unique_lock lock(mutex_);
    login_ = LoginState{std::string(name), level, remote, time};
    // A copy of the level in an atomic, set under the lock so that it follows the same order of
    // logins as login_. Being relaxed, it orders no other data: whoever needs name and level
    // together uses CurrentLogin.
    loginLevel_.store(level, std::memory_order_relaxed);
    return true;
}

LoginState AccountStore::CurrentLogin() const {
    std::shared_lock lock(mutex_);
    // The copy is made under the lock, so name, level, remote and time come from the same
    // SetLogin.
    return login_;
}
