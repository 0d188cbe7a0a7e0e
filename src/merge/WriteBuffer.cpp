#include "merge/WriteBuffer.h"

namespace Varnok {

void Program::WriteBuffer(CommonCode::BinaryWriter& cbtFile, int32_t minCount, MerBuffer& merBuffer) {
    WriteBufferTo(cbtFile, minCount, merBuffer);
}

} // namespace Varnok
