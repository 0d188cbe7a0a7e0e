#pragma once
#include <array>
#include <cstdint>

#include "tables/MerTables.h"

namespace TestSupport {

// Table sizes small enough for a test to fill dictionaries and singleton tables with a few thousand k-mers.
inline MerCollections::MerTablesSettings
SmallSettings(int32_t minTableSize, std::array<int32_t, 5> singletonSizes, int32_t maxTableSize = 40000000) {
    MerCollections::MerTablesSettings settings;
    settings.minTableSize = minTableSize;
    settings.maxTableSize = maxTableSize;
    settings.possibleSingletonSizes = singletonSizes;
    return settings;
}

} // namespace TestSupport
