// Model, status, output, panel-code and parameter ids are written as numbers in their homes only; the
// rest of the program names them. The check reads the program's sources and lists each place that
// compares a model with a number, builds a model set of numbers, passes a number (or a local constant
// holding one) where an output, a status, a panel code or a parameter id goes, fills a table's status or
// output column with numbers, or gives a page's shared control id the number of a parameter that has a
// name at home.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "oslayer/tests/test_paths.h"

namespace {

namespace fs = std::filesystem;

// The folders of the program that use the ids. Tests, fuzzers and the simulators play the machine's
// other side and write the numbers the machine's documentation gives.
constexpr const char* kFolders[] = {"app", "machine", "pages", "printer", "printing", "web"};

// The homes of the ids and the catalogues that define the parameters and the model defaults.
constexpr const char* kHomes[] = {
    "machine/model/model_sets.h",
    "machine/model/io_ids.h",
    "machine/model/machine_states.h",
    "machine/parms/machine_parameters.h",
    "machine/parms/parameter_catalogue.cpp",
    "machine/parms/model_defaults.cpp",
    "machine/data/media_profile.cpp",
};

bool Skipped(const std::string& relative) {
    for (const char* home : kHomes)
        if (relative == home) return true;
    for (const char* folder : {"/tests/", "/fuzz/", "/bench/"})
        if (relative.find(folder) != std::string::npos) return true;
    return relative.rfind("machine/parms/catalogue_", 0) == 0;
}

// The source with its comments and the contents of its string and character literals blanked, so that a
// number in a text is not taken for an id.
std::string CodeOnly(const std::string& text) {
    std::string out = text;
    size_t i = 0;
    const auto blank = [&](size_t from, size_t to) {
        for (size_t k = from; k < to && k < out.size(); ++k)
            if (out[k] != '\n') out[k] = ' ';
    };
    while (i < out.size()) {
        if (out.compare(i, 2, "//") == 0) {
            const size_t end = out.find('\n', i);
            blank(i, end);
            i = end == std::string::npos ? out.size() : end;
        } else if (out.compare(i, 2, "/*") == 0) {
            const size_t end = out.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? out.size() : end + 2;
            blank(i, stop);
            i = stop;
        } else if (out[i] == '"' || out[i] == '\'') {
            const char quote = out[i];
            size_t k = i + 1;
            while (k < out.size() && out[k] != quote && out[k] != '\n') k += out[k] == '\\' ? 2 : 1;
            blank(i + 1, k);
            i = k + 1;
        } else {
            ++i;
        }
    }
    return out;
}

int LineOf(const std::string& text, size_t offset) {
    return 1 + static_cast<int>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// The text between the first brace from `from` and its match.
std::string BracedFrom(const std::string& code, size_t from) {
    const size_t open = code.find('{', from);
    if (open == std::string::npos) return {};
    int depth = 0;
    for (size_t k = open; k < code.size(); ++k) {
        depth += code[k] == '{' ? 1 : code[k] == '}' ? -1 : 0;
        if (depth == 0) return code.substr(open + 1, k - open - 1);
    }
    return {};
}

// The pieces of `text` between the separators that stand outside any brackets.
std::vector<std::string> TopLevel(const std::string& text, char separator) {
    std::vector<std::string> pieces(1);
    int depth = 0;
    for (const char c : text) {
        const bool opens = c == '{' || c == '(' || c == '[' || c == '<';
        const bool closes = c == '}' || c == ')' || c == ']' || c == '>';
        depth = std::max(0, depth + (opens ? 1 : closes ? -1 : 0));
        if (c == separator && depth == 0)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// The data members of a struct's body in order, by name; member functions, static members and types
// count for nothing.
std::vector<std::string> MemberNames(const std::string& body) {
    static const std::regex skipped(R"(\b(?:static|using|typedef|friend|enum|struct|class)\b)");
    static const std::regex functionPointer(R"(\(\s*\*\s*(\w+)\s*\))");
    static const std::regex name(R"((\w+)\s*(?:\[[^\]]*\])?\s*(?:=.*)?$)");
    std::vector<std::string> names;
    std::string declaration;
    const auto end = [&] {
        std::smatch m;
        if (std::regex_search(declaration, skipped) || std::regex_search(declaration, m, functionPointer)) {
            if (!m.empty()) names.push_back(m[1].str());
        } else if (declaration.find('(') == std::string::npos) {
            for (const std::string& declarator : TopLevel(declaration, ',')) {
                const std::string d = Trimmed(declarator);
                if (std::regex_search(d, m, name)) names.push_back(m[1].str());
            }
        }
        declaration.clear();
    };
    int depth = 0;
    for (const char c : body) {
        if (c == '{') ++depth;
        if (depth == 0 && c == ';')
            end();
        else if (depth == 0)
            declaration += c;
        // A function's body ends its declaration; a member's braced initialiser does not.
        if (c == '}' && --depth == 0 && declaration.find('(') != std::string::npos) declaration.clear();
    }
    return names;
}

// The columns of the file's row types that hold a status or an output id, by type name.
using IdColumns = std::map<std::string, std::vector<size_t>>;
IdColumns IdColumnsOf(const std::string& code) {
    IdColumns columns;
    static const std::regex row(R"(\bstruct\s+(\w+)\s*\{)");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), row); it != std::sregex_iterator(); ++it) {
        const std::vector<std::string> names =
            MemberNames(BracedFrom(code, static_cast<size_t>(it->position())));
        for (size_t k = 0; k < names.size(); ++k)
            if (names[k] == "status" || names[k] == "output") columns[(*it)[1].str()].push_back(k);
    }
    return columns;
}

const std::string kModel = R"((?:\bmodel(?:Id|_)?\b|\bModel\(\)(?:\.id)?))";
// A comparison with a number; a model's sign check (>= 0, < 0) is not a model comparison.
const std::string kNumberCompare = R"((?:==|!=|<=|>(?!=)|>=(?!\s*0\b)|<(?![=<])(?!\s*0\b))\s*\d)";

struct Rule {
    const char* what;
    std::regex pattern;
};

const Rule kNumberRules[] = {
    {"model compared with a number", std::regex(kModel + R"(\s*)" + kNumberCompare)},
    {"model compared with a number",
     std::regex(R"(\b\d+\s*(?:==|!=|<=|>=|<|>)\s*(?:\w+(?:\.|->))*)" + kModel)},
    {"model set of numbers", std::regex(R"(\bSet\s*\{\s*\d)")},
    {"model set of numbers", std::regex(R"(\bIsModelIn\([^;{]*\{\s*\d)")},
    {"output by number", std::regex(R"(\bSetOutput\(\s*\d)")},
    {"status by number", std::regex(R"(\b(?:GetStatus|Status|StatusOf)\(\s*(?:[\w.>*-]+,\s*)?\d)")},
    {"panel code by number", std::regex(R"(\b(?:PostPanelCode|PostCommand|PostPanelCommand)\(\s*\d)")},
    {"parameter by number", std::regex(R"(\bById\(\s*\d)")},
    {"parameter by number", std::regex(R"(\bparm::(?:Int|Value|Enabled|Set)\(\s*\d)")},
    // A diagnostics LED: its status is the last argument.
    {"status by number", std::regex(R"(\bAddLed\([^;]*?,\s*\d+\s*\))")},
    {"table of status or output numbers",
     std::regex(R"(\bk\w*(?:Status|Output)\w*\s*(?:\[[^\]]*\])?\s*=\s*\{\s*\{?\s*\d)")},
};

// The calls whose first argument is an output, a status or a panel code, and those whose first argument
// is a parameter id.
const std::regex kIoCall(
    R"(\b(?:SetOutput|GetStatus|Status|StatusOf|PostPanelCode|PostPanelCommand)\(\s*(?:[\w.>*-]+,\s*)?\b(k\w+)\b\s*[,)])");
const std::regex kLedCall(R"(\bAddLed\([^;]*?,\s*\b(k\w+)\b\s*\))");
const std::regex kParameterCall(
    R"(\b(?:ById|parm::Int|parm::Value|parm::Enabled|parm::Set)\(\s*\b(k\w+)\b\s*[,)])");
// A constant given a number: "kName = 28" in a constant's definition or an enumeration.
const std::regex kLocalNumber(R"((?:^|[\s,{(])(k\w+)\s*=\s*(\d+)\s*[,;}])");

using Constants = std::map<std::string, int>;

Constants NumberedConstants(const std::string& code) {
    Constants constants;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), kLocalNumber); it != std::sregex_iterator();
         ++it)
        constants[(*it)[1].str()] = std::stoi((*it)[2].str());
    return constants;
}

