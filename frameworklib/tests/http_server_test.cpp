// The web server on loopback, driven by real HTTP clients: curl, Python's http.server as the forward
// target, and a raw socket where a client must misbehave.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/http/http_request.h"
#include "frameworklib/http/zrf_http.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/tests/net_fixture.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/process/spawn.h"
#include "oslayer/sync/waitable.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using net_test::PythonServer;
using net_test::RawPeer;

// The exact replies of the design.
const std::string k404 =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 51\r\n\r\n<html><body><h1>404: Not "
    "found</h1></body></html>\r\n";
const std::string k401Challenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Authentication required\"\r\n"
    "Content-Length: 54\r\n\r\n<html><body><h1>403: Unauthorized</h1></body></html>\r\n";
const std::string k401 =
    "HTTP/1.1 401 Unauthorized\r\nContent-Length: 54\r\n\r\n<html><body><h1>403: "
    "Unauthorized</h1></body></html>\r\n";
const std::string k500 =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 63\r\n\r\n"
    "<html><body><h1>500: Internal server error</h1></body></html>\r\n";

using Handler = std::function<int(ZRFhttpresource&, HttpRequest&)>;

class TestResource : public ZRFhttpresource {
  public:
    TestResource(const char* patterns, int level, int list, Handler handler) : handler_(std::move(handler)) {
        Register(patterns, level, list);
    }
    ~TestResource() override { Unregister(); }
    int HandleRequest(HttpRequest& request) override {
        ++calls;
        return handler_(*this, request);
    }
    // What the handler left, read under the mutex that its calls hold: the reply reached the client
    // through the kernel, which orders nothing for the test.
    template <typename T>
    T Read(const T& value) {
        std::lock_guard lock(mutex_);
        return value;
    }
    std::atomic<int> calls{0};

  private:
    Handler handler_;
};

int Hello(ZRFhttpresource& r, HttpRequest&) {
    r.SetDataFormat("text/plain", nullptr);
    r.Printf("hello");
    return ZRF_HTTP_OK;
}

class HttpServer : public ::testing::Test {
  protected:
    void SetUp() override {
        app_.frameworkPath = (folder_.path() / "framework").string();
        server_.settings().idleTimeoutMs = 30000;
        ASSERT_TRUE(server_.Start("/", 0));
        port_ = server_.LocalPort();
    }
    void TearDown() override { server_.StopListening(); }
    // Settings change while no thread of the server runs.
    void Restart(const std::function<void(ZRFhttp::Settings&)>& change) {
        server_.StopListening();
        change(server_.settings());
        ASSERT_TRUE(server_.Start("/", 0));
        port_ = server_.LocalPort();
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Runs curl with the reply's head and body written to "reply<n>" (one per URL given by the
    // arguments) and its trace to "trace"; the exit code of curl.
    int Curl(std::vector<std::string> args) {
        std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "60", "-v", "--stderr", "trace"};
        argv.insert(argv.end(), args.begin(), args.end());
        return os::runProgram(argv, 120s).value_or(-1);
    }
    // One request: the whole reply, head and body.
    std::string Get(const std::string& path, std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"--path-as-is", "-o", "reply", Url(path)});
        last_exit_ = Curl(extra);
        return WorkFolder::Read("reply");
    }
    std::vector<std::string> LogSince(uint32_t mark) const {
        return net_test::logLinesSince(mark, server_.logSource);
    }
    bool Logged(uint32_t mark, const std::string& start) const {
        return net_test::countLines(LogSince(mark), start) > 0;
    }

    WorkFolder folder_{"http_server"};
    ZRFapp app_;
    ZRFhttp server_;
    uint16_t port_ = 0;
    int last_exit_ = 0;
};

// A fixed reply as it goes out on a connection that ends after it.
std::string Closing(const std::string& reply) {
    std::string text = reply;
    text.insert(text.find("\r\n") + 2, "Connection: close\r\n");
    return text;
}

TEST_F(HttpServer, StaticFilesWithTypeCachingAndExactLength) {
    const std::string css = "body { color: red; }\n\0tail"s;
    WorkFolder::Write("Http/css/site.css", css);
    WorkFolder::Write("Http/data.bin", "1234");
    WorkFolder::Write("framework/Http/js/only.js", "var x;");
    struct Case {
        const char* path;
        std::string body;
        const char* type;  // null: no Content-Type line
    };
    const Case cases[] = {
        {"/css/site.css", css, "text/css"},
        {"/css/site.css?v=3", css, "text/css"},
        {"/data.bin", "1234", nullptr},
        {"/js/only.js", "var x;", "text/javascript"},  // from the framework data folder
    };
    for (const Case& c : cases) {
        std::string expected = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.body.size()) +
                               "\r\nCache-Control: max-age=3600\r\n";
        if (c.type) expected += std::string("Content-Type: ") + c.type + "\r\n";
        EXPECT_EQ(Get(c.path), expected + "\r\n" + c.body) << c.path;
    }
}

