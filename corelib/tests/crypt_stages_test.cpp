/*
 * Exercises the Crypto++ pipeline stages that connect the library's buffers and streams: sinks and
 * sources over Buffer, the PEM stripper and the stream source, store and sink. Data is pumped from
 * a source through the attached stages into a string, buffer or file, and both the bytes and the
 * resulting cursor positions are checked. The attached stages are created with new because
 * Crypto++ makes the stage in front their owner and deletes them with it.
 */
#include "corelib/crypt/cipher_stages.h"

#include <cryptopp/base64.h>
#include <gtest/gtest.h>

#include <string>

#include <boost/make_shared.hpp>

#include "corelib/crypt/crypt_manager.h"
#include "corelib/io/file.h"
#include "corelib/tests/crypt_tools.h"

namespace {

using koa_test::contents;
using koa_test::manager;
using koa_test::size32;

using zr::io::Buffer;

// Feeds the text in chunks of the given size, to show that the stripper keeps its state between
// Put calls. The size must be above zero, or the loop would not advance.
std::string strip(const std::string& text, size_t piece) {
    std::string out;
    CryptoPP::PEMStripper stripper(new CryptoPP::StringSink(out));
    for (size_t at = 0; at < text.size(); at += piece) {
        stripper.Put(reinterpret_cast<const CryptoPP::byte*>(text.data() + at),
                     std::min(piece, text.size() - at));
    }
    stripper.MessageEnd();
    return out;
}

TEST(CipherStages, BufferSinkWritesAtTheCursor) {
    Buffer target;
    target.assign("0123456789", 10);
    target.seek(4);
    // The true argument pumps everything within the constructor, so the temporary has finished its
    // work when the statement ends.
    CryptoPP::StringSource("abc", true, new CryptoPP::BufferSink(target));
    // Writing starts at offset 4 and replaces "456". The rest stays, and the cursor ends at 4 + 3
    // = 7.
    EXPECT_EQ(contents(target), "0123abc789");
    EXPECT_EQ(target.offset(), 7u);
    target.clear();
    CryptoPP::StringSource("fresh", true, new CryptoPP::BufferSink(target));
    EXPECT_EQ(contents(target), "fresh");
}

TEST(CipherStages, SourcesOverBuffersAndBlocks) {
    Buffer source;
    source.assign("buffer bytes", 12);
    std::string out;
    // With false nothing is pumped yet, which leaves time to attach a target before PumpAll.
    CryptoPP::BufferSource fromBuffer(source, false);
    fromBuffer.Attach(new CryptoPP::StringSink(out));
    fromBuffer.PumpAll();
    EXPECT_EQ(out, "buffer bytes");
    out.clear();
    CryptoPP::MemorySource fromBlock(source.block(6), false);
    fromBlock.Attach(new CryptoPP::StringSink(out));
    fromBlock.PumpAll();
    EXPECT_EQ(out, "buffer");
}

TEST(CipherStages, PemStripperLeavesTheBase64BodyOfAKey) {
    Buffer privateKey, publicKey;
    ASSERT_TRUE(zr::crypt::CryptManager::instance()->rsaGenerateKeys(512, privateKey, publicKey, ""));
    koa_test::ScratchDir dir;
    ASSERT_TRUE(publicKey.save(dir.file("public.der")));
    const koa_test::ToolResult pem =
        koa_test::runTool({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", dir.file("public.der")});
    ASSERT_EQ(pem.exitCode, 0) << pem.output;
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the output.
    ASSERT_EQ(pem.output.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem.output;

    const std::string body = strip(pem.output, pem.output.size());
    EXPECT_EQ(body.find('-'), std::string::npos);
    EXPECT_EQ(body.front(), '\n') << "the line break after the boundary line passes";
    EXPECT_EQ(strip(pem.output, 1), body) << "byte by byte gives the same";
    EXPECT_EQ(strip(pem.output, 7), body);

    Buffer der;
    // The line breaks that the stripper lets through do no harm here, as the Base64 decoder skips
    // characters outside its alphabet.
    CryptoPP::StringSource(
        pem.output, true,
        new CryptoPP::PEMStripper(new CryptoPP::Base64Decoder(new CryptoPP::BufferSink(der))));
    EXPECT_EQ(der, publicKey);
}

TEST(CipherStages, PemStripperCountsHyphens) {
    EXPECT_EQ(strip("no hyphens at all\n", 100), "no hyphens at all\n");
    // The hyphens come in runs of 1, 3, 2, 3 and 1, ten in all. Text from the first to the tenth
    // is dropped, which leaves "ab" and "mn".
    EXPECT_EQ(strip("ab-cdef---gh--ij---kl-mn", 100), "abmn") << "a lone hyphen swallows up to the tenth";
    // A boundary line has five hyphens on either side, so its tenth ends the line. Chunks of 3
    // split these runs.
    EXPECT_EQ(strip("-----X-----\nbody\n-----Y-----\n", 3), "\nbody\n\n");
}

TEST(CipherStages, StreamLayerSinkRefusesAStreamThatTakesNothing) {
    auto closed = boost::make_shared<zr::io::File>();
    CryptoPP::StreamLayerSink sink(closed);
    // The file was never opened and accepts no bytes. An empty write asks nothing of it and
    // passes, while a single byte must raise.
    EXPECT_NO_THROW(sink.Put(nullptr, 0));
    try {
        sink.Put(reinterpret_cast<const CryptoPP::byte*>("x"), 1);
        FAIL() << "no exception";
    } catch (const CryptoPP::Exception& e) {
        EXPECT_EQ(e.GetErrorType(), CryptoPP::Exception::IO_ERROR);
        EXPECT_EQ(e.GetWhat(), "layer write error");
    }

    koa_test::ScratchDir dir;
    auto file = boost::make_shared<zr::io::File>(dir.file("out"), zr::io::File::Write);
    CryptoPP::StringSource("to the stream", true, new CryptoPP::StreamLayerSink(file));
    // The file is closed before it is read back, so that buffered bytes are in it.
    file->close();
    EXPECT_EQ(koa_test::readFile(dir.file("out")), "to the stream");
}

class StreamStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        koa_test::writeFile(path, bytes);
        file = boost::make_shared<zr::io::File>(path, zr::io::File::Read);
        ASSERT_TRUE(file->isOpen());
    }
    koa_test::ScratchDir dir;
    const std::string path = dir.file("source.bin");
    // 3010 bytes, with the digits starting at offset 3000, so a copied digit tells which offset it
    // came from.
    const std::string bytes = std::string(3000, 'a') + "0123456789";
    boost::shared_ptr<zr::io::File> file;
};

TEST_F(StreamStoreTest, SourceDeliversFromTheCurrentPosition) {
    ASSERT_TRUE(file->seek(10, zr::io::SeekBegin));
    std::string out;
    CryptoPP::StreamSource(file, true, new CryptoPP::StringSink(out));
    EXPECT_EQ(out, bytes.substr(10));

    // The first source read to the end, so the file must be moved back before the next one.
    ASSERT_TRUE(file->seek(5, zr::io::SeekBegin));
    Buffer target;
    CryptoPP::StreamSource(file, true, new CryptoPP::BufferSink(target));
    EXPECT_EQ(contents(target), bytes.substr(5)) << "through a target that offers put space";
}

TEST_F(StreamStoreTest, CopyRangeLeavesThePositionAlone) {
    CryptoPP::StreamStore store(file);
    ASSERT_TRUE(file->seek(2995, zr::io::SeekBegin));
    // From position 2995 to the end at 3010 there are 15 bytes.
    EXPECT_EQ(store.MaxRetrievable(), 15u);

    std::string out;
    CryptoPP::StringSink sink(out);
    CryptoPP::lword begin = 5;
    // Range offsets count from the current position: 5 to 9 means file offsets 3000 to 3004, the
    // digits "0123". The zero returned means that no bytes were blocked; progress shows in begin,
    // which moves to 9.
    EXPECT_EQ(store.CopyRangeTo2(sink, begin, 9), 0u);
    EXPECT_EQ(out, "0123");
    EXPECT_EQ(begin, 9u);
    EXPECT_EQ(file->tell(), 2995);

    begin = 15;  // at the stream's end
    EXPECT_EQ(store.CopyRangeTo2(sink, begin, 20), 0u);
    EXPECT_EQ(begin, 15u);
    EXPECT_EQ(file->tell(), 2995);

    begin = 9;  // an empty or inverted range moves nothing
    EXPECT_EQ(store.CopyRangeTo2(sink, begin, 5), 0u);
    EXPECT_EQ(out, "0123");

    begin = 0;
    EXPECT_EQ(store.CopyRangeTo2(sink, begin, 1), 0u);
    EXPECT_EQ(out, "0123a");
    EXPECT_EQ(file->tell(), 2995);

    // Skip does move the file: 2995 + 7 = 3002, which leaves 8 bytes for the next call.
    EXPECT_EQ(store.Skip(7), 7u);
    EXPECT_EQ(file->tell(), 3002);
    EXPECT_EQ(store.Skip(1000), 8u) << "not past the end";

    // A store without a stream reports no data and skips nothing.
    CryptoPP::StreamStore empty;
    EXPECT_EQ(empty.MaxRetrievable(), 0u);
    EXPECT_EQ(empty.Skip(3), 0u);
}

}  // namespace
