/*
 * Checks key derivation, the message code and the AES counter mode by comparing their results with
 * independent ones: digests from coreutils, ciphertexts from the openssl command line and a NIST
 * vector. Inputs reach the tools as files in a scratch directory, and the tools' printed or
 * written results come back as strings to compare. The cipher tests build a Key, pass it to the
 * shared manager and rebuild the expected bytes from that same Key object, so both sides see the
 * same key and IV. Later tests cover refused input and what then remains in the output buffer.
 */
#include "corelib/crypt/key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "corelib/crypt/crypt_manager.h"
#include "corelib/exception.h"
#include "corelib/tests/crypt_tools.h"

namespace {

using koa_test::contents;
using koa_test::manager;
using koa_test::size32;

using zr::crypt::CryptManager;
using zr::crypt::Key;
using zr::io::Buffer;

// Ciphertexts are compared as hex, so that a failed expectation prints readable text instead of
// raw bytes.
std::string hexOf(const std::string& bytes) {
    std::string text;
    manager().encodeHex(bytes.data(), size32(bytes), text);
    return text;
}

// The digest printed by a coreutils tool for the bytes, in upper case.
std::string toolDigest(const char* tool, const std::string& bytes) {
    koa_test::ScratchDir dir;
    // The bytes travel in a file because they may hold zero bytes, which a command line argument
    // would cut short.
    koa_test::writeFile(dir.file("in"), bytes);
    // The tool prints the digest followed by the file name, so the first word is the digest.
    std::string digest = koa_test::firstWord(koa_test::runTool({tool, dir.file("in")}).output);
    // The result is compared directly with toHex, which writes capitals. The cast to unsigned char
    // matters because toupper is undefined for negative values other than EOF.
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digest;
}

// Returns the text of a zr::Exception, or a fixed text when the action returns normally, so a
// missing exception shows up as a plain string mismatch. Exceptions of other types pass through
// and fail the test.
std::string expectMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const zr::Exception& e) {
        return e.what();
    }
    return "no exception";
}

TEST(CryptKey, DerivationFromPasswordSaltAndMaterial) {
    // Password and salt are joined before hashing: "pw" and "s" give SHA-256 of "pws", the same as
    // the raw material "pws" or the password "pws" with an empty salt.
    Key fromPassword("pw", "s");
    Key fromMaterial;
    fromMaterial.setKey("pws", 3);
    Key noSalt;
    noSalt.generateKey("pws", "");
    EXPECT_EQ(fromPassword.key().toHex(), toolDigest("sha256sum", "pws"));
    EXPECT_EQ(fromPassword, fromMaterial);
    EXPECT_EQ(fromPassword, noSalt);
    EXPECT_EQ(fromPassword.iv().size(), 0u) << "only updateIV sets the IV";

    Key chained;
    // On a key that is still empty, updateKey hashes the material alone. After that it hashes the
    // current 32 key bytes followed by the new material, so the order of the calls matters: here
    // the result is SHA-256(SHA-256("a") + "b").
    chained.updateKey(std::string("a"));
    chained.updateKey(std::string("b"));
    const std::string first = contents(Key("a", 1).key());
    EXPECT_EQ(chained.key().toHex(), toolDigest("sha256sum", first + "b"));
    // setKey starts over: nothing of the chained key enters the new digest.
    chained.setKey("b", 1);
    EXPECT_EQ(chained.key().toHex(), toolDigest("sha256sum", "b"));
    EXPECT_EQ(chained.key().size(), 32u);
}

