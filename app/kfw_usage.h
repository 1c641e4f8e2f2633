#pragma once
// KOAfw's answer to "--help": its options and the printer models it runs as.
#include <ostream>
#include <span>
#include <string>
#include <vector>

// True when the command line asks for the usage ("--help", "-help", "-h" or "-?" as an argument of its own).
bool AsksForUsage(const std::vector<std::string>& arguments);

// The options of the command line, the models' options taken from the model table.
void PrintUsage(std::ostream& out);

// Every option the program looks for in its command line besides the models' (each found anywhere in an
// argument, as the program looks for it).
std::span<const char* const> KnownOptions();

// The arguments (after the program's name) that hold no option of the program, a model's included: the
// program ignores them.
std::vector<std::string> UnmatchedArguments(const std::vector<std::string>& arguments);

// A warning for each of those arguments, naming it (one line each: a log line keeps its first 118
// characters).
std::vector<std::string> UnmatchedArgumentWarnings(const std::vector<std::string>& arguments);
