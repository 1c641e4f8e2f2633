// The parameter catalogue: every parameter with its key, ID, kind, limits, default, format and lists,
// the group files it writes for each model, and a round trip of the files through a fresh store.
#include "machine/parms/parameter_catalogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/tests/catalogue_fixture.h"

namespace {

namespace fs = std::filesystem;

// Turns every byte into two lowercase hex digits, so "£" in UTF-8 becomes "c2a3" and the listing
// stays plain ASCII whatever characters a parameter refuses. A null pointer gives the same empty
// result as an empty text.
std::string Hex(const char* text) {
    std::string out;
    char byte[3];
    for (const char* c = text; c && *c; ++c) {
        // The cast matters where char is signed: the byte C3 would otherwise widen to ffffffc3 and
        // be cut to "ff" by the three-byte buffer, which holds two digits and the terminating
        // zero.
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(*c));
        out += byte;
    }
    return out;
}

// Seventeen significant digits tell any two doubles apart, so a limit that is off by the last bit
// still changes the listing. 0.1 shows as 0.10000000000000001, while 2400 stays "2400".
std::string Number(double v) {
    char out[32];
    std::snprintf(out, sizeof out, "%.17g", v);
    return out;
}

// One line per parameter: key|id|type|min|default|max|format|options|refused characters (hex).
// Lists filled after creation show by name.
class Lister {
  public:
    // Lists are recognised by the address of their first entry, not by their texts. The catalogue
    // and model passed here must therefore be the ones the listed parameters point into; with
    // others the lookup in Options would miss and the texts would be written out instead.
    Lister(ParameterCatalogue& catalogue, const MachineModel& model) {
        ParameterCatalogue::LateLists& l = catalogue.lists();
        late_ = {{model.names.data(), "@modelNames"},
                 {l.languageKeys.data(), "@languageKeys"},
                 {l.waveformNames.data(), "@waveformNames"},
                 {l.mediaProfileNames.data(), "@mediaProfileNames"},
                 {l.printModeLabels.data(), "@printModeLabels"},
                 {l.directionNames.data(), "@directionNames"},
                 {l.levels.data(), "@levels"},
                 {l.activeRows.data(), "@activeRows"}};
    }

    std::string Line(const ZRFparm& p) const {
        std::string line =
            std::string(p.name) + "|" + std::to_string(p.id) + "|" + std::to_string(p.type) + "|";
        // A text parameter has no limits, so its min and max fields stay empty and the line reads
        // key|id|type||default||format. Both branches write the same number of separators, which
        // keeps the later columns in place.
        if (p.IsText())
            line += "|" + std::string(p.defaultText) + "||";
        else
            line += Number(p.min) + "|" + Number(p.defaultValue) + "|" + Number(p.max) + "|";
        return line + p.format + "|" + Options(p.options) + "|" + Hex(p.rejected);
    }

  private:
    // The late lists are looked up first, so their contents at listing time don't matter. Any
    // other list is joined with ";" up to its null entry, which every list must have; a missing
    // list and an empty one both give an empty field.
    std::string Options(const char* const* options) const {
        if (!options) return "";
        if (const auto it = late_.find(options); it != late_.end()) return it->second;
        std::string out;
        for (int i = 0; options[i]; ++i) out += (i ? ";" : "") + std::string(options[i]);
        return out;
    }
    std::map<const char* const*, std::string> late_;
};

// Lines follow the order of Parameters(), so moving a parameter changes the listing even if its
// values stay the same.
std::string ListingOf(ParameterCatalogue& catalogue, const MachineModel& model) {
    const Lister lister(catalogue, model);
    std::string out;
    for (const ZRFparm* p : catalogue.Parameters()) out += lister.Line(*p) + "\n";
    return out;
}

// The group is the part before the first dot: "HeadsLayout.Color3Row2.Port" gives "HeadsLayout". A
// key without a dot would be its own group, and parameters without a key share the group "".
std::string GroupOf(const ZRFparm& p) {
    const std::string key = p.name;
    return key.empty() ? "" : key.substr(0, key.find('.'));
}

// The group files of the working folder, by name.
std::map<std::string, std::string> FilesIn(const fs::path& folder) {
    // The map sorts by file name, so two results can be compared directly although directory
    // iteration has no fixed order.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".par")
            files[entry.path().filename()] = WorkFolder::Read(entry.path());
    return files;
}