TEST(CryptKey, IvIsTheMd5OfItsMaterial) {
    Key key;
    key.updateIV(uint32_t{1});
    // The integer is hashed as its four bytes, lowest first, so 1 becomes 01 00 00 00. The
    // explicit length keeps the zero bytes, at which the string constructor would otherwise stop.
    EXPECT_EQ(key.iv().toHex(), toolDigest("md5sum", std::string("\x01\x00\x00\x00", 4)));
    // Unlike updateKey, a second updateIV does not chain: the digest covers the new text alone.
    key.updateIV(std::string("text iv"));
    EXPECT_EQ(key.iv().toHex(), toolDigest("md5sum", "text iv"));
    Buffer material;
    material.assign("text iv", 7);
    Key same;
    same.updateIV(material);
    EXPECT_EQ(same.iv(), key.iv());
    // Neither object has key material yet, so equal IVs are enough for equality. Giving one of
    // them a key must then break it, which shows that the comparison covers both parts.
    EXPECT_EQ(same, key);
    same.setKey("k", 1);
    EXPECT_NE(same, key) << "equal IVs, different keys";
}

TEST(CryptKey, RefusedMaterialRaisesAndKeepsTheKey) {
    Key key("secret", "salt");
    const Buffer before = key.key();
    // Five refused calls act on the same key, and the comparison at the end covers them together.
    // Both a null pointer with a length and a valid pointer with length zero count as invalid
    // material.
    EXPECT_EQ(expectMessage([&] { key.generateKey("", "salt"); }), "Invalid password");
    EXPECT_EQ(expectMessage([&] { key.setKey(nullptr, 4); }), "Invalid key");
    EXPECT_EQ(expectMessage([&] { key.updateKey("x", 0); }), "Invalid key");
    EXPECT_EQ(expectMessage([&] { key.updateIV(nullptr, 1); }), "Invalid iv");
    EXPECT_EQ(expectMessage([&] { key.updateIV(std::string()); }), "Invalid iv");
    // The constructors derive through the same checks and report the same messages as generateKey
    // and setKey.
    EXPECT_EQ(expectMessage([] { Key("", "salt"); }), "Invalid password");
    EXPECT_EQ(expectMessage([] { Key(nullptr, 0); }), "Invalid key");
    EXPECT_EQ(key.key(), before);
}

TEST(CryptKey, HmacAgreesWithOpenssl) {
    const Key key("hmac password", "salt");
    koa_test::ScratchDir dir;
    for (const std::string& message :
         {std::string(), std::string("Sample message for keylen=blocklen"), std::string(3000, 'z')}) {
        // The messages are empty, shorter than one 64-byte SHA-1 block, and long enough to span
        // many blocks.
        koa_test::writeFile(dir.file("m"), message);
        const koa_test::ToolResult tool =
            koa_test::runTool({"openssl", "dgst", "-sha1", "-mac", "HMAC", "-macopt",
                               "hexkey:" + key.key().toHex(), dir.file("m")});
        ASSERT_EQ(tool.exitCode, 0) << tool.output;
        // The tool ends its line with a space and the code, so the 40 characters after the last
        // space are the 20 bytes in hex, without the line break.
        const std::string expected = tool.output.substr(tool.output.rfind(' ') + 1, 40);
        const Buffer code = key.hmac(message.data(), size32(message));
        EXPECT_EQ(code.size(), Key::macSize());
        EXPECT_EQ(koa_test::toLower(code.toHex()), expected) << message.size();
    }
}

// openssl enc -aes-256-ctr of the bytes with the key and the IV (all zero when the key has none).
std::string opensslCtr(const Key& key, const std::string& plain) {
    koa_test::ScratchDir dir;
    koa_test::writeFile(dir.file("plain"), plain);
    // The counter block is 16 bytes, hence 32 hex digits; the MD5 digest kept as the IV has just
    // that size.
    const std::string iv = key.iv().size() == 0 ? std::string(32, '0') : key.iv().toHex();
    const koa_test::ToolResult tool =
        koa_test::runTool({"openssl", "enc", "-aes-256-ctr", "-K", key.key().toHex(), "-iv", iv, "-in",
                           dir.file("plain"), "-out", dir.file("cipher")});
    EXPECT_EQ(tool.exitCode, 0) << tool.output;
    return koa_test::readFile(dir.file("cipher"));
}

