// The waveform editor, its list and its loader, called as the server calls them over a fake printer with
// model 8's parameters, in a working folder of their own; file contents read back by Python.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "printing/heads/head_link.h"
#include "web/printer_resources.h"
#include "web/tests/web_test_tools.h"
#include "web/waveform_files.h"
#include "web/web_text.h"

namespace {

using namespace web_test;
namespace fs = std::filesystem;
using State = printer::FakePrinter::State;

// The form of 224 values in tenths: value i is (i mod 25) + 0.35, so the stored value is 10 (i mod 25) + 3.
std::string ValuesForm() {
    std::string form;
    for (int i = 0; i < 224; ++i) form += web::format("V%d=%d.35&", i, i % 25);
    return form;
}

std::vector<int> Expected() {
    std::vector<int> values;
    for (int i = 0; i < 224; ++i) values.push_back(10 * (i % 25) + 3);
    return values;
}

// The same as a Python list.
std::string ExpectedList() {
    std::string list;
    for (const int v : Expected()) list += (list.empty() ? "[" : ", ") + std::to_string(v);
    return list + "]";
}

// A stored file unscrambled, as the loader reads it.
std::vector<int> Unscrambled(const std::string& bytes) {
    std::vector<uint8_t> plain(bytes.size());
    ScrambleWaveform(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), plain);
    return {plain.begin(), plain.end()};
}

class WaveformEditor : public PrinterResourceTest {
  protected:
    void SetUp() override {
        PrinterResourceTest::SetUp();
        WorkFolder::Write("Http/wfedit.html", "<html>editor</html>");
    }
};

TEST_F(WaveformEditor, SaveAndCommitWriteTheirFoldersAndRescan) {
    const Answer saved = Post(web::WaveformEditor(), "/wfedit", ValuesForm() + "save=Test%201.wf");
    EXPECT_EQ(saved.result, ZRF_HTTP_OK);
    EXPECT_EQ(saved.body, "<html>editor</html>");
    EXPECT_EQ(Unscrambled(WorkFolder::Read("Inks/WFtest/Test 1.wf")), Expected());
    EXPECT_EQ(printer.Commands(), std::vector<std::string>{"ScanWaveforms"});
    Post(web::WaveformEditor(), "/wfedit", ValuesForm() + "commit=Ink2.wf");
    EXPECT_EQ(Unscrambled(WorkFolder::Read("Inks/Ink2.wf")), Expected());
    // The list: both folders, without empty files and ".txt.wf" names, by name.
    WorkFolder::Write("Inks/WFtest/empty.wf", "");
    WorkFolder::Write("Inks/WFtest/x.txt.wf", "abc");
    WorkFolder::Write("Inks/WFtest/A.wf", "abc");
    fs::create_directories("Inks/Folder");
    EXPECT_EQ(Json(Get(web::WaveformList(), "/json/wf_list", 0).body, "(d['wf_list'], d['wf_test'])"),
              "(['Ink2.wf'], ['A.wf', 'Test 1.wf'])");
    // The loader: the values of a saved file; nothing of a short one.
    EXPECT_EQ(Json(Get(web::WaveformLoad(), "/json/wf_load?file=Inks%2FWFtest%2FTest%201.wf", 0).body,
                   "(d['wf_name'], d['wf_data'] == " + ExpectedList() + ")"),
              "('Inks/WFtest/Test 1.wf', True)");
    EXPECT_EQ(Json(Get(web::WaveformLoad(), "/json/wf_load?file=Inks/WFtest/A.wf", 0).body, "d['wf_data']"),
              "[]");
}

TEST_F(WaveformEditor, ExportsAsTextOrBytesAndImportsBoth) {
    const Answer text = Post(web::WaveformEditor(), "/wfedit", ValuesForm() + "export=w.txt");
    EXPECT_EQ(text.type, "application/octet-stream");
    const Answer bytes = Post(web::WaveformEditor(), "/wfedit", ValuesForm() + "export=w.wf");
    ASSERT_EQ(bytes.body.size(), 224u);
    EXPECT_EQ(Unscrambled(bytes.body), Expected());
    // The text: one number a line, the stored bytes.
    std::string lines;
    for (const unsigned char b : bytes.body) lines += std::to_string(b) + "\n";
    EXPECT_EQ(text.body, lines);
    EXPECT_FALSE(fs::exists("Inks")) << "an export writes nothing";

    // Imported as text: saved with ".wf" in the test folder, not committed; as bytes: the same.
    EXPECT_EQ(Upload(web::WaveformEditor(), "/wfedit?file=back.txt", text.body).result, ZRF_HTTP_OK);
    EXPECT_EQ(WorkFolder::Read("Inks/WFtest/back.wf"), bytes.body);
    Upload(web::WaveformEditor(), "/wfedit?file=same.wf", bytes.body);
    EXPECT_EQ(WorkFolder::Read("Inks/WFtest/same.wf"), bytes.body);
    EXPECT_EQ(printer.Count("ScanWaveforms"), 0);
    // Save and export at once: saved, and an empty page.
    const Answer both = Post(web::WaveformEditor(), "/wfedit", ValuesForm() + "save=both.wf&export=x.wf");
    EXPECT_TRUE(fs::exists("Inks/WFtest/both.wf"));
    EXPECT_TRUE(both.body.ends_with("</head>\r\n</html>\r\n")) << both.body;
}

