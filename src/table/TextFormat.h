#pragma once

namespace Varnok {

// The layouts of the text export. tabPairs: "letters\tfirst\tsecond" a line; tabSummed: "letters\ttotal";
// faPairs: a FASTA record ">first second" then the letters; faSummed: ">total" then the letters.
enum class TextFormat { tabPairs = 0, tabSummed = 1, faPairs = 2, faSummed = 3 };

} // namespace Varnok
