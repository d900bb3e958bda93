// A tiled frame in which nothing is drawn (every face culled, cut away or outside the view) still
// has its tiles filled, and reads nothing past its empty record.
#include "RenderFixture.h"

#include <gtest/gtest.h>

namespace {

TEST(RenderEmptyTiledFrame, NothingRecordedStillFillsEveryTile)
{
    DeviceOptions options;
    options.pipeline.raster.tiling = Tiling::Always;
    options.pipeline.raster.threads = 2;
    options.pipeline.raster.tileSize = 16;
    for (const bool anyMesh : {false, true}) {
        rendertest::Scene scene(48, 32, PixelFormat::X8R8G8B8, options);
        // A square behind the camera: gathered and cut away, nothing left to draw.
        if (anyMesh)
            scene.Add(rendertest::Square(0, 0, -10, 1, 0xffffffff));
        scene.viewport->ClearAndRender(scene.root.get());
        const std::uint32_t background = scene.Raw(0, 0);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x)
                ASSERT_EQ(scene.Raw(x, y), background) << x << "," << y << (anyMesh ? " with a mesh" : "");
        EXPECT_NE(background, 0x5a5a5a5au) << "the background was never filled";
    }
}

}  // namespace