TEST(CryptAes, CounterModeAgreesWithOpenssl) {
    // 1001 bytes make 62 whole blocks and 9 bytes more, so the last block is partial. The factor
    // 13 is odd, so the pattern runs through all 256 byte values before it repeats.
    std::string plain(1001, '\0');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 13 + 1);
    Key withIv("aes password", "pepper");
    withIv.updateIV(uint32_t{0x12345678});
    const Key zeroIv("aes password", "pepper");
    // The cast gives both list elements the type const Key*; with mixed pointer types the loop's
    // list would not compile.
    for (const Key* key : {static_cast<const Key*>(&withIv), &zeroIv}) {
        Buffer cipher;
        ASSERT_TRUE(manager().encrypt(*key, plain.data(), size32(plain), cipher, false));
        EXPECT_EQ(hexOf(contents(cipher)), hexOf(opensslCtr(*key, plain))) << "iv bytes " << key->iv().size();

        // With the last argument true, the 20-byte code is put before the plaintext and encrypted
        // along with it, as one stream of 1021 bytes.
        ASSERT_TRUE(manager().encrypt(*key, plain.data(), size32(plain), cipher, true));
        const Buffer code = key->hmac(plain.data(), size32(plain));
        EXPECT_EQ(hexOf(contents(cipher)), hexOf(opensslCtr(*key, contents(code) + plain)))
            << "the HMAC-SHA1 of the plaintext goes first";

        Buffer back;
        ASSERT_TRUE(manager().decrypt(*key, cipher.data(), cipher.size(), back, true));
        EXPECT_EQ(contents(back), plain);
    }
}

TEST(CryptAes, EveryCallStartsAtTheCounterBlockOfTheKeyAsItStands) {
    // The thread keeps its cipher between calls: each call must start again at the IV and take up a
    // changed IV or key, also into a reused buffer and from that buffer's own bytes.
    const std::string plain(100, 'p');
    Key key("first key", "");
    key.updateIV(std::string("first iv"));
    Buffer cipher;
    // The lambda captures by reference, so a change to the key between two calls takes effect in
    // the next one.
    const auto encrypt = [&] {
        EXPECT_TRUE(manager().encrypt(key, plain.data(), size32(plain), cipher, false));
        return hexOf(contents(cipher));
    };
    const std::string first = encrypt();
    EXPECT_EQ(first, hexOf(opensslCtr(key, plain)));
    // 100 bytes end 4 bytes into the seventh block. A cipher that carried on from there would give
    // different bytes for the same input.
    EXPECT_EQ(encrypt(), first);
    key.updateIV(std::string("second iv"));
    EXPECT_EQ(encrypt(), hexOf(opensslCtr(key, plain)));
    key.setKey("second key", 10);
    EXPECT_EQ(encrypt(), hexOf(opensslCtr(key, plain)));

    Buffer inPlace;
    inPlace.assign(plain.data(), size32(plain));
    // Input and output are the same buffer, so the output must not be emptied or reallocated
    // before its bytes have been read.
    ASSERT_TRUE(manager().encrypt(key, inPlace.data(), inPlace.size(), inPlace, false));
    EXPECT_EQ(hexOf(contents(inPlace)), hexOf(opensslCtr(key, plain)));
}

TEST(CryptAes, CounterStageMatchesNistSp800_38aCtrAes256) {
    // F.5.5: the counter's last bytes run ...FEFF, ...FF00, ...FF01, ...FF02 (carry into byte 14).
    Buffer key, counter, plain, expected;
    ASSERT_TRUE(key.fromHex("603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4"));
    ASSERT_TRUE(counter.fromHex("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF"));
    ASSERT_TRUE(
        plain.fromHex("6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51"
                      "30C81C46A35CE411E5FBC1191A0A52EFF69F2445DF4F9B17AD2B417BE66C3710"));
    ASSERT_TRUE(
        expected.fromHex("601EC313775789A5B7A7F504BBF3D228F443E3CA4D62B59ACA84E990CACAF5C5"
                         "2B0930DAA23DE94CE87017BA2D84988DDFC9C58DB67AADA613C2DD08457941A6"));
    CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption cipher;
    cipher.SetKeyWithIV(key.data(), key.size(), counter.data(), counter.size());
    Buffer out;
    // runCipher takes a cipher that already has its key and counter. The 64 bytes are four blocks,
    // enough to go through the carry.
    zr::crypt::detail::runCipher(cipher, plain.data(), plain.size(), out);
    EXPECT_EQ(out.toHex(), expected.toHex());
}

