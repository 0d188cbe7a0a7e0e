#pragma once
#include <string>
#include <vector>

namespace Varnok {

// varnok-tools matrix: the k-mer × sample matrix of many tables (MatrixBuild), with samples added to an
// unfiltered matrix (--add) or filters applied to one (--from).
int RunMatrixVerb(const std::vector<std::string>& args);
// dump, query and info of a matrix file (.kmx), which those verbs hand over when given one.
int RunMatrixDump(const std::vector<std::string>& args);
int RunMatrixQuery(const std::vector<std::string>& args);
int RunMatrixInfo(const std::vector<std::string>& args);
// Whether any of args names a matrix file (ends in .kmx).
bool NamesMatrix(const std::vector<std::string>& args);

} // namespace Varnok
