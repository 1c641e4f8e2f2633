#pragma once
// KOAfw's answer to "--help": its options and the printer models it runs as.
#include <ostream>
#include <string>
#include <vector>

// True when the command line asks for the usage ("--help", "-help", "-h" or "-?" as an argument of its own).
bool AsksForUsage(const std::vector<std::string>& arguments);

// The options of the command line, the models' options taken from the model table.
void PrintUsage(std::ostream& out);
