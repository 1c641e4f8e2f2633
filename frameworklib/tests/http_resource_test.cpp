// The resource registry and its matching rule, the reply writers and the request's own parsing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frameworklib/http/http_codecs.h"
#include "frameworklib/http/http_request.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/tests/memory_source.h"

namespace {

struct Writer : ZRFhttpresource {
    Writer() { mutex_.lock(); }  // as the server holds it while a handler writes
    // Reset releases the mutex the constructor took, so the object is not destroyed while it is
    // held.
    ~Writer() override { Reset(); }
};

TEST(HttpResource, PatternsMatchAsDesigned) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    // With a trailing '*' the text before it must begin the path, query included: "/set_parm?*"
    // needs "/set_parm?". Without it the path is cut at its '?' and must equal the whole pattern,
    // so "/pid_monitor?pid_index=2" matches "/pid_monitor" while "/pid_monitor2" does not. Case
    // counts in both.
    const Case cases[] = {
        {"/set_parm?*", "/set_parm?Name=1", true},
        {"/set_parm?*", "/set_parm", false},
        {"/pid_monitor", "/pid_monitor?pid_index=2", true},
        {"/pid_monitor", "/pid_monitor2", false},
        {"/access*", "/access_create_user?user=x&level=1", true},
        {"/errors", "/Errors", false},
        {"/a?b", "/a?b", false},  // a '?' without a trailing '*' never matches a path with a query
        {"/", "/", true},
        {"/", "/index.html", false},
    };
    for (const Case& c : cases) {
        // Made anew for each case: its destructor takes it off the list, so exactly one entry is
        // there for the next case.
        ZRFhttpresource resource;
        resource.Register(c.pattern, 0, 1);
        const auto entries = ZRFhttpresource::Entries(1);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].Matches(c.path), c.matches) << c.pattern << " against " << c.path;
    }
}

TEST(HttpResource, EachPatternIsAnEntryInRegistrationOrder) {
    ZRFhttpresource first, second, other;
    first.Register("/xml/devices;/json/devices*", 0, 0);
    second.Register("/json/x", 3, 0);
    other.Register("/y", 2, 7);  // any list but 0 is list 1
    const auto list0 = ZRFhttpresource::Entries(0);
    // Two patterns from `first`, split at the ';', and one from `second`.
    ASSERT_EQ(list0.size(), 3u);
    EXPECT_EQ(list0[0].pattern, "/xml/devices");
    EXPECT_FALSE(list0[0].prefix);
    EXPECT_EQ(list0[1].pattern, "/json/devices*");
    EXPECT_TRUE(list0[1].prefix);
    // The '*' is not compared: "/json/devices*" has 14 characters, of which 13 count.
    EXPECT_EQ(list0[1].compared, 13u);
    EXPECT_EQ(list0[2].resource, &second);
    EXPECT_EQ(ZRFhttpresource::Entries(1).at(0).resource, &other);
    EXPECT_EQ(second.Level(), 3);
}

TEST(HttpResource, JsonWorkedExample) {
    Writer w;
    w.SetDataFormat("application/json", nullptr);
    w.BeginObject("DebugLog");
    w.WriteInt("count", 2);
    w.BeginArray("log");
    w.BeginObject("entry");
    w.WriteString("msg", "a < b");
    // Elements close innermost first: the entry, the "log" array, then the root object. In JSON
    // the names "DebugLog" and "entry" do not appear, since the root and the members of an array
    // have no key.
    for (int i = 0; i < 3; ++i) w.EndElement();
    w.EndHtml();
    EXPECT_EQ(w.Reply(),
              "{\r\n\r\n  \"count\": 2,\r\n  \"log\": [\r\n    {\r\n      \"msg\": \"a &lt; b\"\r\n    }\r\n "
              " ]\r\n}");
    EXPECT_EQ(w.ContentType(), "application/json");
}

