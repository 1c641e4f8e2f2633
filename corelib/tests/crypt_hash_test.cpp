/*
 * Checks digests, text codings, the checksum and random bytes, all through one shared manager.
 * Expected values come from outside the tested code where possible: command-line tools run on the
 * same bytes, or known answers. Digests are computed both from memory and from a scratch file, so
 * the two paths are also held against each other.
 */
#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

#include <string>

#include "corelib/crypt/crypt_manager.h"
#include "corelib/crypt/hash.h"
#include "corelib/tests/crypt_tools.h"

namespace {

using koa_test::contents;
using koa_test::manager;
using koa_test::size32;

using zr::crypt::CryptManager;
using zr::crypt::Hash;

TEST(CryptDigest, AgreesWithTheCoreutilsTools) {
    const struct {
        int32_t type;
        const char* tool;
        // In bytes; the hexadecimal text is twice as long.
        uint32_t length;
    } algorithms[] = {
        {zr::crypt::DigestMD5, "md5sum", 16},
        {zr::crypt::DigestSHA1, "sha1sum", 20},
        {zr::crypt::DigestSHA256, "sha256sum", 32},
        {zr::crypt::DigestSHA512, "sha512sum", 64},
    };
    std::string large(200000, '\0');
    // A fixed pattern, so a failure can be repeated. Each byte is bits 24 to 31 of the product: i
    // = 1 gives 0x9E.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 24);
    // The lengths probe the padding of the digests with 64-byte blocks. 55 bytes plus one marker
    // byte and an 8-byte length just fill one block, while 64 bytes push the padding into a
    // second. The single null byte shows that the given length counts, not a terminator.
    const std::string inputs[] = {
        "", "abc", std::string(1, '\0'), std::string(55, 'x'), std::string(64, 'y'), large};
    koa_test::ScratchDir dir;
    const std::string path = dir.file("input.bin");
    for (const auto& input : inputs) {
        koa_test::writeFile(path, input);
        for (const auto& a : algorithms) {
            const koa_test::ToolResult tool = koa_test::runTool({a.tool, path});
            ASSERT_EQ(tool.exitCode, 0) << a.tool << ": " << tool.output;
            // The tools print the digest first and the path after it.
            const std::string expected = koa_test::firstWord(tool.output);
            const Hash memory = manager().digest(input.data(), size32(input), a.type);
            const Hash file = manager().digestFile(path, a.type);
            EXPECT_EQ(memory.type(), a.type);
            EXPECT_EQ(memory.size(), a.length);
            // toHex writes upper case and the tools lower case.
            EXPECT_EQ(koa_test::toLower(memory.toHex()), expected)
                << a.tool << " of " << input.size() << " bytes";
            EXPECT_EQ(file, memory) << a.tool;
        }
    }
}

TEST(CryptDigest, Md4KnownAnswersOfRfc1320) {
    const struct {
        const char* message;
        const char* digest;
    } vectors[] = {
        {"", "31D6CFE0D16AE931B73C59D7E0C089C0"},
        {"a", "BDE52CB31DE33E46245E05FBDBD6FB24"},
        {"abc", "A448017AAF21D8525FC10AE87AA6729D"},
        {"message digest", "D9130A8164549FE818874806E1C7014B"},
        {"abcdefghijklmnopqrstuvwxyz", "D79E1C308AA5BBCDEEA8ED63DF412DA9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043F8582F241DB351CE627E153E7F0E4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "E33B4DDC9C38F2199C3E7B164FCC0536"},
    };
    koa_test::ScratchDir dir;
    for (const auto& v : vectors) {
        const std::string message = v.message;
        EXPECT_EQ(manager().digestMD4(message.data(), size32(message)).toHex(), v.digest) << message;
        koa_test::writeFile(dir.file("m"), message);
        EXPECT_EQ(manager().digestFileMD4(dir.file("m")).toHex(), v.digest) << message;
    }
}

TEST(CryptDigest, TypesOutsideTheTableGiveTheEmptyDigest) {
    // The digest of no bytes is still a valid digest, unlike the empty Hash that the unknown types
    // below give.
    const Hash empty = manager().digest("", 0, zr::crypt::DigestSHA1);
    EXPECT_EQ(empty.toHex(), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_TRUE(empty.isValid());
    for (const int32_t type : {0, 6, -1}) {
        const Hash none = manager().digest("abc", 3, type);
        EXPECT_EQ(none.type(), 0);
        EXPECT_TRUE(none.isEmpty());
        EXPECT_FALSE(none.isValid());
        // The same kind of path throws for a known type at the end of this test, so the type must
        // be checked before the file is opened.
        EXPECT_TRUE(manager().digestFile("/nonexistent", type).isEmpty()) << "no file is opened";
    }
    EXPECT_THROW(manager().digestFileSHA1("/nonexistent/file"), CryptoPP::Exception);
}

TEST(CryptDigest, HashValueSemantics) {
    const Hash md5 = manager().digestMD5("abc", 3);
    // Equality covers the type as well as the bytes, which is why the digest tests can compare
    // whole Hash values.
    const Hash relabelled(md5.buffer(), zr::crypt::DigestSHA1);
    EXPECT_NE(md5, relabelled) << "same bytes, different type";
    Hash copy = md5;
    EXPECT_EQ(copy, md5);
    copy.clear();
    EXPECT_EQ(copy.type(), 0);
    EXPECT_TRUE(copy.isEmpty());

    Hash decoded = md5;
    // Two bytes are accepted for MD4 although its digests have 16: the length is not checked
    // against the type.
    ASSERT_TRUE(decoded.fromHex("00ff", zr::crypt::DigestMD4));
    EXPECT_EQ(decoded.toHex(), "00FF");
    EXPECT_EQ(decoded.type(), zr::crypt::DigestMD4);
    ASSERT_TRUE(decoded.fromBase64(md5.toBase64(), zr::crypt::DigestMD5));
    EXPECT_EQ(decoded, md5);
}

TEST(CryptCoding, Base64HasNoLineBreaksAndHexIsUpperCase) {
    std::string bytes(100, '\0');
    // The values wrap around at 256 (200, 237, 18 ...), so bytes with the top bit set and without
    // it both occur.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + 200);
    // The old text must be replaced, not extended.
    std::string text = "stale";
    ASSERT_TRUE(manager().encodeBase64(bytes.data(), size32(bytes), text));
    // 100 bytes are 33 groups of three and one byte over: 34 groups of four characters, the last
    // padded with "==".
    EXPECT_EQ(text.size(), 136u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.substr(134), "==");

    koa_test::ScratchDir dir;
    koa_test::writeFile(dir.file("b"), bytes);
    // Width 0 turns off the tool's line wrapping, so the output can be compared whole.
    const koa_test::ToolResult tool = koa_test::runTool({"base64", "-w", "0", dir.file("b")});
    ASSERT_EQ(tool.exitCode, 0);
    EXPECT_EQ(text, tool.output);

    ASSERT_TRUE(manager().encodeHex("\x0a\xbc\xde\xf1", 4, text));
    EXPECT_EQ(text, "0ABCDEF1");
    ASSERT_TRUE(manager().encodeHex("", 0, text));
    EXPECT_EQ(text, "");
}

TEST(CryptCoding, DecodingReplacesTheContentsAndRewinds) {
    zr::io::Buffer out;
    out.assign("previous contents", 17);
    // Moves the position away from 0, so the check of the offset below proves that decoding
    // rewinds.
    out.seekEnd();
    ASSERT_TRUE(manager().decodeBase64("AAEC/w==", out));
    // "AAEC" holds the bytes 0, 1 and 2, and "/w==" holds 255. The explicit length is needed
    // because the expected text starts with a null byte.
    EXPECT_EQ(koa_test::bytesOf(out.data(), out.size()), std::string("\x00\x01\x02\xff", 4));
    EXPECT_EQ(out.offset(), 0u);
    ASSERT_TRUE(manager().decodeHex("0aBc", out));
    EXPECT_EQ(koa_test::bytesOf(out.data(), out.size()), "\x0a\xbc");
    ASSERT_TRUE(manager().decodeHex("", out));
    EXPECT_EQ(out.size(), 0u);
}

TEST(CryptChecksum, Crc32) {
    // The usual check value of CRC-32 for these nine digits.
    EXPECT_EQ(manager().crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(manager().crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    EXPECT_EQ(manager().crc32("abc", 0), 0u);
    // A null pointer gives 0 whatever the length, so the five bytes are not read.
    EXPECT_EQ(manager().crc32(nullptr, 5), 0u);
}

TEST(CryptRandom, FreshBytesEveryCall) {
    const Hash a = manager().randomHash(zr::crypt::DigestSHA512);
    const Hash b = manager().randomHash(zr::crypt::DigestSHA512);
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.type(), zr::crypt::DigestSHA512);
    // Two equal draws of 64 random bytes are so unlikely that chance will not fail this test.
    EXPECT_NE(a, b);
    uint8_t x[32] = {}, y[32] = {};
    manager().randomBytes(x, sizeof x);
    manager().randomBytes(y, sizeof y);
    EXPECT_NE(std::string(x, x + 32), std::string(y, y + 32));
    EXPECT_EQ(CryptManager::instance(), &manager()) << "one manager";
}

}  // namespace
