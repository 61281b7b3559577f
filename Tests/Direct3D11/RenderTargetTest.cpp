// Extra render targets on Direct3D 11: a multisampled graph drawn into through a slot beside the draw
// screen shows that drawing in its texture once the slot lets it go.
#include "D3D11TestSupport.h"

#include "../Support/ExtraTargets.h"

namespace {

using ExtraTargets = LibraryRun;

TEST_F(ExtraTargets, AMultisampledGraphLeavingSlotOneIsResolved) { ExpectGraphsLeavingSlotOneResolved(); }

}  // namespace
