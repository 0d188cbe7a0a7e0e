/*
 * Selects the layout in which text export writes a count table.
 */
#pragma once

namespace Varnok {

// Values combine two choices: fa adds 2, summed adds 1, so faSummed is 3.
enum class TextFormat { tabPairs = 0, tabSummed = 1, faPairs = 2, faSummed = 3 };

} // namespace Varnok
