// Model, status, output, panel-code and parameter ids are written as numbers in their homes only; the
// rest of the program names them. The check reads the program's sources and lists each place that
// compares a model with a number, builds a model set of numbers, or passes a number (or a local constant
// holding one) where an output, a status, a panel code or a parameter id goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

// The body of the switch whose condition ends at `from`: the text between its braces.
std::string SwitchBody(const std::string& code, size_t from) {
    const size_t open = code.find('{', from);
    if (open == std::string::npos) return {};
    int depth = 0;
    for (size_t k = open; k < code.size(); ++k) {
        depth += code[k] == '{' ? 1 : code[k] == '}' ? -1 : 0;
        if (depth == 0) return code.substr(open, k - open);
    }
    return {};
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
};

// The calls whose first argument is an output, a status or a panel code, and those whose first argument
// is a parameter id.
const std::regex kIoCall(
    R"(\b(?:SetOutput|GetStatus|Status|StatusOf|PostPanelCode|PostPanelCommand)\(\s*(?:[\w.>*-]+,\s*)?\b(k\w+)\b\s*[,)])");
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

std::vector<std::string> Findings(const std::string& relative, const std::string& text,
                                  const std::set<int>& parameters) {
    std::vector<std::string> found;
    const std::string code = CodeOnly(text);
    const auto report = [&](size_t offset, const std::string& what) {
        found.push_back(relative + ":" + std::to_string(LineOf(code, offset)) + ": " + what);
    };
    for (const Rule& rule : kNumberRules)
        for (auto it = std::sregex_iterator(code.begin(), code.end(), rule.pattern);
             it != std::sregex_iterator(); ++it)
            report(static_cast<size_t>(it->position()), rule.what);
    static const std::regex modelSwitch(R"(\bswitch\s*\(\s*[\w.>-]*)" + kModel + R"(\s*\))");
    static const std::regex numberCase(R"(\bcase\s+\d)");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), modelSwitch); it != std::sregex_iterator();
         ++it) {
        const std::string body = SwitchBody(code, static_cast<size_t>(it->position() + it->length()));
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
    for (auto it = std::sregex_iterator(code.begin(), code.end(), kIoCall); it != std::sregex_iterator();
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
    };
    const std::set<int> parameters{181, 215};
    for (const auto& c : cases) {
        const std::vector<std::string> found = Findings("x.cpp", c.source, parameters);
        EXPECT_EQ(found.size(), c.findings) << c.source << "\n" << Lines(found);
    }
}

TEST(IdHomes, NoIdIsWrittenAsANumberOutsideItsHome) {
    const std::vector<std::string> found = Scan(koa_test::SourcePath());
    EXPECT_TRUE(found.empty()) << found.size() << " places:\n" << Lines(found);
}

}  // namespace
