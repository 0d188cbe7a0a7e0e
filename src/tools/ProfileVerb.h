#pragma once
#include <string>
#include <vector>

namespace Varnok {

// profile TABLE|HISTOGRAM [--ploidy 1|2] [-k K] [-o PREFIX [--png]] [--tsv FILE] [--title TEXT]: the fitted
// model of the count spectrum as "name<TAB>value" lines on standard output, with -o its linear and log
// plots, with --tsv the observed and modelled columns. Returns the exit status; throws VarnokError on a
// failure, leaving no output file behind.
int RunProfileVerb(const std::vector<std::string>& args);

} // namespace Varnok