// openssl enc -aes-256-ctr of the bytes with a key and counter block given in hex.
std::string opensslCtr(const std::string& keyHex, const std::string& counterHex, const std::string& plain) {
    koa_test::ScratchDir dir;
    koa_test::writeFile(dir.file("plain"), plain);
    const koa_test::ToolResult tool =
        koa_test::runTool({"openssl", "enc", "-aes-256-ctr", "-K", keyHex, "-iv", counterHex, "-in",
                           dir.file("plain"), "-out", dir.file("cipher")});
    EXPECT_EQ(tool.exitCode, 0) << tool.output;
    return koa_test::readFile(dir.file("cipher"));
}

TEST(CryptAes, ProcessorCounterModeAgreesWithOpensslAtOddSizesAndCarries) {
    using zr::crypt::detail::AesCtr;
    if (!AesCtr::Available()) GTEST_SKIP() << "the processor has no AES instructions";
    const std::string keyHex = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
    Buffer key;
    ASSERT_TRUE(key.fromHex(keyHex));
    // 4099 bytes are 256 blocks and 3 bytes, so long runs of blocks as well as a partial tail are
    // covered.
    std::string plain(4099, '\0');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 31 + 7);
    // The counter's low half wrapping inside a run of blocks, and the whole counter wrapping to zero.
    for (const std::string counterHex :
         {"F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF", "0000000000000001FFFFFFFFFFFFFFF5",
          "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF9"}) {
        // The second counter ends in F5, so its low 64 bits last for 11 blocks (F5 to FF) and the
        // twelfth must carry into the high half. The third ends in F9: seven blocks use it up, and
        // the eighth starts from zero.
        Buffer counter;
        ASSERT_TRUE(counter.fromHex(counterHex));
        // In counter mode the ciphertext of a prefix is the prefix of the ciphertext, so one tool
        // run per counter serves all the sizes below.
        const std::string expected = opensslCtr(keyHex, counterHex, plain);
        ASSERT_EQ(expected.size(), plain.size());
        for (const AesCtr::Level level : {AesCtr::Level::kAesNi, AesCtr::Level::kVaes}) {
            AesCtr cipher(level);
            cipher.SetKey(key.data());
            // Whole messages of odd sizes, and one message in pieces that end inside blocks.
            for (const size_t size :
                 {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{255}, size_t{261}, plain.size()}) {
                std::string out(size, '\0');
                // Start sets the counter back for each message while the key stays set; without
                // it, a message would continue the key stream of the one before.
                cipher.Start(counter.data());
                cipher.ProcessData(reinterpret_cast<uint8_t*>(out.data()),
                                   reinterpret_cast<const uint8_t*>(plain.data()), size);
                EXPECT_EQ(hexOf(out), hexOf(expected.substr(0, size)))
                    << "counter " << counterHex << " size " << size << " level " << int(cipher.level());
            }
            std::string pieces = plain;
            cipher.Start(counter.data());
            size_t at = 0;
            // The piece lengths run 7, 22, 67, 202, 6, 19 and so on. They never reach zero,
            // because 1 is added after the modulo, so the loop always advances.
            for (size_t piece = 7; at < pieces.size(); piece = piece * 3 % 601 + 1) {
                const size_t n = std::min(piece, pieces.size() - at);
                auto* bytes = reinterpret_cast<uint8_t*>(pieces.data() + at);
                // Source and destination are the same address. Key stream left over from a partial
                // block has to be used by the next piece, or the result drifts from the expected
                // bytes.
                cipher.ProcessData(bytes, bytes, n);
                at += n;
            }
            EXPECT_EQ(hexOf(pieces), hexOf(expected)) << "counter " << counterHex << " in place, in pieces";
        }
    }
}

