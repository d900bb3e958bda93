// The desktop icon: PNG files the image reader takes, at every hicolor size, the same art at
// each, transparent outside its disc.
#include "assetgen/Assets.h"
#include "assetgen/Icon.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <string>

namespace {

QImage Decode(const assetgen::AssetFile& file)
{
    return QImage::fromData(file.bytes.data(), static_cast<int>(file.bytes.size()), "PNG");
}

// The icon at `size` scaled to 16 x 16 by averaging, for comparing one size with another.
QImage Reduced(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(IconAssetTest, OnePngPerHicolorSizeThatTheImageReaderTakes)
{
    const auto files = assetgen::IconAssets();
    ASSERT_EQ(files.size(), assetgen::kIconSizes.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int size = assetgen::kIconSizes[i];
        EXPECT_EQ(files[i].name, "icon-" + std::to_string(size) + ".png");
        const QImage image = Decode(files[i]);
        ASSERT_FALSE(image.isNull()) << files[i].name;
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_TRUE(image.hasAlphaChannel()) << files[i].name;
    }
    EXPECT_EQ(assetgen::IconAssets()[3].bytes, files[3].bytes);   // the same bytes on every run
}

TEST(IconAssetTest, DiscOfSpaceWithCyanRimAndALitPlanetTransparentOutside)
{
    const QImage image = Decode(assetgen::IconAssets().back()).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.width(), 256);
    for (const QPoint corner : {QPoint(0, 0), QPoint(255, 0), QPoint(0, 255), QPoint(255, 255), QPoint(2, 128)})
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();

    const QColor rim = image.pixelColor(128, 11);   // on the disc's edge, above the centre
    EXPECT_EQ(rim.alpha(), 255);
    EXPECT_LT(rim.red(), 40);
    EXPECT_GT(rim.blue(), 200);
    EXPECT_GT(rim.green(), 180);

    const QColor space = image.pixelColor(128, 60);   // between the rim and the planet
    EXPECT_EQ(space.alpha(), 255);
    EXPECT_LT(space.red() + space.green(), 80);

    // The planet is lit from the upper right: bright there, dark at the lower left.
    const QColor lit = image.pixelColor(160, 118), shaded = image.pixelColor(95, 185);
    EXPECT_GT(lit.blue(), 150);
    EXPECT_GT(lit.blue(), 3 * shaded.blue());

    // The ring's near half crosses in front of the planet below its middle: warm, not blue.
    const QColor ring = image.pixelColor(128, 169);
    EXPECT_GT(ring.red(), ring.blue()) << ring.name().toStdString();
}

TEST(IconAssetTest, EverySizeShowsTheSameArt)
{
    const auto files = assetgen::IconAssets();
    const QImage reference = Reduced(Decode(files.back()));
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
        const QImage small = Reduced(Decode(files[i]));
        int far = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const QColor a = small.pixelColor(x, y), b = reference.pixelColor(x, y);
                far += std::abs(a.alpha() - b.alpha()) > 64 ||
                       (b.alpha() > 200 && std::abs(a.blue() - b.blue()) + std::abs(a.red() - b.red()) > 120);
            }
        EXPECT_LE(far, 8) << files[i].name;
    }
}