// Lists model 0 only; the creation values that vary with the model are checked in
// ModelDependentCreationValues.
TEST_F(CatalogueTest, EveryParameterMatchesTheReviewedListing) {
    ParameterCatalogue& catalogue = Create(0);
    EXPECT_EQ(ListingOf(catalogue, model_), WorkFolder::Read(Golden("catalogue.txt")));
}

TEST_F(CatalogueTest, CountsKeysAndIdsPerGroup) {
    ParameterCatalogue& catalogue = Create(0);
    const std::vector<ZRFparm*>& all = catalogue.Parameters();
    struct Counts {
        int parameters = 0;
        int withId = 0;
    };
    std::map<std::string, Counts> groups;
    std::set<std::string> keys;
    for (const ZRFparm* p : all) {
        Counts& g = groups[GroupOf(*p)];
        ++g.parameters;
        if (p->id != 0) ++g.withId;
        // Parameters without a key stop here: they all carry the same empty name, so the
        // uniqueness check would fail on the second one.
        if (p->name[0] == '\0') continue;
        EXPECT_TRUE(keys.insert(p->name).second) << "key twice: " << p->name;
        EXPECT_LE(std::string(p->name).size(), 63u) << p->name;
        // Compares addresses, so the lookup must return this very parameter and not another one
        // with equal values.
        EXPECT_EQ(&ParmStore[p->name], p) << p->name;
    }
    EXPECT_EQ(all.size(), 1170u);
    // The 759 keys and the 411 parameters without a key add up to the 1170 above. A new parameter
    // changes the total, its group's row and, if it has a key or an ID, the matching sums.
    EXPECT_EQ(keys.size(), 759u);
    // Parameters and parameters with an ID, per group ("" = without key).
    const std::map<std::string, std::pair<int, int>> expected = {
        {"Settings", {47, 40}},      {"Options", {31, 27}},    {"InkSet", {25, 25}},
        {"InkSupply", {80, 74}},     {"HeadsParms", {129, 0}}, {"HeadsAlignment", {129, 129}},
        {"HeadsLayout", {139, 135}}, {"Motion", {125, 113}},   {"Devices", {23, 21}},
        {"Status", {25, 23}},        {"NVram", {6, 1}},        {"", {411, 411}},
    };
    // Checked before the loop because groups[group] would insert a missing group. With equal
    // sizes, an unexpected group means an expected one is absent, and that one then shows up with
    // zero counts.
    ASSERT_EQ(groups.size(), expected.size());
    for (const auto& [group, counts] : expected) {
        EXPECT_EQ(groups[group].parameters, counts.first) << group;
        EXPECT_EQ(groups[group].withId, counts.second) << group;
    }
    // Every ID but the twice-defined 1361 reaches its parameter; IDs lie in 6..1480.
    std::set<int> ids;
    for (const ZRFparm* p : all) {
        if (p->id == 0) continue;
        EXPECT_TRUE(p->id >= 6 && p->id <= 1480) << p->id;
        if (!ids.insert(p->id).second) {
            EXPECT_EQ(p->id, 1361);
        }
        // The store can return only one parameter for the shared ID;
        // LookupsOfUnknownKeysAndTheTwiceDefinedId checks which.
        if (p->id != 1361) {
            EXPECT_EQ(&ParmStore[p->id], p) << p->id;
        }
    }
    // 588 keyed and 411 keyless parameters carry an ID, 999 in all; 1361 is counted once, which
    // leaves 998 different IDs.
    EXPECT_EQ(ids.size(), 588u + 410u);  // named parameters with an ID, and the IDs without key
}