// The ids the parameters' home names; a page's own parameters (its controls) are the page's.
std::set<int> HomeParameters(const fs::path& root) {
    std::ifstream in(root / "machine/parms/machine_parameters.h");
    std::stringstream text;
    text << in.rdbuf();
    std::set<int> ids;
    for (const auto& [name, id] : NumberedConstants(text.str())) ids.insert(id);
    return ids;
}

using Report = std::function<void(size_t offset, const std::string& what)>;

// The rows of a table's body: each braced piece, through the extra braces of a std::array.
std::vector<std::string> TableRows(const std::string& body) {
    std::vector<std::string> rows;
    for (const std::string& piece : TopLevel(body, ',')) {
        const std::string row = Trimmed(piece);
        if (row.size() < 2 || row.front() != '{') continue;
        const std::string inner = row.substr(1, row.size() - 2);
        const std::string first = Trimmed(inner);
        if (!first.empty() && first.front() == '{') {
            for (std::string& nested : TableRows(inner)) rows.push_back(std::move(nested));
        } else {
            rows.push_back(inner);
        }
    }
    return rows;
}

// Tables of rows whose status or output column holds a number, and a row's status or output compared
// with a number.
void TableFindings(const std::string& code, const Report& report) {
    const IdColumns columns = IdColumnsOf(code);
    if (columns.empty()) return;
    static const std::regex table(
        R"((?:\b(\w+)\s+k\w+\s*\[[^\]]*\]|\bstd::array<\s*(\w+)\s*,[^>]*>\s*k\w+)\s*=\s*\{)");
    static const std::regex number(R"(^-?\d+$)");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), table); it != std::sregex_iterator();
         ++it) {
        const auto type = columns.find((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
        if (type == columns.end()) continue;
        const size_t at = static_cast<size_t>(it->position());
        for (const std::string& row : TableRows(BracedFrom(code, at))) {
            const std::vector<std::string> fields = TopLevel(row, ',');
            for (const size_t k : type->second)
                if (k < fields.size() && std::regex_match(Trimmed(fields[k]), number))
                    report(at, "status or output by number in a table: {" + Trimmed(row) + "}");
        }
    }
    static const std::regex compared(R"((?:\.|->)\s*(?:status|output)\s*(?:==|!=)\s*\d)");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), compared); it != std::sregex_iterator();
         ++it)
        report(static_cast<size_t>(it->position()), "a row's status or output compared with a number");
}

