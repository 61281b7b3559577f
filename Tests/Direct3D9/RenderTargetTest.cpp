// Extra render targets on Direct3D 9: a multisampled graph drawn into through a slot beside the draw
// screen shows that drawing in its texture once the slot lets it go.
#include "D3D9TestSupport.h"

#include "../Support/ExtraTargets.h"

namespace {

using ExtraTargets = Direct3D9Run;

TEST_F(ExtraTargets, AMultisampledGraphLeavingSlotOneIsResolved)
{
    if (!GraphicsState.ShadersAvailable || GraphicsState.RenderTargetCount < 2) GTEST_SKIP() << "one render target only";
    ExpectGraphsLeavingSlotOneResolved();
}

}  // namespace