TEST_F(HttpServer, MissingFilesFoldersAndTraversalGetThe404Text) {
    WorkFolder::Write("Http/css/site.css", "x");
    WorkFolder::Write("secret.txt", "secret");
    WorkFolder::Write("framework/secret.txt", "secret");
    std::filesystem::create_symlink(folder_.path() / "secret.txt", "Http/link.txt");
    const char* paths[] = {
        "/",               // the folder itself
        "/css",            // a folder
        "/nothing.html",   // nowhere
        "/../secret.txt",  // outside by a ".." segment
        "/css/../../secret.txt",
        "/..\\secret.txt",     // a backslash
        "/%2e%2e/secret.txt",  // not decoded: a file of that name
        "/link.txt",           // a link that leads outside
    };
    for (const char* path : paths) {
        const uint32_t mark = GetLog()->Posted();
        EXPECT_EQ(Get(path), k404) << path;
        EXPECT_TRUE(net_test::waitFor([&] { return Logged(mark, "Missing resource 'Http"); })) << path;
    }
}

TEST_F(HttpServer, ChallengeAndLogin) {
    ASSERT_EQ(app_.accounts.AddAccount(1, "chief", "s3cret", "s3cret", 4), kAccountAdded);
    std::string seenUser;
    int seenLevel = -1;
    TestResource admin("/admin*", 4, 1, [&](ZRFhttpresource& r, HttpRequest& request) {
        seenUser = request.user;
        seenLevel = request.level;
        return Hello(r, request);
    });
    EXPECT_EQ(Get("/admin"), k401Challenge);
    EXPECT_EQ(Get("/admin", {"-u", "chief:wrong"}), k401Challenge);
    EXPECT_EQ(admin.calls, 0);
    EXPECT_EQ(Get("/admin?x=1", {"-u", "chief:s3cret"}),
              "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello");
    EXPECT_EQ(admin.Read(seenUser), "chief");
    EXPECT_EQ(admin.Read(seenLevel), 4);
}

// Ten wrong logins from one address hold back its later answers (right credentials too); another
// address is answered at once. Answers that would wait too long are refused.
TEST_F(HttpServer, AnAddressThatKeepsFailingLoginsIsHeldBack) {
    ASSERT_EQ(app_.accounts.AddAccount(1, "chief", "s3cret", "s3cret", 4), kAccountAdded);
    Restart([](ZRFhttp::Settings& s) { s.failedLogins.delay = 20ms; });
    TestResource admin("/admin", 4, 1, Hello);
    const std::string hello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello";
    const std::string held = "answers to 127.0.0.1 held back after 10 failed logins";
    const uint32_t mark = GetLog()->Posted();
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Get("/admin", {"-u", "chief:wrong" + std::to_string(i)}), k401Challenge);
    EXPECT_EQ(Get("/admin", {"-u", "chief:s3cret"}), hello);
    EXPECT_FALSE(Logged(mark, held));
    EXPECT_EQ(Get("/admin", {"-u", "chief:wrong"}), k401Challenge);
    EXPECT_TRUE(net_test::waitFor([&] { return Logged(mark, held); }));
    EXPECT_EQ(Get("/admin", {"-u", "chief:s3cret"}), hello) << "held back, then answered";
    EXPECT_EQ(Get("/admin", {"-u", "chief:s3cret", "--interface", "127.0.0.2"}), hello);
    EXPECT_EQ(net_test::countLines(LogSince(mark), "answers to"), 1) << "127.0.0.2 is not held";

    // An answer an hour away is refused at once, and the connection ends.
    Restart([](ZRFhttp::Settings& s) { s.failedLogins.delay = std::chrono::hours(1); });
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Get("/admin", {"-u", "chief:wrong"}), k401Challenge);
    EXPECT_EQ(Get("/admin", {"-u", "chief:wrong"}), Closing(kHttpReply429));
    EXPECT_EQ(Get("/admin", {"-u", "chief:s3cret"}), Closing(kHttpReply429));
    EXPECT_EQ(Get("/admin", {"-u", "chief:s3cret", "--interface", "127.0.0.2"}), hello);
}