TEST_F(WaveformEditor, RefusesNamesOutsideItsFoldersAndShortImports) {
    fs::create_directories("Inks/WFtest");
    const std::string long64(49, 'x');  // "Inks/WFtest/", 49 characters and ".wf": 64
    struct Case {
        const char* what;
        Answer answer;
    };
    const std::vector<Case> cases = {
        {"save into a folder", Post(web::WaveformEditor(), "/wfedit", ValuesForm() + "save=../evil.wf")},
        {"commit into a folder", Post(web::WaveformEditor(), "/wfedit", ValuesForm() + "commit=a/b.wf")},
        {"save dot-dot", Post(web::WaveformEditor(), "/wfedit", ValuesForm() + "save=..")},
        {"save too long", Post(web::WaveformEditor(), "/wfedit", ValuesForm() + "save=" + long64 + ".wf")},
        {"import into a folder",
         Upload(web::WaveformEditor(), "/wfedit?file=../x.wf", std::string(224, 'a'))},
        {"short import", Upload(web::WaveformEditor(), "/wfedit?file=short.wf", std::string(223, 'a'))},
        {"short text import", Upload(web::WaveformEditor(), "/wfedit?file=short.txt", "1\n2\n3\n")},
        {"export into a folder", Post(web::WaveformEditor(), "/wfedit", ValuesForm() + "export=a/b.wf")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.answer.result, ZRF_HTTP_OK) << c.what;
    EXPECT_TRUE(fs::is_empty("Inks/WFtest"));
    EXPECT_FALSE(fs::exists("evil.wf"));
    EXPECT_FALSE(fs::exists("Inks/a"));
    EXPECT_EQ(printer.Count("ScanWaveforms"), 0);
    EXPECT_EQ(cases.back().answer.type, "text/html") << "no download";
    // A name without an extension is declined: the server goes on to the static folder.
    EXPECT_EQ(Upload(web::WaveformEditor(), "/wfedit?file=noext", std::string(224, 'a')).result,
              ZRF_HTTP_DECLINED);
    // The loader reads only the two folders.
    WorkFolder::Write("secret.wf", std::string(224, 's'));
    for (const char* path : {"/json/wf_load?file=secret.wf", "/json/wf_load?file=Inks/../secret.wf",
                             "/json/wf_load?file=/etc/passwd",
                             "/json/wf_load?file=Inks/WFtest/../../secret.wf", "/json/wf_load"})
        EXPECT_EQ(Json(Get(web::WaveformLoad(), path, 0).body, "d['wf_data']"), "[]") << path;
}

TEST_F(WaveformEditor, UploadAssignsAColumnInUseAndDownloadsIt) {
    ZRFparm::Find("HeadsLayout.NumberOfColors") = 2;
    ZRFparm::Find("InkSet.Color1.ColorIndex") = 1;
    ZRFparm::Find("InkSet.Color1.InkWaveform").SetText("Old");
    ZRFparm::Find("InkSet.Color2.ColorIndex") = 0;
    Post(web::WaveformEditor(), "/wfedit", ValuesForm() + "upload=0&name=New");
    EXPECT_STREQ(ZRFparm::Find("InkSet.Color1.InkWaveform").GetText(), "New");
    EXPECT_EQ(printer.Commands(), (std::vector<std::string>{"ScanWaveforms", "DownloadWaveform 0 New"}));
    printer.ClearCommands();
    // A column not in use, beyond the columns, or a name with a folder: nothing.
    for (const char* form : {"upload=1&name=New", "upload=2&name=New", "upload=-1&name=New",
                             "upload=0&name=../x", "upload=0&name="})
        Post(web::WaveformEditor(), "/wfedit", form);
    EXPECT_EQ(printer.Commands(), std::vector<std::string>{});
}

TEST(WaveformFiles, TextParsesNumbersBetweenAnyOtherCharacters) {
    std::string text = "x";
    for (int i = 0; i < 224; ++i) text += std::to_string(i + 256 * (i % 3)) + (i % 2 ? ", " : "\r\n");
    const auto stored = web::waveform::ParseText(text);
    ASSERT_TRUE(stored);
    for (int i = 0; i < 224; ++i) EXPECT_EQ((*stored)[static_cast<size_t>(i)], i % 256) << i;
    EXPECT_FALSE(web::waveform::ParseText(text.substr(0, text.rfind("479"))));
    EXPECT_FALSE(web::waveform::ParseText(""));
}

}  // namespace