// A page's shared control ids (the static constants of its class) that are parameters named at home.
void SharedIdFindings(const std::string& relative, const std::string& code, const std::set<int>& parameters,
                      const Report& report) {
    const bool pageHeader = (relative.rfind("pages/", 0) == 0 || relative.rfind("web/", 0) == 0) &&
                            relative.size() > 2 && relative.compare(relative.size() - 2, 2, ".h") == 0;
    if (!pageHeader) return;
    static const std::regex shared(R"(\bstatic\s+constexpr\b[^;]*;)");
    static const std::regex numbered(R"(\b(k\w+)\s*=\s*(\d+)\b)");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), shared); it != std::sregex_iterator();
         ++it) {
        const std::string declaration = it->str();
        for (auto id = std::sregex_iterator(declaration.begin(), declaration.end(), numbered);
             id != std::sregex_iterator(); ++id)
            if (parameters.count(std::stoi((*id)[2].str())) != 0)
                report(
                    static_cast<size_t>(it->position()),
                    "shared control id " + (*id)[1].str() + " is parameter " + (*id)[2].str() + " by number");
    }
}

std::vector<std::string> Findings(const std::string& relative, const std::string& text,
                                  const std::set<int>& parameters) {
    std::vector<std::string> found;
    const std::string code = CodeOnly(text);
    const Report report = [&](size_t offset, const std::string& what) {
        found.push_back(relative + ":" + std::to_string(LineOf(code, offset)) + ": " + what);
    };
    TableFindings(code, report);
    SharedIdFindings(relative, code, parameters, report);
    for (const Rule& rule : kNumberRules)
        for (auto it = std::sregex_iterator(code.begin(), code.end(), rule.pattern);
             it != std::sregex_iterator(); ++it)
            report(static_cast<size_t>(it->position()), rule.what);
    static const std::regex modelSwitch(R"(\bswitch\s*\(\s*[\w.>-]*)" + kModel + R"(\s*\))");
    static const std::regex numberCase(R"(\bcase\s+\d)");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), modelSwitch); it != std::sregex_iterator();
         ++it) {
        const std::string body = BracedFrom(code, static_cast<size_t>(it->position() + it->length()));
        if (std::regex_search(body, numberCase))
            report(static_cast<size_t>(it->position()), "model case by number");
    }
    const Constants locals = NumberedConstants(code);
    const auto localName = [&](const std::smatch& call, bool parameter) {
        const size_t at = static_cast<size_t>(call.position(1));
        if (at >= 2 && code.compare(at - 2, 2, "::") == 0) return;
        const auto local = locals.find(call[1].str());
        if (local == locals.end() || (parameter && parameters.count(local->second) == 0)) return;
        report(static_cast<size_t>(call.position()), "local name " + local->first + " for an id");
    };
    for (const std::regex* call : {&kIoCall, &kLedCall})
        for (auto it = std::sregex_iterator(code.begin(), code.end(), *call); it != std::sregex_iterator();
             ++it)
            localName(*it, false);
    for (auto it = std::sregex_iterator(code.begin(), code.end(), kParameterCall);
         it != std::sregex_iterator(); ++it)
        localName(*it, true);
    return found;
}