TEST(CryptAes, RoundTripsAndTampering) {
    Key key("round trip", "");
    key.updateIV(std::string("iv material"));
    const std::string plain = "The quick brown fox jumps over the lazy dog";
    for (const bool mac : {false, true}) {
        Buffer cipher, back;
        ASSERT_TRUE(manager().encrypt(key, plain.data(), size32(plain), cipher, mac));
        EXPECT_EQ(cipher.size(), plain.size() + (mac ? 20 : 0));
        ASSERT_TRUE(manager().decrypt(key, cipher.data(), cipher.size(), back, mac));
        EXPECT_EQ(contents(back), plain);

        std::string tampered = contents(cipher);
        // Without the code, byte 25 belongs to plaintext byte 25. With it, the first 20 bytes are
        // the code, so the flipped bit lands in plaintext byte 5.
        tampered[25] ^= 0x01;
        const bool accepted = manager().decrypt(key, tampered.data(), size32(tampered), back, mac);
        if (mac) {
            EXPECT_FALSE(accepted);
            // Decrypted bytes that fail the code check are not handed out: the output is left
            // empty.
            EXPECT_EQ(back.size(), 0u);
        } else {
            EXPECT_TRUE(accepted);
            // Counter mode alone notices nothing, and the flipped bit damages just its own byte:
            // the 25 bytes before it are intact.
            EXPECT_EQ(contents(back).compare(0, 25, plain, 0, 25), 0);
            EXPECT_NE(contents(back)[25], plain[25]);
        }
    }
    Buffer empty, back;
    ASSERT_TRUE(manager().encrypt(key, "", 0, empty, true));
    EXPECT_EQ(empty.size(), 20u);
    // An empty message is valid and is carried as the code alone. Both this success and a failed
    // check leave an empty output, so callers must go by the return value.
    EXPECT_TRUE(manager().decrypt(key, empty.data(), empty.size(), back, true));
    EXPECT_EQ(back.size(), 0u);
}

TEST(CryptAes, WrongKeyShortDataAndMissingKeyFail) {
    Key key("right", "salt");
    key.updateIV(uint32_t{7});
    Key wrongKey("wrong", "salt");
    wrongKey.updateIV(uint32_t{7});
    Key wrongIv("right", "salt");
    wrongIv.updateIV(uint32_t{8});
    Buffer cipher, back;
    ASSERT_TRUE(manager().encrypt(key, "payload", 7, cipher, true));
    for (const Key* other : {&wrongKey, &wrongIv}) {
        // Stale content makes the size check meaningful: a failed code check has to clear what was
        // there.
        back.assign("stale", 5);
        EXPECT_FALSE(manager().decrypt(*other, cipher.data(), cipher.size(), back, true));
        EXPECT_EQ(back.size(), 0u);
    }
    // 19 bytes cannot hold the 20-byte code, so the call fails even with the right key.
    EXPECT_FALSE(manager().decrypt(key, cipher.data(), 19, back, true)) << "shorter than the code";
    EXPECT_EQ(back.size(), 0u);

    const Key noKey;
    Buffer untouched;
    untouched.assign("keep", 4);
    // A missing key or a null input is refused before the output is touched, so the old content
    // survives, in contrast to a failed code check, which empties it.
    EXPECT_FALSE(manager().encrypt(noKey, "x", 1, untouched, false));
    EXPECT_FALSE(manager().decrypt(noKey, "x", 1, untouched, false));
    EXPECT_EQ(contents(untouched), "keep");
    EXPECT_FALSE(manager().encrypt(key, nullptr, 3, untouched, false));
    EXPECT_EQ(contents(untouched), "keep");
}

}  // namespace