TEST_F(HttpServer, DisabledAuthenticationReachesLevelOneOnly) {
    Restart([](ZRFhttp::Settings& s) { s.authenticationDisabled = [] { return true; }; });
    TestResource user("/user", 1, 1, Hello);
    TestResource power("/power", 2, 1, Hello);
    EXPECT_EQ(Get("/user"), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello");
    EXPECT_EQ(Get("/power"), k401Challenge);
}

TEST_F(HttpServer, HandlerResultsAndSearchOrder) {
    WorkFolder::Write("Http/page.html", "static");
    TestResource declines("/page.html;/r*", 0, 0,
                          [](ZRFhttpresource&, HttpRequest&) { return ZRF_HTTP_DECLINED; });
    TestResource results("/r*", 0, 1, [](ZRFhttpresource& r, HttpRequest& request) {
        const int code = request.GetInt("code", 1);
        if (code == 9) throw std::runtime_error("handler failed");
        r.SetDataFormat("application/octet-stream", "filename=\"a.bin\"");
        r.Printf("x");
        return code;
    });
    EXPECT_EQ(Get("/page.html"),
              "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nCache-Control: max-age=3600\r\nContent-Type: "
              "text/html\r\n\r\n"
              "static");
    EXPECT_EQ(Get("/r?code=1"),
              "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Type: application/octet-stream\r\n"
              "Content-Disposition: filename=\"a.bin\"\r\n\r\nx");
    EXPECT_EQ(Get("/r?code=3"), k401Challenge);
    EXPECT_EQ(Get("/r?code=4"), k401);
    EXPECT_EQ(Get("/r?code=2"), k404);  // any other value declines: on to the static folder
    uint32_t mark = GetLog()->Posted();
    EXPECT_EQ(Get("/r?code=5"), k500);
    EXPECT_TRUE(
        net_test::waitFor([&] { return Logged(mark, "HTTP thread failure (ZRF_HTTP_ERROR)! '/r?code=5'"); }));
    mark = GetLog()->Posted();
    EXPECT_EQ(Get("/r?code=9"), k500);
    EXPECT_TRUE(
        net_test::waitFor([&] { return Logged(mark, "HTTP thread failure (exception)! '/r?code=9'"); }));
    EXPECT_EQ(Get("/r?code=1").substr(0, 15), "HTTP/1.1 200 OK");  // the resource was freed
    EXPECT_EQ(declines.calls, 8);
}

// A resource destroyed while its handler runs leaves the lists at once, waits for the handler before
// any part of it goes, and later requests find nothing.
TEST_F(HttpServer, AResourceGoingAwayWaitsForItsRunningHandler) {
    os::Event entered(true, false), release(true, false);
    auto slow = std::make_unique<TestResource>("/slow", 0, 1, [&](ZRFhttpresource& r, HttpRequest& request) {
        entered.set();
        release.wait(60s);
        return Hello(r, request);
    });
    std::string reply;
    std::thread client([&] { reply = Get("/slow"); });
    ASSERT_TRUE(entered.wait(60s));
    std::atomic<bool> gone{false};
    std::thread destroyer([&] {
        slow.reset();
        gone = true;
    });
    const auto listed = [] {
        const auto entries = ZRFhttpresource::Entries(1);
        return std::any_of(entries.begin(), entries.end(),
                           [](const ResourceEntry& e) { return e.pattern == "/slow"; });
    };
    EXPECT_TRUE(net_test::waitFor([&] { return !listed(); }));
    EXPECT_FALSE(gone);  // the handler still runs
    release.set();
    destroyer.join();
    client.join();
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello");
    EXPECT_EQ(Get("/slow"), k404);
}

// A kept connection sees the resource lists as they stand at each of its requests.
TEST_F(HttpServer, AResourceComingOrGoingWhileAConnectionIsOpenCountsFromItsNextRequest) {
    RawPeer client;
    ASSERT_TRUE(client.ConnectTo(port_));
    const std::string hello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello";
    const auto get = [&](size_t replySize) {
        const std::string request = "GET /late HTTP/1.1\r\nHost: x\r\n\r\n";
        if (!client.Send(request.data(), request.size())) return std::string("not sent");
        const auto bytes = client.Receive(replySize, 60000ms);
        return std::string(bytes.begin(), bytes.end());
    };
    ASSERT_EQ(get(k404.size()), k404);
    auto late = std::make_unique<TestResource>("/late", 0, 0, Hello);
    EXPECT_EQ(get(hello.size()), hello);
    EXPECT_EQ(get(hello.size()), hello);
    late.reset();
    EXPECT_EQ(get(k404.size()), k404);
}

TEST_F(HttpServer, TwoRequestsOnOneConnection) {
    TestResource hello("/hello", 0, 1, Hello);
    const uint32_t mark = GetLog()->Posted();
    ASSERT_EQ(Curl({"-o", "one", Url("/hello"), "-o", "two", Url("/nothing")}), 0);
    EXPECT_EQ(WorkFolder::Read("one"),
              "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello");
    EXPECT_EQ(WorkFolder::Read("two"), k404);
    EXPECT_NE(WorkFolder::Read("trace").find("Re-using existing connection"), std::string::npos);
    EXPECT_EQ(net_test::countLines(LogSince(mark), "connection accepted"), 1);
}

// Encodes a file as the first field of a multipart form with urllib3 (a second field follows): the
// body into argv[2], the Content-Type header line into argv[3].
constexpr const char* kUrllib3Body = R"(
import sys
from urllib3.filepost import encode_multipart_formdata
data = open(sys.argv[1], 'rb').read()
body, kind = encode_multipart_formdata([('file', ('upload.bin', data, 'application/octet-stream')), ('b', 'x')])
open(sys.argv[2], 'wb').write(body)
open(sys.argv[3], 'w').write('Content-Type: ' + kind)
)";