TEST_F(CatalogueTest, FamiliesFollowTheirIdFormulas) {
    ParameterCatalogue& catalogue = Create(0);
    ParameterCatalogue::Tables& t = catalogue.tables();
    char key[64];
    for (int c = 0; c < 8; ++c) {
        const int n = c + 1;
        // Patterns with a single %d ignore the extra row argument, as printf allows. Keys count
        // colours and rows from 1, while the ID formulas and tables count from 0.
        const auto byKey = [&](const char* pattern, int r = 0) -> ZRFparm& {
            std::snprintf(key, sizeof key, pattern, n, r);
            return ParmStore[key];
        };
        EXPECT_EQ(byKey("InkSet.Color%d.ColorIndex").id, 251 + c);
        EXPECT_EQ(byKey("InkSet.Color%d.InkWaveform").id, 243 + c);
        EXPECT_EQ(byKey("InkSet.Color%d.InkPartNumber").id, 268 + c);
        EXPECT_EQ(byKey("InkSupply.Color%d.TargetTemperature").id, 1188 + c);
        EXPECT_EQ(byKey("InkSupply.Color%d.TargetMeniscus").id, 1172 + c);
        EXPECT_EQ(byKey("InkSupply.Color%d.NegPressFeedbackOffset").id, 1180 + c);
        EXPECT_EQ(byKey("InkSupply.Color%d.DisableInkLoading").id, 1108 + c);
        // These families have IDs but no key, so they can be reached by number only.
        for (const int base : {1309, 259, 131, 141}) EXPECT_EQ(ParmStore[base + c].name[0], '\0') << base + c;
        for (int j = 0; j < 8; ++j) {
            const int r = j + 1;
            EXPECT_EQ(byKey("HeadsParms.Color%dRow%d.StdSpeed.XT", r).id, 0);
            EXPECT_EQ(byKey("HeadsParms.Color%dRow%d.HiSpeed.XT", r).id, 0);
            // IDs step by 1 per colour and by 8 per row: Color3Row2 has c = 2 and j = 1, giving
            // 465 + 2 + 8 = 475. The last one is 465 + 7 + 56 = 528, right before the reverse
            // family at 529.
            EXPECT_EQ(byKey("HeadsAlignment.Color%dRow%d.ForwardAlignment", r).id, 465 + c + 8 * j);
            EXPECT_EQ(byKey("HeadsAlignment.Color%dRow%d.ReverseAlignment", r).id, 529 + c + 8 * j);
            EXPECT_EQ(byKey("HeadsLayout.Color%dRow%d.Offset", r).id, 376 + c + 8 * j);
            EXPECT_EQ(byKey("HeadsLayout.Color%dRow%d.Port", r).id, 312 + c + 8 * j);
            // The bound tables are indexed [colour][row].
            byKey("HeadsLayout.Color%dRow%d.Port", r) = 90 + j;
            EXPECT_EQ(t.headPort[c][j], 90 + j);
            ParmStore[598 + c + 8 * j].SetText("1.5");
            EXPECT_FLOAT_EQ(t.voltageOffset[c][j], 1.5f);
            for (int k = 0; k < 4; ++k) {
                // Four consecutive IDs per head, then 4 per colour and 32 per row: c = 2, j = 1, k
                // = 3 gives 662 + 3 + 8 + 32 = 705.
                ParmStore[662 + k + 4 * c + 32 * j].SetText("21");
                EXPECT_FLOAT_EQ(t.subVoltage[c][j][k], 21.0f);
            }
        }
    }
}

// The group files written for a model, compared byte for byte with the reviewed files.
TEST_F(CatalogueTest, GroupFilesOfEachModelMatchTheReviewedFiles) {
    struct Case {
        const char* folder;
        int model;
        bool wide;
    };
    for (const Case& c : {Case{"model0", 0, false}, Case{"model8", 8, false}, Case{"model10", 10, false},
                          Case{"model10wide", 10, true}, Case{"model12", 12, false},
                          Case{"model13", 13, false}, Case{"model14", 14, false}}) {
        SCOPED_TRACE(c.folder);
        // Each model starts in an empty folder, so no file of the previous case can reach the next
        // catalogue or the comparison.
        for (const auto& entry : fs::directory_iterator(folder_.path())) fs::remove(entry.path());
        ParameterCatalogue& catalogue = Create(c.model);
        if (c.wide) {
            // The operator sets a wide printing width; the panel applies the model defaults in full.
            ASSERT_TRUE(ParmStore["Motion.Carriage.PrintingWidth"].SetText("2400"));
            catalogue.ApplyModelDefaults(true);
        }
        ASSERT_TRUE(ZRFparm::Save(false));
        const std::map<std::string, std::string> written = FilesIn(folder_.path());
        const std::map<std::string, std::string> golden = FilesIn(Golden(std::string("par/") + c.folder));
        ASSERT_EQ(written.size(), 11u);
        // A reviewed file that was not written makes at() throw, which fails the test.
        for (const auto& [name, content] : golden) EXPECT_EQ(written.at(name), content) << name;
    }
}