std::vector<std::string> Scan(const fs::path& root) {
    const std::set<int> parameters = HomeParameters(root);
    std::vector<std::string> found;
    for (const char* folder : kFolders)
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            if (Skipped(relative)) continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            for (std::string& f : Findings(relative, text.str(), parameters)) found.push_back(std::move(f));
        }
    return found;
}

std::string Lines(const std::vector<std::string>& found) {
    std::string text;
    for (const std::string& f : found) text += f + "\n";
    return text;
}

TEST(IdHomes, TellsEachWayOfWritingAnIdAsANumber) {
    const struct {
        const char* source;
        size_t findings;
        const char* path = "x.cpp";
    } cases[] = {
        {"if (model == 8 || (model >= 10 && model <= 14)) x();", 3},
        {"const bool ok = p.Model() > 2;", 1},
        {"if (7 <= row.model) x();", 1},
        {"if (model >= 0 && model < model::kCount) x();", 0},
        {"if (model::Set{3, 5, 6}.Has(m)) x();", 1},
        {"if (IsModelIn(m, {0, 1})) x();", 1},
        {"if (model::kLegacyMotion3.Has(m)) x();", 0},
        {"switch (plotter.modelId) {\n case 8:\n break;\n}", 1},
        {"switch (model) {\n case model::kVq3:\n break;\n}", 0},
        {"control.SetOutput(28, 1);", 1},
        {"control.SetOutput(output::kCarriageEnable, 1);", 0},
        {"constexpr int kCarriageParked = 28;\nvoid F() { control.SetOutput(kCarriageParked, 1); }", 1},
        {"enum Channel : int {\n kZPower = 17,\n};\nint F() { return StatusOf(printer, kZPower); }", 1},
        {"const int v = StatusOf(printer, 85);", 1},
        {"const int v = p.Status(status::kMediaFeeding);", 0},
        {"printer->PostPanelCode(32, 0);", 1},
        {"ZRFparm::ById(1333).SetValue(1);", 1},
        {"if (parm::Int(215) == 0) x();", 1},
        {"if (parm::Int(parm::kGlueMode) == 0) x();", 0},
        {"constexpr int kGlue = 215;\nbool F() { return parm::Int(kGlue) != 0; }", 1},
        {"constexpr int kPageSwitch = 1409;\nbool F() { return parm::Int(kPageSwitch) != 0; }", 0},
        {"// model == 8 in a comment\nLog(\"SetOutput(28, 1)\");", 0},
        // A diagnostics LED's status, its last argument.
        {"AddLed(kXHome, 25);", 1},
        {"row.AddLed(*this, 1418, \"ID_LED\", \"Up\", kRedLed, k, 0, 40);", 1},
        {"row.AddLed(*this, 1418, \"ID_LED\", \"Up\", kRedLed, k, 0, status::kWiperPosition);", 0},
        {"constexpr int kNoStatus = -1;\nvoid F() { row.AddLed(*this, kLed, \"\", \"\", kGreenLed, 8, 28, "
         "kNoStatus); }",
         0},
        {"constexpr int kHomed = 25;\nvoid F() { AddLed(kXHome, kHomed); }", 1},
        // Tables: the status or output column of rows, a plain list of statuses, a row's status compared.
        {"struct InputRow {\n const char* text;\n int status;\n int colour;\n bool (*shown)(int);\n};\n"
         "constexpr InputRow kInputs[] = {\n {\"Covers\", 61, 3, Any},\n {\"Stop\", status::kExternalStop, "
         "2, Any},\n};",
         1},
        {"struct Switch {\n int id;\n int output;\n bool On() const { return id != 0; }\n};\n"
         "constexpr Switch kSwitches[] = {{82, output::kVacuum}, {46, 70}};",
         1},
        {"struct Led { int16_t widget, status; };\nconst std::array<Led, 2> kLeds = {{{1354, 22}, {1355, "
         "24}}};",
         2},
        {"struct Text { int status; const char* format; };\n"
         "constexpr Text kTexts[] = {{status::kWinderSensor, \"%d\"}};",
         0},
        {"constexpr std::array<int, 3> kMaskStatuses = {20, 6, 11};", 1},
        {"constexpr std::array<status::Id, 2> kMaskStatuses = {status::kXReady, status::kYReady};", 0},
        {"struct Row { int status; };\nbool F(const Row& r) { return r.status == 84; }", 1},
        {"struct Row { int status; };\nbool F(const Row& r) { return r.status == status::kFoldAbortLatched; "
         "}",
         0},
        // A page's shared control id that is a parameter named at home.
        {"class Bar {\n  public:\n    static constexpr int kVacuum = 82, kFirstInkDrop = 111;\n};", 1,
         "pages/operation/bar.h"},
        {"class Bar {\n  public:\n    static constexpr int kVacuum = parm::kStatusVacuum;\n};", 0,
         "pages/operation/bar.h"},
    };
    const std::set<int> parameters{82, 181, 215};
    for (const auto& c : cases) {
        const std::vector<std::string> found = Findings(c.path, c.source, parameters);
        EXPECT_EQ(found.size(), c.findings) << c.source << "\n" << Lines(found);
    }
}

TEST(IdHomes, NoIdIsWrittenAsANumberOutsideItsHome) {
    const std::vector<std::string> found = Scan(koa_test::SourcePath());
    EXPECT_TRUE(found.empty()) << found.size() << " places:\n" << Lines(found);
}

}  // namespace