TEST_F(HttpServer, FormPostAndUpload) {
    std::string a, b;
    std::string upload;
    TestResource sink("/sink", 0, 1, [&](ZRFhttpresource& r, HttpRequest& request) {
        a = std::to_string(request.GetInt("a", 0));
        b = request.GetString("b", "");
        upload = request.uploadData
                     ? std::string(request.uploadData, static_cast<size_t>(request.uploadLength))
                     : "(none)";
        return Hello(r, request);
    });
    EXPECT_EQ(Get("/sink?a=2", {"-d", "a=1&b=x+y%21"}).substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(sink.Read(a), "2");
    EXPECT_EQ(sink.Read(b), "x y!");

    // curl's and urllib3's multipart encoders: the upload is the file exactly, its last line end and
    // its "--" lines included.
    const std::string files[] = {"line 1\r\nline 2\0end"s, "--\r\n----\r\n--x\r\n-- \r\n\r\n", "\r\n", "a\r"};
    for (const std::string& file : files) {
        WorkFolder::Write("upload.bin", file);
        EXPECT_EQ(Get("/sink", {"-F", "file=@upload.bin"}).substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(sink.Read(upload), file);
        const auto made =
            os::runProgram({"/usr/bin/python3", "-c", kUrllib3Body, "upload.bin", "body", "type"}, 60s);
        ASSERT_EQ(made, 0);
        EXPECT_EQ(Get("/sink", {"-H", WorkFolder::Read("type"), "--data-binary", "@body"}).substr(0, 15),
                  "HTTP/1.1 200 OK");
        EXPECT_EQ(sink.Read(upload), file);
    }
}

TEST_F(HttpServer, RelayToALocalServer) {
    WorkFolder::Write("dryer/brenx/index.html", "<p>dryer</p>");
    WorkFolder::Write("Http/local.html", "local");
    PythonServer target(folder_.path() / "dryer");
    ASSERT_TRUE(target.Ready());
    server_.SetForward("/brenx/", "127.0.0.1", target.port());

    ASSERT_EQ(Curl({"-o", "one", Url("/brenx/index.html"), "-o", "two", Url("/brenx/index.html"), "-o",
                    "three", Url("/local.html")}),
              0);
    for (const char* name : {"one", "two"}) {
        const std::string reply = WorkFolder::Read(name);
        EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n") << name;
        EXPECT_NE(reply.find("\r\nContent-Length: 12\r\n"), std::string::npos) << name;
        EXPECT_TRUE(reply.ends_with("\r\n\r\n<p>dryer</p>")) << name;
    }
    EXPECT_TRUE(WorkFolder::Read("three").ends_with("\r\n\r\nlocal"));

    target.Stop();
    EXPECT_EQ(Get("/brenx/index.html"), k404);
}

// The start-up adds the rule after the server listens: a connection opened before relays its later
// requests whole (an empty relay would wait for the target until the idle time-out).
TEST_F(HttpServer, ARuleAddedWhileAConnectionIsOpenHoldsForItsLaterRequests) {
    Restart([](ZRFhttp::Settings& s) { s.idleTimeoutMs = 600000; });
    WorkFolder::Write("dryer/brenx/index.html", "<p>dryer</p>");
    WorkFolder::Write("Http/local.html", "local");
    PythonServer target(folder_.path() / "dryer");
    ASSERT_TRUE(target.Ready());
    RawPeer client;
    ASSERT_TRUE(client.ConnectTo(port_));
    const std::string local = "GET /local.html HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string localReply =
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nCache-Control: max-age=3600\r\nContent-Type: "
        "text/html\r\n\r\nlocal";
    const auto exchange = [&](const std::string& request, size_t replySize) {
        if (!client.Send(request.data(), request.size())) return std::string("not sent");
        const auto bytes = client.Receive(replySize, 60000ms);
        return std::string(bytes.begin(), bytes.end());
    };
    ASSERT_EQ(exchange(local, localReply.size()), localReply);
    server_.SetForward("/brenx/", "127.0.0.1", target.port());
    // The server may have begun reading this one before the rule: it is served here either way.
    ASSERT_EQ(exchange(local, localReply.size()), localReply);
    const std::string reply =
        exchange("GET /brenx/index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 1 << 20);
    EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n");
    EXPECT_TRUE(reply.ends_with("\r\n\r\n<p>dryer</p>")) << reply;
}

// A raw client that sends `request` and then reads everything until the server closes.
std::string SendAndReadToClose(uint16_t port, const std::string& request, bool closeWrite) {
    RawPeer client;
    if (!client.ConnectTo(port) || !client.Send(request.data(), request.size())) return "no connection";
    if (closeWrite) ::shutdown(client.fd(), SHUT_WR);
    const auto bytes = client.Receive(1 << 20, 60000ms);
    return {bytes.begin(), bytes.end()};
}

// A request that breaks a limit is refused with its status before the connection closes, even while
// the peer goes on sending; no handler runs.
TEST_F(HttpServer, BrokenRequestsAreRefusedBeforeTheClose) {
    Restart([](ZRFhttp::Settings& s) { s.limits.maxBody = 1000; });
    TestResource sink("/sink", 0, 1, Hello);
    std::string manyHeaders;
    for (int i = 0; i < 200; ++i)
        manyHeaders += "X-Filler-" + std::to_string(i) + ": " + std::string(90, 'f') + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
        const char* logged;
    };
    const Case cases[] = {
        {"long path", "GET /sink?" + std::string(3000, 'p') + " HTTP/1.1\r\n\r\n", kHttpReply414,
         "request head longer than its limit"},
        {"long header line", "GET /sink HTTP/1.1\r\n" + std::string(20000, 'x') + "\r\n\r\n", kHttpReply431,
         "request head longer than its limit"},
        {"20 KB of headers", "GET /sink HTTP/1.1\r\n" + manyHeaders + "\r\n", kHttpReply431,
         "request head longer than its limit"},
        {"long method", std::string(30, 'G') + " /sink HTTP/1.1\r\n\r\n", kHttpReply400,
         "request method too long"},
        {"truncated body", "POST /sink HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789", kHttpReply400,
         "request body of 100 bytes did not arrive whole"},
        {"negative length", "POST /sink HTTP/1.1\r\nContent-Length: -1\r\n\r\n", kHttpReply400,
         "negative Content-Length"},
        {"length over the cap", "POST /sink HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", kHttpReply413,
         "request body of 1001"},
        {"huge length", "POST /sink HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         kHttpReply413, "request body of"},
        {"two lengths", "POST /sink HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nabcde",
         kHttpReply400, "second Content-Length refused"},
    };
    for (const Case& c : cases) {
        const uint32_t mark = GetLog()->Posted();
        EXPECT_EQ(SendAndReadToClose(port_, c.request, true), Closing(c.reply)) << c.name;
        EXPECT_TRUE(net_test::waitFor([&] { return Logged(mark, c.logged); })) << c.name;
    }
    // A peer that goes on sending the body the server refused still reads the refusal.
    {
        RawPeer client;
        const std::string head = "POST /sink HTTP/1.1\r\nContent-Length: 500000\r\n\r\n";
        ASSERT_TRUE(client.ConnectTo(port_) && client.Send(head.data(), head.size()));
        const std::string body(64 * 1024, 'b');
        client.Send(body.data(), body.size());  // the server may already have closed its side
        const auto bytes = client.Receive(1 << 20, 60000ms);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Closing(kHttpReply413));
    }
    EXPECT_EQ(sink.calls, 0);
    // curl's own oversized head and path: refused, and curl reads the refusal.
    EXPECT_TRUE(Get("/sink", {"-H", "X-Big: " + std::string(30000, 'b')}).starts_with("HTTP/1.1 431 "));
    EXPECT_EQ(last_exit_, 0);
    EXPECT_TRUE(Get("/sink?" + std::string(3000, 'q')).starts_with("HTTP/1.1 414 "));
    EXPECT_EQ(last_exit_, 0);
    EXPECT_EQ(sink.calls, 0);
}

TEST_F(HttpServer, IdlePeerIsClosedWithoutBlockingOthers) {
    Restart([](ZRFhttp::Settings& s) { s.idleTimeoutMs = 300; });
    TestResource hello("/hello", 0, 1, Hello);
    RawPeer slow;
    ASSERT_TRUE(slow.ConnectTo(port_));
    ASSERT_TRUE(slow.Send("GET /hel", 8));
    // Others are served while the slow peer holds its connection.
    EXPECT_EQ(Get("/hello"), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello");
    // The slow peer's connection ends with nothing sent to it.
    EXPECT_TRUE(slow.Receive(1, 60000ms).empty());
    EXPECT_TRUE(net_test::waitFor([&] { return ::recv(slow.fd(), nullptr, 0, MSG_DONTWAIT) == 0; }, 60000ms));
    EXPECT_EQ(hello.calls, 1);
}

// Everything the server sends until it closes the connection; "(still open)" is appended when it
// did not close it within the bound.
std::string ReadToClose(RawPeer& client) {
    const auto bytes = client.Receive(1 << 20, 60000ms);
    std::string text(bytes.begin(), bytes.end());
    if (::recv(client.fd(), nullptr, 0, MSG_DONTWAIT) != 0) text += "(still open)";
    return text;
}

TEST_F(HttpServer, ARequestThatEndsTheConnectionGetsConnectionCloseAndTheClose) {
    TestResource hello("/hello", 0, 1, Hello);
    TestResource admin("/admin", 4, 1, Hello);
    WorkFolder::Write("Http/a.css", "css");
    const std::string next = "GET /hello HTTP/1.1\r\n\r\n";  // never answered: the connection ends first
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {"resource", "GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n" + next,
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\nContent-Type: "
         "text/plain\r\n\r\nhello"},
        {"static file", "GET /a.css HTTP/1.1\r\nconnection: Close\r\n\r\n" + next,
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\nCache-Control: max-age=3600\r\n"
         "Content-Type: text/css\r\n\r\ncss"},
        {"404", "GET /none HTTP/1.1\r\nConnection: close\r\n\r\n" + next,
         "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 51\r\n\r\n<html><body><h1>404: Not "
         "found</h1></body></html>\r\n"},
        {"401", "GET /admin HTTP/1.1\r\nConnection: close\r\n\r\n" + next,
         "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nWWW-Authenticate: Basic realm=\"Authentication "
         "required\"\r\nContent-Length: 54\r\n\r\n<html><body><h1>403: Unauthorized</h1></body></html>\r\n"},
        {"HTTP/1.0", "GET /hello HTTP/1.0\r\n\r\n" + next,
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\nContent-Type: "
         "text/plain\r\n\r\nhello"},
        {"HTTP/1.0 keep-alive",
         "GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /hello HTTP/1.1\r\n"
         "Connection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello"
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\nContent-Type: "
         "text/plain\r\n\r\nhello"},
    };
    for (const Case& c : cases) {
        RawPeer client;
        ASSERT_TRUE(client.ConnectTo(port_) && client.Send(c.request.data(), c.request.size())) << c.name;
        EXPECT_EQ(ReadToClose(client), c.reply) << c.name;
    }
    EXPECT_EQ(hello.calls, 4);
}

// curl asked to close: it opens a second connection for its second URL and never finds a closed one.
TEST_F(HttpServer, CurlAskingToCloseReconnectsCleanly) {
    TestResource hello("/hello", 0, 1, Hello);
    const uint32_t mark = GetLog()->Posted();
    ASSERT_EQ(Curl({"-H", "Connection: close", "-o", "one", Url("/hello"), "-o", "two", Url("/nothing")}), 0);
    EXPECT_EQ(
        WorkFolder::Read("one"),
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\nContent-Type: text/plain\r\n\r\nhello");
    EXPECT_TRUE(WorkFolder::Read("two").starts_with("HTTP/1.1 404 Not Found\r\nConnection: close\r\n"));
    const std::string trace = WorkFolder::Read("trace");
    EXPECT_EQ(trace.find("Re-using existing connection"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("retry"), std::string::npos) << trace;
    EXPECT_TRUE(
        net_test::waitFor([&] { return net_test::countLines(LogSince(mark), "connection accepted") == 2; }));
}

// A forward target that answers one request with a fixed reply, keeps what it received, and holds
// the link until the server lets go of it.
class CannedTarget {
  public:
    explicit CannedTarget(std::string reply) : reply_(std::move(reply)), thread_([this] { Serve(); }) {}
    ~CannedTarget() { Join(); }
    CannedTarget(const CannedTarget&) = delete;
    CannedTarget& operator=(const CannedTarget&) = delete;
    uint16_t port() const { return peer_.port(); }
    // The request head, once the server has let go of the link.
    std::string Received() {
        Join();
        return received_;
    }

  private:
    void Serve() {
        if (!peer_.Accept(60000ms)) return;
        while (!received_.ends_with("\r\n\r\n")) {
            const auto byte = peer_.Receive(1, 60000ms);
            if (byte.empty()) return;
            received_ += static_cast<char>(byte[0]);
        }
        peer_.Send(reply_.data(), reply_.size());
        peer_.Receive(1, 60000ms);
    }

    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    RawPeer peer_;
    std::string reply_;
    std::string received_;
    std::thread thread_;
};

// A relayed reply to a request that ends the connection says "Connection: close" once, in place of what
// the target said of its own link; the rest of the head and the body pass unchanged.
TEST_F(HttpServer, RelayedReplyToARequestThatEndsTheConnectionSaysConnectionClose) {
    const std::string targetReply =
        "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nX-Dryer: 1\r\nContent-Length: 2\r\n\r\nok";
    {
        CannedTarget dryer(targetReply);
        server_.SetForward("/brenx/", "127.0.0.1", dryer.port());
        const std::string script =
            "import http.client, sys\n"
            "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=60)\n"
            "c.request('GET', '/brenx/index.html', headers={'Connection': 'close'})\n"
            "r = c.getresponse()\n"
            "body = r.read()\n"
            "ok = r.status == 200 and r.msg.get_all('Connection') == ['close'] and "
            "r.getheader('X-Dryer') == '1' and body == b'ok' and r.will_close\n"
            "sys.exit(0 if ok else 1)\n";
        EXPECT_EQ(os::runProgram({"python3", "-c", script, std::to_string(port_)}, 120s), 0);
        const std::string received = dryer.Received();
        EXPECT_TRUE(received.starts_with("GET /brenx/index.html HTTP/1.1\r\n")) << received;
        EXPECT_NE(received.find("\r\nConnection: close\r\n"), std::string::npos) << received;
    }
    // Byte for byte on a raw connection, and the server closes it before a second request.
    CannedTarget dryer(targetReply);
    server_.SetForward("/brenx/", "127.0.0.1", dryer.port());
    RawPeer client;
    const std::string request =
        "GET /brenx/x HTTP/1.1\r\nConnection: close\r\n\r\nGET /brenx/x HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(client.ConnectTo(port_) && client.Send(request.data(), request.size()));
    EXPECT_EQ(ReadToClose(client),
              "HTTP/1.1 200 OK\r\nX-Dryer: 1\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
}

// The listen queue as iproute2's ss reports it (the Send-Q of a listening socket is its queue limit):
// a burst of browser connections waits there instead of losing its SYNs.
TEST_F(HttpServer, ListenQueueHoldsABurstOfConnections) {
    const std::string script =
        "import subprocess, sys\n"
        "out = subprocess.run(['ss', '-ltnH', 'sport = :' + sys.argv[1]], capture_output=True, text=True)\n"
        "open('ss.txt', 'w').write(out.stdout)\n"
        "sys.exit(out.returncode)\n";
    ASSERT_EQ(os::runProgram({"python3", "-c", script, std::to_string(port_)}, 120s), 0);
    // State, Recv-Q, Send-Q, local address, peer address.
    std::istringstream line(WorkFolder::Read("ss.txt"));
    std::string state;
    long queued = -1, limit = -1;
    line >> state >> queued >> limit;
    std::ifstream somaxconn("/proc/sys/net/core/somaxconn");
    long systemLimit = ZRFhttp::kListenBacklog;
    somaxconn >> systemLimit;  // the kernel caps every queue there
    EXPECT_EQ(state, "LISTEN");
    EXPECT_EQ(limit, std::min<long>(ZRFhttp::kListenBacklog, systemLimit));
    EXPECT_GE(limit, 128);
}

TEST(HttpServerStart, OnlyOneServerAndAPortInUseIsLogged) {
    ZRFhttp first;
    ASSERT_TRUE(first.Start("/", 0));
    ZRFhttp second;
    const uint32_t mark = GetLog()->Posted();
    EXPECT_FALSE(second.Start("/", first.LocalPort()));
    EXPECT_TRUE(net_test::waitFor([&] {
        const auto lines = net_test::logLinesSince(mark, second.logSource);
        return net_test::countLines(lines, "bind() failed") == 1 &&
               net_test::countLines(
                   lines, "HTTP server not started: port " + std::to_string(first.LocalPort())) == 1;
    }));
    first.StopListening();
}

}  // namespace

namespace {

// Peers that open a connection each and send the start of a request head, then nothing more.
class SlowPeers {
  public:
    SlowPeers(uint16_t port, int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in a = net_test::loopback(port);
            if (fd < 0) break;
            fds_.push_back(fd);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
                ::send(fd, "GET /hel", 8, MSG_NOSIGNAL) != 8)
                break;
            ++connected_;
        }
    }
    ~SlowPeers() {
        for (const int fd : fds_) ::close(fd);
    }
    SlowPeers(const SlowPeers&) = delete;
    SlowPeers& operator=(const SlowPeers&) = delete;
    int connected() const { return connected_; }
    // How many connections the server has not closed (nothing to read, no end of stream).
    int StillOpen() const {
        int open = 0;
        char c = 0;
        for (const int fd : fds_) open += ::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
        return open;
    }

  private:
    std::vector<int> fds_;
    int connected_ = 0;
};

}  // namespace

// Two hundred peers that trickle their request heads hold their connections, and a good client is
// still served at once on connections of its own: none of it waits for a slow peer to go.
TEST_F(HttpServer, SlowPeersDoNotStarveAGoodClient) {
    Restart([](ZRFhttp::Settings& s) { s.headTimeoutMs = 600000; });
    TestResource hello("/hello", 0, 1, Hello);
    SlowPeers slow(port_, 200);
    ASSERT_EQ(slow.connected(), 200);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Get("/hello"),
                  "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello");
    EXPECT_EQ(slow.StillOpen(), 200);
    EXPECT_EQ(hello.calls, 5);
}

// A peer whose request head is not whole within the head time-out is closed, one that said nothing
// too, and one whose next head began in the same send as its answered request; between the requests
// of a kept connection only the idle time-out holds.
TEST_F(HttpServer, TheHeadTimeOutClosesSlowHeadsButNotKeptConnections) {
    Restart([](ZRFhttp::Settings& s) { s.headTimeoutMs = 300; });
    TestResource hello("/hello", 0, 1, Hello);
    const std::string request = "GET /hello HTTP/1.1\r\n\r\n";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello";
    const uint32_t mark = GetLog()->Posted();
    SlowPeers trickling(port_, 1);
    RawPeer silent, pipelining;
    ASSERT_TRUE(silent.ConnectTo(port_));
    const std::string halfNext = request + "GET /hel";
    ASSERT_TRUE(pipelining.ConnectTo(port_) && pipelining.Send(halfNext.data(), halfNext.size()));
    EXPECT_TRUE(net_test::waitFor([&] { return trickling.StillOpen() == 0; }, 60000ms));
    for (RawPeer* peer : {&silent, &pipelining}) {
        EXPECT_EQ(ReadToClose(*peer), peer == &silent ? "" : reply);
    }
    EXPECT_TRUE(net_test::waitFor(
        [&] { return net_test::countLines(LogSince(mark), "request head not whole within 300 ms") == 3; }));
    EXPECT_EQ(hello.calls, 1);

    RawPeer kept;
    ASSERT_TRUE(kept.ConnectTo(port_) && kept.Send(request.data(), request.size()));
    auto bytes = kept.Receive(reply.size(), 60000ms);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), reply);
    std::this_thread::sleep_for(600ms);  // longer than the head time-out, shorter than the idle one
    ASSERT_TRUE(kept.Send(request.data(), request.size()));
    bytes = kept.Receive(reply.size(), 60000ms);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), reply);
    EXPECT_EQ(hello.calls, 3);
}

