#pragma once
// What the printer's resource tests share: Python and xmllint reading the replies, and a fake printer
// over the parameters of a model's catalogue, in a working folder of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "frameworklib/tests/resource_call.h"
#include "machine/tests/catalogue_fixture.h"
#include "oslayer/process/spawn.h"
#include "printer/fake/fake_printer.h"

namespace web_test {

using namespace std::chrono_literals;

// Python on the text `input` (the file named by sys.argv[1]): what the script wrote to sys.argv[2].
inline std::string Python(const std::string& script, const std::string& input) {
    WorkFolder::Write("python_in.txt", input);
    std::remove("python_out.txt");
    EXPECT_EQ(os::runProgram({"/usr/bin/python3", "-c", script, "python_in.txt", "python_out.txt"}, 60s), 0)
        << input;
    return WorkFolder::Read("python_out.txt");
}

// Python's json reading of a document: the value of `expression` over the document `d`, printed.
inline std::string Json(const std::string& document, const std::string& expression) {
    return Python("import json, sys\nd = json.load(open(sys.argv[1]))\nopen(sys.argv[2], 'w').write(str(" +
                      expression + "))\n",
                  document);
}

// xmllint's verdict on a document.
inline bool WellFormedXml(const std::string& document) {
    WorkFolder::Write("doc.xml", document);
    return os::runProgram({"/usr/bin/xmllint", "--noout", "doc.xml"}, 60s) == 0;
}

// The reply to a POST of an url-encoded form.
inline Answer Post(ZRFhttpresource& resource, const std::string& path, const std::string& form, int level = 5) {
    return Post(resource, path, "application/x-www-form-urlencoded", form, level);
}

// The reply to a multipart POST whose one part, a file, holds `content`.
inline Answer Upload(ZRFhttpresource& resource, const std::string& path, const std::string& content,
                     int level = 5) {
    return Post(resource, path, "multipart/form-data; boundary=XyZ",
                "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\n" + content +
                    "\r\n--XyZ--\r\n",
                level);
}

// The parameters of model 8 and a fake printer.
class PrinterResourceTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        Create(8);
    }
    template <class Change>
    void Set(Change change) {
        printer.Set(change);
    }
    printer::FakePrinter printer;
};

}  // namespace web_test
