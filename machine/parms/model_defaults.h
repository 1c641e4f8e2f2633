#pragma once
// Per-model parameter defaults and the dryer kind. One program drives fifteen models; each replaces
// the catalogue defaults of about fifty parameters, and models 10 and 11 have a second set for wide
// machines.
#include <cstdint>
#include <span>

namespace modeldefaults {

// One row of a model's list: the new default of the parameter with that ID. A row with onlyWhenAll
// set is applied only when all rows are asked for.
struct Row {
    uint32_t onlyWhenAll;  // tested as its low byte
    int32_t id;
    double value;
};

// The list of a model (0 to 14): the wide list when the machine is wide and the model has one, else
// the normal list. Empty for a model outside 0..14.
std::span<const Row> ListFor(int model, bool wide);

// Replaces the defaults of the model's parameters and sets each parameter to its new default. Rows
// whose parameter does not exist are skipped.
void Apply(int model, bool wide, bool all);

// The dryer kind of a model with the dryer option ("Options.EnableDryer"): 0 none, 1 and 2 the
// two installed variants of model 8, 3 the built-in dryer or fan heater, 4 and 5 the two external
// dryer versions, 6 the dryer with its own program on the share link, 7 another maker's dryer on the
// field link. 0 for a model or option outside the table.
int DryerType(int model, int dryerOption);

}  // namespace modeldefaults
