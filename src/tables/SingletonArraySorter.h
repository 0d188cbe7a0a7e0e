#pragma once
#include "tables/MerArraySorter.h"

namespace MerCollections {

// In-place sort of an array of key words alone, ascending unsigned: the keys-only form of MerArraySorter.
using SingletonArraySorter = MerArraySorter<void>;

} // namespace MerCollections
