#include "retained/D3DTypes.h"

#include <gtest/gtest.h>

TEST(ColorTest, TruncatesEachChannel)
{
    EXPECT_EQ(D3DRMCreateColorRGB(0.51f, 0.51f, 0.51f), 0xff828282u);
    EXPECT_EQ(D3DRMCreateColorRGB(0.7f, 0.75f, 0.8f), 0xffb2bfccu);
    EXPECT_EQ(D3DRMCreateColorRGB(1.0f, 0.0f, 0.37f), 0xffff005eu);
}