TEST_F(CatalogueTest, StoredValuesComeBackThroughAFreshStore) {
    Create(13);
    const std::vector<std::pair<const char*, const char*>> values = {
        {"Settings.PrinterName", "Line 7 \xC3\xA9t\xC3\xA9"},  // "Line 7 été"
        {"Settings.Network.Address", "10.1.2.3"},
        {"Settings.Skin", "Modern"},
        {"Settings.Unwinder.TargetTorque", "12.5"},
        {"Settings.Belt.ExtractionCompensation", "-15"},
        {"Options.Trk", "0.25"},
        {"InkSet.Color3.InkPartNumber", "PN-12345"},
        {"Status.HeadsPower", "1"},
        {"Motion.Carriage.CappingPosition", "-800000"},
        {"Motion.Winder.Kff", "-0.5"},
        {"NVram.ExtUnwinderRollDirection", "-2"},
        {"Motion.Carriage.CalibratedSpeed3Reverse", "512"},
        {"HeadsLayout.Color8Row8.Offset", "1000"},
    };
    std::map<std::string, std::string> shown;
    for (const auto& [key, text] : values) {
        ZRFparm& p = ParmStore[key];
        ASSERT_TRUE(p.SetText(text)) << key;
        // Keeps the displayed form rather than the input text, since formatting may write the same
        // value differently.
        shown[key] = p.Format(true);
    }
    ASSERT_TRUE(ZRFparm::Save(false));
    const std::map<std::string, std::string> first = FilesIn(folder_.path());

    // The second catalogue is created on the same folder, so the values can only match if they
    // were read back from the files just saved.
    Create(13);
    ASSERT_TRUE(loaded_);
    for (const auto& [key, text] : values) EXPECT_EQ(ParmStore[key].Format(true), shown[key]) << key;
    EXPECT_STREQ(catalogue_->tables().inkPartNumber[2], "PN-12345");
    // Written again, whole, unchanged.
    for (ZRFparm* p : catalogue_->Parameters())
        if (p->name[0] != '\0') p->NotifyChanged(false);
    ASSERT_TRUE(ZRFparm::Save(false));
    // Comparing whole files also covers the parameters not named in the list above.
    EXPECT_EQ(FilesIn(folder_.path()), first);
}

TEST_F(CatalogueTest, ModelDependentCreationValues) {
    struct Case {
        int model;
        int colours;
        const char* meniscusFormat;
        size_t widenerTexts;
        const char* lastDryerText;
    };
    for (const Case& c :
         {Case{0, 8, "%.0lf", 2, "Bren-X V1.5"}, Case{7, 4, "%.0lf", 2, "Installed"},
          Case{8, 4, "-%.0lf", 2, "Installed with sensor"}, Case{10, 8, "-%.0lf", 2, "Fan heater"},
          Case{12, 8, "-%.0lf", 3, "3rd party via RE-Dodo"},
          Case{13, 8, "-%.0lf", 3, "3rd party via RE-Dodo"}, Case{14, 4, "-%.0lf", 2, "Fan heater"}}) {
        SCOPED_TRACE(c.model);
        Create(c.model);
        ZRFparm& colours = ParmStore["HeadsLayout.NumberOfColors"];
        EXPECT_EQ(colours.defaultValue, c.colours);
        EXPECT_EQ(colours.max, c.model == 14 ? 4 : 8);
        // Models 7 and 8 start with 4 colours but allow 8, so "5" is accepted there; on model 14
        // the maximum itself is 4 and the text is refused.
        EXPECT_EQ(colours.SetText("5"), c.model != 14);
        EXPECT_STREQ(ParmStore["InkSupply.Color8.TargetMeniscus"].format, c.meniscusFormat);
        ZRFparm& widener = ParmStore["Options.EnableWidener"];
        EXPECT_EQ(optionlists::Count(widener.options), c.widenerTexts);
        ASSERT_TRUE(widener.SetText("2"));  // value 2 has a text only where the list has three
        // A two-text list covers the values 0 and 1, so 2 falls back to its number.
        EXPECT_STREQ(widener.Format(true), c.widenerTexts == 3 ? "E+L Widener" : "2");
        const ZRFparm& dryer = ParmStore["Options.EnableDryer"];
        EXPECT_STREQ(dryer.options[optionlists::Count(dryer.options) - 1], c.lastDryerText);
    }
}

TEST_F(CatalogueTest, DefaultHeadLayoutOfAModel) {
    Create(3);
    EXPECT_EQ(static_cast<int>(ParmStore["HeadsLayout.Color3Row2.Port"]), 23);
    EXPECT_EQ(static_cast<int>(ParmStore["HeadsLayout.Color3Row2.Offset"]), 185);
    EXPECT_EQ(catalogue_->tables().headPort[2][1], 23);
}