TEST(HttpResource, XmlWorkedExample) {
    Writer w;
    // The calls are those of the JSON example, but here each element name becomes a tag, and the
    // XML declaration comes before the root.
    w.SetDataFormat("application/xml", "attachment");
    w.BeginObject("DebugLog");
    w.WriteInt("count", 2);
    w.BeginArray("log");
    w.BeginObject("entry");
    w.WriteString("msg", "a < b");
    for (int i = 0; i < 3; ++i) w.EndElement();
    EXPECT_EQ(w.Reply(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DebugLog>\r\n  <count>2</count>\r\n  <log>\r\n"
              "    <entry>\r\n      <msg>a &lt; b</msg>\r\n    </entry>\r\n  </log>\r\n</DebugLog>\r\n");
    EXPECT_EQ(w.Disposition(), "attachment");
}

TEST(HttpResource, JsonShapesAndRawValues) {
    Writer empty;
    empty.SetDataFormat("application/json", nullptr);
    empty.BeginObject("x");
    // An object without members keeps the empty line that follows the root's opening brace.
    empty.EndElement();
    EXPECT_EQ(empty.Reply(), "{\r\n\r\n}");

    Writer w;
    w.SetDataFormat("application/json", nullptr);
    // Written before any element is open, so it leaves no trace in the expected reply.
    w.WriteInt("outside", 1);  // values live inside elements only
    w.BeginObject("root");
    w.BeginObject("inner");
    w.WriteBool("on", true);
    w.WriteDouble("d", 1.5);
    w.EndElement();
    w.BeginArray("list");
    // Inside an array only the value is written and the name is dropped. The exact text also fixes
    // the spacing, which differs between a nested object ("inner" :) and an array ("list":), and
    // the three decimals of a double.
    w.WriteUInt("ignored", 7);
    w.WriteString("ignored", "t");
    w.EndElement();
    w.EndElement();
    EXPECT_EQ(w.Reply(),
              "{\r\n\r\n  \"inner\" : {\r\n    \"on\": true,\r\n    \"d\": 1.500\r\n  },\r\n  \"list\": [\r\n"
              "    7,\r\n    \"t\"\r\n  ]\r\n}");
}

TEST(HttpResource, ValuesAreEscaped) {
    EXPECT_EQ(EscapeValue("say \"hi\""), "say &quot;hi&quot;");
    EXPECT_EQ(EscapeValue("~"), "0X7E");
    EXPECT_EQ(EscapeValue("\xE9"), "0XE9");
    // The backslash is doubled, markup characters become entities, and a control character such as
    // the tab becomes 0X and two hex digits.
    EXPECT_EQ(EscapeValue("a\\b'&>\t"), "a\\\\b&apos;&amp;&gt;0X09");
    EXPECT_EQ(EscapeValue("}|{ z"), "}|{ z");  // up to 0x7D stays
}

TEST(HttpResource, NamesInHtmlKeepBackslashesAndBytesAndTakeTheNumericApostrophe) {
    // The same kinds of characters as in EscapeValue, but here the backslash stays single, the
    // tab, '~' and 0xE9 pass unchanged, and the apostrophe becomes &#39; in place of &apos;.
    EXPECT_EQ(EscapeMarkup("<a\\b'&\"~\t\xE9>", ApostropheEntity::Numeric, false),
              "&lt;a\\b&#39;&amp;&quot;~\t\xE9&gt;");
}

TEST(HttpResource, HtmlHeadComesWithTheFirstWrite) {
    Writer plain;
    // Nothing was set or written before, so EndHtml itself has to bring out the default head
    // before it closes the page.
    plain.EndHtml();
    const std::string& page = plain.Reply();
    EXPECT_EQ(page.rfind("<!DOCTYPE HTML>\r\n<html><head>\r\n", 0), 0u);
    EXPECT_NE(page.find("<script src=\"js/bootstrap.min.js\"></script>\r\n\r\n<title>"), std::string::npos);
    EXPECT_TRUE(page.ends_with("</title>\r\n</head>\r\n</html>\r\n"));

    Writer styled;
    // The setters only keep their texts; the head is put together from them at the first write, so
    // they must come before Body.
    styled.SetHead("<html><head>");
    styled.SetTitle("T");
    styled.SetStyle("s{}");
    styled.SetScript("f();");
    styled.Body("root", "fluid");
    // Null arguments close what the first Body call opened, the div and then the body. The "fluid"
    // of that call became the class "container-fluid".
    styled.Body(nullptr, nullptr);
    EXPECT_EQ(
        styled.Reply(),
        "<html><head>\r\n<title>T</title>\r\n<style>\r\ns{}\r\n</style>\r\n<script>\r\nf();\r\n</script>\r\n"
        "</head>\r\n<body>\r\n<div id=\"root\" class=\"container-fluid\">\r\n</div>\r\n</body>\r\n");
}

TEST(HttpResource, BodiesAndLongTextsAreKeptWhole) {
    Writer body;
    const char bytes[] = {'a', '\0', 'b'};
    // The length is passed because the NUL in the middle would end the data if it were taken as a
    // C string.
    body.SetBody(bytes, sizeof bytes);
    body.EndHtml();  // data mode: nothing added
    EXPECT_EQ(body.Reply(), std::string(bytes, sizeof bytes));

    Writer big;
    big.SetDataFormat("text/plain", nullptr);
    // The two Printf calls must give 100000 + 1 + 100000 = 200001 characters, so output cut at a
    // fixed buffer size would show here.
    const std::string text(100000, 'x');
    big.Printf("%s|", text.c_str());
    big.Printf("%s", text.c_str());
    EXPECT_EQ(big.Reply(), text + "|" + text);

    Writer row;
    row.SetDataFormat("text/plain", nullptr);
    row.TableRow("L", "%s", text.c_str());
    EXPECT_NE(row.Reply().find(text + "</td></tr>\r\n"), std::string::npos);
}

TEST(HttpResource, ResetReturnsToDefaults) {
    ZRFhttpresource r;
    r.Register("/r", 0, 1);
    HttpRequest request;
    // Handle leaves the mutex taken, even when it declines; without the Reset below, the second
    // Handle would wait for it.
    EXPECT_EQ(r.Handle(request), ZRF_HTTP_DECLINED);
    r.SetDataFormat("application/xml", "d");
    r.BeginObject("a");
    r.Reset();
    EXPECT_EQ(r.Handle(request), ZRF_HTTP_DECLINED);  // the mutex was released
    EXPECT_TRUE(r.Reply().empty());
    EXPECT_EQ(r.ContentType(), "text/html");
    EXPECT_TRUE(r.Disposition().empty());
    // Releases the mutex taken by the second Handle before `r` is destroyed.
    r.Reset();
}

TEST(HttpCodecs, UrlAndBase64) {
    EXPECT_EQ(UrlEncode("a b/c~"), "a%20b%2Fc~");
    struct Case {
        const char* in;
        const char* out;
    };
    // A '%' without two hex digits after it is copied as it stands. In "%%41" the first '%' is
    // followed by "%4" and stays, then "%41" gives 'A'.
    const Case decodes[] = {{"x+y%21", "x y!"}, {"%41%4a%4A", "AJJ"}, {"100%", "100%"}, {"%4", "%4"},
                            {"%zz1", "%zz1"},   {"%%41", "%A"},       {"%0", "%0"}};
    for (const Case& c : decodes) {
        std::string buffer = c.in;
        // Decodes in place, which works because the text never grows. The std::string keeps its
        // old size, so the result is compared as a C string up to its NUL.
        UrlDecode(buffer.data(), buffer.data());
        EXPECT_STREQ(buffer.c_str(), c.out) << c.in;
    }
    // Values of the standard alphabet (as `base64` encodes them).
    EXPECT_EQ(Base64Decode("dXNlcjpwYXNz"), "user:pass");
    // Each '=' counts as zero bits and still yields a byte, so two full groups give 6 bytes, the
    // last two NUL. The length is given because the literal holds NULs.
    EXPECT_EQ(Base64Decode("YTpiYw=="), std::string("a:bc\0\0", 6));
    EXPECT_EQ(Base64Decode("YTpi!"), "a:b");  // a final group of fewer than four gives nothing
    EXPECT_EQ(Base64Decode("Y"), "");
}

TEST(HttpRequestParsing, QueryPairsComeBeforeFormPairs) {
    HttpRequest r;
    MemorySource in(
        "POST /set?a=2&q=%22x%20y%22 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 12\r\n\r\na=1&b=x+y%21");
    ASSERT_TRUE(r.Read(in));
    EXPECT_TRUE(r.IsPost());
    EXPECT_STREQ(r.path, "/set?a=2&q=%22x%20y%22");
    // Two pairs come from the query and two from the form. "a" is in both, and GetInt takes the
    // first one found, the 2 of the query.
    ASSERT_EQ(r.pairCount, 4u);
    EXPECT_EQ(r.GetInt("a", 0), 2);
    EXPECT_STREQ(r.GetString("b", ""), "x y!");
    // The last argument strips the quotes: the decoded value is "x y" with its quotation marks.
    EXPECT_STREQ(r.GetString("q", "", true), "x y");
    EXPECT_STREQ(r.GetString("none", "dflt"), "dflt");
    EXPECT_EQ(r.GetDouble("none", 2.5), 2.5);
    // Decoding the pairs leaves the body as it was received, just as the path above keeps its %22
    // and %20.
    EXPECT_STREQ(r.body.data(), "a=1&b=x+y%21");
}

TEST(HttpRequestParsing, PairsFollowTheDesignedRules) {
    HttpRequest r;
    // The value of "b&c" ends at the line end, and the rest up to the next '&' is dropped, so
    // "ignored" begins no pair.
    std::string text = " a=1&b&c=3\r\nignored&d=%2541&e=";
    r.ParsePairs(text.data(), '&');
    ASSERT_EQ(r.pairCount, 4u);
    EXPECT_STREQ(r.pairs[0].name, "a");    // a space before a name is skipped
    EXPECT_STREQ(r.pairs[1].name, "b&c");  // a name without '=' runs on to the next '='
    EXPECT_STREQ(r.pairs[1].value, "3");
    EXPECT_STREQ(r.pairs[2].name, "d");
    EXPECT_STREQ(r.pairs[2].value, "%41");  // decoded once
    EXPECT_STREQ(r.pairs[3].value, "");

    HttpRequest many;
    std::string lots;
    for (int i = 0; i < 600; ++i) lots += "k" + std::to_string(i) + "=" + std::to_string(i) + "&";
    many.ParsePairs(lots.data(), '&');
    EXPECT_EQ(many.pairCount, HttpRequest::kMaxPairs);
    // The pairs k0 to k510 fill the 511 places; the later ones are dropped without an error.
    EXPECT_EQ(many.GetInt("k510", -1), 510);
    EXPECT_EQ(many.GetInt("k511", -1), -1);
}

TEST(HttpRequestParsing, BasicCredentialsGiveTheLevel) {
    HttpRequest r;
    std::string seenName, seenPassword;
    // The name and password are copied into the test's own strings because the password comes as a
    // view. The result becomes the request's level, and 0 means no login.
    r.login = [&](std::string& name, std::string_view password) {
        seenName = name;
        seenPassword = password;
        return name == "user" && password == "pass" ? 4 : 0;
    };
    MemorySource in(
        "GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n"
        "GET / HTTP/1.1\r\nAuthorization: Basic YTpiYw==\r\n\r\n");
    ASSERT_TRUE(r.Read(in));
    EXPECT_EQ(r.level, 4);
    EXPECT_STREQ(r.user, "user");
    // The same object reads the second request. Its refused login must also clear the user name
    // left by the first.
    ASSERT_TRUE(r.Read(in));
    EXPECT_EQ(seenName, "a");
    EXPECT_EQ(seenPassword, "bc");  // the NUL bytes of the padding end the text
    EXPECT_EQ(r.level, 0);
    EXPECT_STREQ(r.user, "");
    EXPECT_FALSE(r.Read(in));
}

// The upload part is the first part's body exactly: the line end before the next boundary line belongs
// to that delimiter, a text before the first boundary line is a preamble.
TEST(HttpRequestParsing, UploadPartIsTheFirstPartsBody) {
    struct Case {
        const char* name;
        std::string body;
        std::string upload;  // empty: no upload part
    };
    const std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n";
    // The leading CR LF belongs to the delimiter. In "content ending in a line end" the body has
    // two line ends before the boundary, and only the second is cut.
    const std::string tail = "\r\n--XyZ--\r\n";
    // A boundary line may have only spaces or tabs after the boundary, so "--XyZW" is content. In
    // "headers only" the line end at the start of `tail` serves as the blank line after the
    // headers, which leaves no content before the closing delimiter. Empty content and a missing
    // closing delimiter both give no upload part.
    const Case cases[] = {
        {"part", head + "DATA" + tail, "DATA"},
        {"content ending in a line end", head + "DATA\r\n" + tail, "DATA\r\n"},
        {"dash lines and boundary look-alikes", head + "--\r\n--Xy\r\n--XyZW\r\n-- XyZ\r\n" + tail,
         "--\r\n--Xy\r\n--XyZW\r\n-- XyZ\r\n"},
        {"content beginning with the boundary's dashes", head + "--XyZW" + tail, "--XyZW"},
        {"binary", head + std::string("\0\r\n\r\r\n\xff", 7) + tail, std::string("\0\r\n\r\r\n\xff", 7)},
        {"preamble", "ignored\r\n--XyZ\r\nA: b\r\n\r\nP" + tail, "P"},
        {"padding after the boundaries", "--XyZ \t\r\nA: b\r\n\r\nP\r\n--XyZ \r\nA: c\r\n\r\nQ" + tail, "P"},
        {"only the first part", head + "first\r\n--XyZ\r\nA: 2\r\n\r\nsecond" + tail, "first"},
        {"header lines ended by LF", "--XyZ\nA: b\n\nP" + tail, "P"},
        {"no closing delimiter", head + "DATA\r\n--XyZ", ""},
        {"empty content", head + tail, ""},
        {"headers only", "--XyZ\r\nA: b\r\n" + tail, ""},
        {"no blank line", "--XyZ\r\nContent-Disposition: form-data", ""},
        {"no boundary line", "DATA" + tail.substr(2), ""},
        {"closing delimiter only", "--XyZ--\r\n", ""},
        {"another boundary", "--XyZW\r\nA: b\r\n\r\nDATA\r\n--XyZW--\r\n", ""},
    };
    for (const Case& c : cases) {
        HttpRequest r;
        MemorySource in(
            "POST /u HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
            std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
        ASSERT_TRUE(r.Read(in)) << c.name;
        EXPECT_STREQ(r.boundary, "XyZ");
        if (c.upload.empty()) {
            EXPECT_EQ(r.uploadData, nullptr) << c.name;
            EXPECT_EQ(r.uploadLength, 0) << c.name;
        } else {
            ASSERT_NE(r.uploadData, nullptr) << c.name;
            // Built from pointer and length, since the binary case holds a NUL.
            EXPECT_EQ(std::string(r.uploadData, static_cast<size_t>(r.uploadLength)), c.upload) << c.name;
        }
    }
}

// `count` header lines of `length` value characters each.
std::string ManyHeaders(int count, size_t length) {
    std::string head;
    for (int i = 0; i < count; ++i)
        head += "X-" + std::to_string(i) + ": " + std::string(length, 'v') + "\r\n";
    return head;
}

// Each broken request ends the connection with the refusal its bound asks for, however its bytes arrive;
// a peer that closes mid-head or mid-body is refused nothing.
TEST(HttpRequestParsing, BoundsEndTheConnection) {
    struct Case {
        const char* name;
        std::string request;
        int refusal;
    };
    // The ten headers take 1907 bytes each, below the line limit, but 19070 together, so the limit
    // on the head refuses them. The length beyond 64 bits must be refused as too large and not
    // wrap to a small or negative number. A body cut short gives kBadRequest, while a head cut
    // short gives 0.
    const Case cases[] = {
        {"line over 2047 characters", "GET /" + std::string(2100, 'a') + " HTTP/1.1\r\n\r\n",
         HttpRequest::kUriTooLong},
        {"head over its limit", "GET / HTTP/1.1\r\n" + ManyHeaders(10, 1900) + "\r\n",
         HttpRequest::kHeadTooLarge},
        {"method too long", std::string(25, 'G') + " / HTTP/1.1\r\n\r\n", HttpRequest::kBadRequest},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", HttpRequest::kBadRequest},
        {"length over the cap", "POST / HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'b'),
         HttpRequest::kBodyTooLarge},
        {"length beyond 64 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         HttpRequest::kBodyTooLarge},
        {"truncated body", "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789",
         HttpRequest::kBadRequest},
        {"closed mid-head", "GET / HTTP/1.1\r\nHost: x", 0},
        {"closed mid-line", "GET / HT", 0},
    };
    // The step is the most bytes one read delivers, so the bounds are met at different places in
    // the buffer.
    for (const size_t step : {1, 5, 100000}) {
        for (const Case& c : cases) {
            HttpRequest r;
            // Set low so that a length of 2000 is already over the cap.
            r.limits.maxBody = 1000;
            MemorySource in(c.request, step);
            EXPECT_FALSE(r.Read(in)) << c.name << ", step " << step;
            EXPECT_EQ(r.refusal, c.refusal) << c.name << ", step " << step;
        }
    }
}

// A head line of 2047 characters (its CR counted, its LF not) and a head of exactly its limit are taken,
// one more character is refused, wherever the reads split them.
TEST(HttpRequestParsing, LimitsHoldToTheByte) {
    const auto requestLine = [](size_t characters) {
        // The fixed parts take 15 characters: 5 for "GET /", 9 for " HTTP/1.1" and 1 for the CR.
        // For 2047 this leaves 2032 letters and puts the LF at index 2047. `characters` must be at
        // least 15, or the unsigned subtraction wraps.
        return "GET /" + std::string(characters - 15, 'a') + " HTTP/1.1\r\n\r\n";
    };
    const std::string firstLine = "GET / HTTP/1.1\r\n";
    const auto head = [&](size_t bytes) {
        return firstLine + "X: " + std::string(bytes - firstLine.size() - 7, 'v') + "\r\n\r\n";
    };
    struct Case {
        const char* name;
        std::string request;
        size_t maxHead;
        int refusal;  // -1: read
    };
    const Case cases[] = {
        {"line at its limit", requestLine(HttpRequest::kMaxLine), 16384, -1},
        {"line over its limit", requestLine(HttpRequest::kMaxLine + 1), 16384, HttpRequest::kUriTooLong},
        {"head at its limit", head(100), 100, -1},
        {"head over its limit", head(101), 100, HttpRequest::kHeadTooLarge},
    };
    // These two checks prove the builders themselves, since an error of one there would move the
    // tested limits unnoticed.
    ASSERT_EQ(requestLine(HttpRequest::kMaxLine).find('\n'), HttpRequest::kMaxLine);
    ASSERT_EQ(head(100).size(), 100u);
    for (const size_t step : {1, 3, 64, 100000}) {
        for (const Case& c : cases) {
            HttpRequest r;
            r.limits.maxHeadBytes = c.maxHead;
            MemorySource in(c.request, step);
            EXPECT_EQ(r.Read(in), c.refusal < 0) << c.name << ", step " << step;
            // A case that must be read has -1 in the table and leaves the refusal at 0, hence the
            // max.
            EXPECT_EQ(r.refusal, std::max(c.refusal, 0)) << c.name << ", step " << step;
        }
    }
}

// The requests of a connection read the same whether its bytes come a byte a read, in small pieces, or
// all at once: a body with its head, the next request behind the first, a body larger than what one
// read takes. Each request takes its own bytes only, as its raw copy shows.
TEST(HttpRequestParsing, RequestsReadAlikeHoweverTheBytesArrive) {
    const std::string form =
        "POST /a?x=1 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n"
        "b=2&c=3";
    // Begins with an empty line, which is skipped when parsing but counts as part of this request
    // in its raw copy.
    const std::string get = "\r\nGET /b HTTP/1.1\r\nConnection: close\r\n\r\n";
    const std::string large(20000, 'L');
    const std::string upload = "POST /c HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + large;
    for (const size_t step : {1, 2, 7, 1000, 100000}) {
        HttpRequest r;
        r.keepRawCopy = true;
        MemorySource in(form + get + upload, step);
        ASSERT_TRUE(r.Read(in)) << step;
        EXPECT_STREQ(r.path, "/a?x=1");
        // 1 from the query plus 2 and 3 from the form; a pair that is lost counts as 0 and changes
        // the sum.
        EXPECT_EQ(r.GetInt("x", 0) + r.GetInt("b", 0) + r.GetInt("c", 0), 6) << step;
        EXPECT_EQ(std::string(r.rawCopy.begin(), r.rawCopy.end()), form) << step;
        ASSERT_TRUE(r.Read(in)) << step;
        EXPECT_STREQ(r.method, "GET");
        EXPECT_STREQ(r.path, "/b");
        EXPECT_TRUE(r.connectionClose);
        EXPECT_EQ(std::string(r.rawCopy.begin(), r.rawCopy.end()), get) << step;
        ASSERT_TRUE(r.Read(in)) << step;
        EXPECT_EQ(r.contentLength, 20000);
        // Read up to the NUL, so this also shows that a terminator follows the 20000 bytes
        // directly.
        EXPECT_EQ(std::string(r.body.data()), large) << step;
        EXPECT_EQ(std::string(r.rawCopy.begin(), r.rawCopy.end()), upload) << step;
        // The source ends between two requests: Read fails, but nothing is refused.
        EXPECT_FALSE(r.Read(in)) << step;
        EXPECT_EQ(r.refusal, 0);
    }
}

// The head's time runs from the first byte of each request: also when that byte came with the request
// before, and only once a head.
TEST(HttpRequestParsing, EachHeadBeginsAtItsFirstByte) {
    // Writes one letter for each event: 'r' for a read with bytes, 'x' for one without, 'B' and
    // 'E' for the begin and end of a head.
    class Recording final : public MemorySource {
      public:
        using MemorySource::MemorySource;
        int Receive(void* buffer, uint32_t length, bool waitAll) override {
            const int n = MemorySource::Receive(buffer, length, waitAll);
            events += n > 0 ? "r" : "x";
            return n;
        }
        void HeadBegins() override { events += "B"; }
        void HeadEnds() override { events += "E"; }
        std::string events;
    };
    Recording in("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    HttpRequest r;
    ASSERT_TRUE(r.Read(in));
    ASSERT_TRUE(r.Read(in));
    EXPECT_FALSE(r.Read(in));
    // The first Read receives both requests at once, giving "rBE". The second finds its bytes
    // already there, so "BE" comes without an 'r'. The third gets nothing, giving "xE": HeadEnds
    // is called even though no head began.
    EXPECT_EQ(in.events, "rBEBExE");
}

TEST(HttpRequestParsing, LeadingBlankLinesAndConnectionClose) {
    HttpRequest r;
    // With 3 bytes a read, the second read brings the last LF of the blank lines together with
    // "GE", so skipping must not drop what follows them. The header's name and value are matched
    // in any case.
    MemorySource in("\r\n\r\nGET /a?x=1 HTTP/1.1\r\nconnection: Close\r\n\r\n", 3);
    ASSERT_TRUE(r.Read(in));
    EXPECT_STREQ(r.method, "GET");
    EXPECT_STREQ(r.path, "/a?x=1");
    EXPECT_TRUE(r.connectionClose);
    EXPECT_EQ(r.GetInt("x", 0), 1);
}

}  // namespace