// Beyond the thread limit a connection waits for a thread instead of being closed, and is served once
// one is free; one that waits longer than the queue wait is closed. Threads are reused.
TEST_F(HttpServer, ConnectionsBeyondTheThreadLimitWaitForAThread) {
    Restart([](ZRFhttp::Settings& s) {
        s.maxConnections = 1;
        s.queueWaitMs = 600000;
    });
    std::mutex mutex;
    std::set<std::thread::id> threads;
    TestResource hello("/hello", 0, 1, [&](ZRFhttpresource& r, HttpRequest& q) {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        return Hello(r, q);
    });
    const std::string request = "GET /hello HTTP/1.1\r\n\r\n";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello";
    RawPeer first, second;
    ASSERT_TRUE(first.ConnectTo(port_) && first.Send(request.data(), request.size()));
    auto bytes = first.Receive(reply.size(), 60000ms);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), reply);
    // The first connection stays open and holds the one thread; the second waits for it.
    ASSERT_TRUE(second.ConnectTo(port_) && second.Send(request.data(), request.size()));
    first.Close();
    bytes = second.Receive(reply.size(), 60000ms);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), reply);
    second.Close();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("/hello"), reply);
    EXPECT_EQ(hello.calls, 5);
    EXPECT_EQ(threads.size(), 1u);

    Restart([](ZRFhttp::Settings& s) {
        s.maxConnections = 1;
        s.queueWaitMs = 200;
    });
    const uint32_t mark = GetLog()->Posted();
    RawPeer holder, late;
    ASSERT_TRUE(holder.ConnectTo(port_) && holder.Send(request.data(), request.size()));
    bytes = holder.Receive(reply.size(), 60000ms);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), reply);
    ASSERT_TRUE(late.ConnectTo(port_) && late.Send(request.data(), request.size()));
    EXPECT_TRUE(late.Receive(1, 60000ms).empty());
    EXPECT_TRUE(net_test::waitFor([&] {
        return net_test::countLines(LogSince(mark), "closed 1 connections that found no free thread") == 1;
    }));
}