TEST_F(CatalogueTest, ModelDefaultsOfPageValuesAndShownValues) {
    Create(12);
    EXPECT_EQ(static_cast<int>(ParmStore[301]), 8);
    EXPECT_EQ(static_cast<int>(ParmStore[442]), 1800);
    EXPECT_EQ(catalogue_->tables().targetMeniscus[0], 74);
    Create(8);
    // The minus sign comes from the model's format "-%.0lf", not from the value: the parameter
    // holds 43.
    EXPECT_STREQ(ParmStore["InkSupply.Color1.TargetMeniscus"].Format(true), "-43");
    EXPECT_STREQ(ParmStore["InkSupply.PMU.NegativePressureMin"].Format(true), "-780");
}

TEST_F(CatalogueTest, WideMachineStartsAbove2300) {
    ParameterCatalogue& catalogue = Create(10);
    ZRFparm& width = ParmStore["Motion.Carriage.PrintingWidth"];
    ZRFparm& beltSpeed = ParmStore["Motion.Belt.MaxSpeed"];
    ZRFparm& winder = ParmStore["Motion.Winder.Type"];
    // The creation step leaves flagged rows untouched, so 255 stays until
    // ApplyModelDefaults(true).
    EXPECT_EQ(static_cast<int>(winder), 255);  // the flagged rows wait for a full application
    width = 2300;
    catalogue.ApplyModelDefaults(true);
    EXPECT_EQ(static_cast<int>(beltSpeed), 100);
    EXPECT_EQ(static_cast<int>(winder), 0);
    // 2300 is the last normal width and 2301 the first wide one. The width must be set before the
    // defaults are applied, since they are chosen from it.
    width = 2301;
    catalogue.ApplyModelDefaults(true);
    EXPECT_EQ(static_cast<int>(beltSpeed), 30);
    EXPECT_EQ(static_cast<int>(winder), 1);
    EXPECT_EQ(static_cast<int>(ParmStore["Motion.Unwinder.Type"]), 1);
    EXPECT_EQ(static_cast<int>(ParmStore["Options.EnableDryer"]), 0);
    EXPECT_DOUBLE_EQ(ParmStore["Motion.Belt.EncoderResolution"].Value(), 141707.605);
    for (int c = 4; c < 8; ++c) EXPECT_EQ(catalogue.tables().headPort[c][0], 17 + c);
}

TEST_F(CatalogueTest, ModelDefaultsLeaveOtherParametersAndFlaggedRowsAlone) {
    ParameterCatalogue& catalogue = Create(14);
    EXPECT_EQ(static_cast<int>(ParmStore["Motion.Winder.Type"]), 255);
    EXPECT_EQ(static_cast<int>(ParmStore["Motion.Unwinder.Type"]), 255);
    ParmStore["Motion.Carriage.JogSpeed"] = 77;     // named by no model list
    ParmStore["Motion.Belt.MaxSpeedRange"] = 1234;  // named by model 14's list
    catalogue.ApplyModelDefaults(false);
    EXPECT_EQ(static_cast<int>(ParmStore["Motion.Carriage.JogSpeed"]), 77);
    // The 1234 written above is replaced, which shows that even a partial application overwrites
    // values the model's list names.
    EXPECT_EQ(static_cast<int>(ParmStore["Motion.Belt.MaxSpeedRange"]), 3000);
    EXPECT_EQ(static_cast<int>(ParmStore["Motion.Winder.Type"]), 255);
}

TEST_F(CatalogueTest, DryerKindFromModelAndOption) {
    struct Case {
        int model;
        int option;
        int kind;
    };
    for (const Case& c : {Case{8, 2, 2}, Case{12, 2, 7}, Case{12, 1, 6}, Case{0, 4, 6}, Case{0, 3, 5},
                          Case{9, 1, 3}, Case{14, 1, 3}, Case{14, 2, 0}, Case{0, 200, 0}, Case{13, -3, 0}}) {
        SCOPED_TRACE(std::to_string(c.model) + "/" + std::to_string(c.option));
        ParameterCatalogue& catalogue = Create(c.model);
        // The option has no limits: a value from a file or a peer may lie outside the table.
        ParmStore["Options.EnableDryer"] = c.option;
        // The same option means different kinds on different models: option 1 gives 6 on model 12
        // but 3 on model 9. Options outside the table, such as 200 or -3, must give 0.
        EXPECT_EQ(catalogue.GetDryerType(), c.kind);
    }
}

TEST_F(CatalogueTest, PartNumberIsCutToFifteenCharacters) {
    ParameterCatalogue& catalogue = Create(0);
    // The neighbouring entry is filled first, so that a copy running past the fifteen characters
    // of Color3 would show up as damage in inkPartNumber[3].
    ParmStore["InkSet.Color4.InkPartNumber"].SetText("PN-7777");
    ASSERT_TRUE(ParmStore["InkSet.Color3.InkPartNumber"].SetText("ABCDEFGHIJKLMNOPQRST"));
    EXPECT_STREQ(ParmStore["InkSet.Color3.InkPartNumber"].GetText(), "ABCDEFGHIJKLMNO");
    EXPECT_STREQ(catalogue.tables().inkPartNumber[2], "ABCDEFGHIJKLMNO");
    EXPECT_STREQ(catalogue.tables().inkPartNumber[3], "PN-7777");
}

TEST_F(CatalogueTest, PrinterNameDropsTheRefusedCharacters) {
    Create(0);
    // The literal below is split after \xA3 because the next letter, F, is a hex digit and would
    // be read as part of the escape.
    ZRFparm& name = ParmStore["Settings.PrinterName"];
    // Every refused character once, between kept ones; "ã" shares its last byte with "£".
    ASSERT_TRUE(
        name.SetText("A|B\\C\"D!E\xC2\xA3"
                     "F$G%H&I/J?K^L'M*N\xC2\xA7O:P,Q;R<S>T \xC3\xA3"));
    // "£" is C2 A3 and "ã" is C3 A3, so filtering single bytes would damage the kept "ã". Refusal
    // goes by character code, as the checks with 0xA3 and 0xE3 show.
    EXPECT_STREQ(name.GetText(), "ABCDEFGHIJKLMNOPQRST \xC3\xA3");
    EXPECT_TRUE(name.IsCharRejected(0xA3));
    EXPECT_TRUE(name.IsCharRejected(0xA7));
    EXPECT_FALSE(name.IsCharRejected(0xE3));
}

TEST_F(CatalogueTest, ListsFilledLaterReachTheirParameters) {
    ParameterCatalogue& catalogue = Create(0);
    ZRFparm& language = ParmStore["Settings.LanguageString"];
    EXPECT_EQ(language.options[0], nullptr);
    // The parameter holds a pointer to the list, so texts filled in after its creation are found
    // at once; "<German>" is entry 1.
    catalogue.lists().languageKeys.Fill(std::vector<std::string>{"<English>", "<German>"});
    EXPECT_TRUE(language.SetText("<German>"));
    EXPECT_EQ(static_cast<int>(language), 1);
    const std::vector<std::string> many(40, "x");
    // Overfilling reports false but still leaves the list full, with 32 of the 40 texts.
    EXPECT_FALSE(catalogue.lists().languageKeys.Fill(many));  // more than the list holds
    EXPECT_EQ(catalogue.lists().languageKeys.size(), 32u);
}

TEST_F(CatalogueTest, LookupsOfUnknownKeysAndTheTwiceDefinedId) {
    ParameterCatalogue& catalogue = Create(0);
    // An unknown key yields the shared scratch parameter instead of failing, so a mistyped key
    // goes unnoticed unless the address is compared.
    EXPECT_EQ(&ParmStore["Settings.NoSuchKey"], &ParmScratch());
    std::vector<ZRFparm*> twice;
    for (ZRFparm* p : catalogue.Parameters())
        if (p->id == 1361) twice.push_back(p);
    ASSERT_EQ(twice.size(), 2u);
    // Of the two, the one later in Parameters() wins the lookup.
    EXPECT_EQ(&ParmStore[1361], twice[1]);
}

TEST_F(CatalogueTest, ModelOutsideTheTableIsRefused) {
    for (const int model : {-1, 15}) {
        model_.id = static_cast<int8_t>(model);
        // The braces are needed: with parentheses the statement would declare a variable named
        // model_ instead of creating a catalogue from it.
        EXPECT_THROW(ParameterCatalogue{model_}, std::invalid_argument);
        // ID 6 leads to the scratch parameter again, so the failed constructor left nothing
        // registered under it.
        EXPECT_EQ(&ParmStore[6], &ParmScratch());
    }
}

TEST_F(CatalogueTest, CreationAfterLoadFailsAndLeavesNothing) {
    // Loading first is the point of the test: parameters must be created before the store is
    // loaded, and a later catalogue is refused with a logic_error.
    ZRFparm::Load();
    model_.id = 0;
    EXPECT_THROW(ParameterCatalogue{model_}, std::logic_error);
    EXPECT_EQ(&ParmStore[6], &ParmScratch());
}

}  // namespace
