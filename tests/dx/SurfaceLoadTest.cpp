// Bitmap loading: every encoding the overlays may come in, conversion into each surface format,
// the colour key taken from a pixel, and each error message with the surface left empty.
#include "app/Exception.h"
#include "dx/TDirectDraw.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Builds bitmap files byte by byte, loads them into surfaces from disk and from memory, and
// compares the resulting pixels with values packed from the source colours. EncodeBmp puts headers
// and colour table in front of pixel data that GridRows, GridRle8 or a test supplies, and it
// checks nothing, so the same function makes good and bad files. Good files must give the same
// picture in each of these four formats. Bad ones go through ErrorOf, which turns the thrown
// Exception into text to compare, and must leave the surface with no size. Tests that need a path
// on disk derive from TempFiles.
const PixelFormat kFormats[] = {PixelFormat::Indexed8, PixelFormat::R5G6B5, PixelFormat::B8G8R8,
                                PixelFormat::X8R8G8B8};

// Low byte first, as bitmap headers are little-endian; bits above the sixteenth are dropped, which
// Put32 relies on for neither half.
void Put16(QByteArray& b, std::uint32_t v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

// Low half first, so the four bytes come out little-endian: 310 (0x136) is written as 36 01 00 00.
void Put32(QByteArray& b, std::uint32_t v)
{
    Put16(b, v & 0xffff);
    Put16(b, v >> 16);
}

// A bitmap file with a 40-byte info header; pixel data as stored.
QByteArray EncodeBmp(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression,
                     const std::vector<Rgb8>& palette, const QByteArray& pixels)
{
    // Pixel data starts after the 14-byte file header, the info header and four bytes per palette
    // entry: 54 without a palette, 54 + 64 * 4 = 310 with the grid's.
    const std::uint32_t offset = 14 + 40 + std::uint32_t(palette.size()) * 4;
    QByteArray b("BM");
    Put32(b, offset + std::uint32_t(pixels.size()));
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, 40);
    Put32(b, std::uint32_t(width));
    // The cast keeps the two's complement bits, so a height of -3 is stored as 0xfffffffd; a
    // negative height marks rows stored from the top down.
    Put32(b, std::uint32_t(height));
    Put16(b, 1);
    // Written as given, so a test can ask for a bit count that no bitmap has.
    Put16(b, std::uint32_t(bits));
    Put32(b, compression);
    // The size of the bytes really present, not one worked out from width and height. A file with
    // a false claim about its dimensions is therefore still truthful about its length.
    Put32(b, std::uint32_t(pixels.size()));
    Put32(b, 2835);
    Put32(b, 2835);
    // The number of colours in the table. Readers take the table's length from here, so it has to
    // match the entries appended below.
    Put32(b, std::uint32_t(palette.size()));
    Put32(b, 0);
    // Table entries are stored blue, green, red and an unused zero byte, the reverse of the order
    // in Rgb8.
    for (const Rgb8& c : palette) {
        b.append(char(c.b));
        b.append(char(c.g));
        b.append(char(c.r));
        b.append(char(0));
    }
    return b + pixels;
}

// Channel levels that survive 5-bit storage unchanged, so every encoding decodes to the same grid.
constexpr std::uint8_t kLevels[] = {0, 64, 128, 248};
constexpr int kW = 5, kH = 3;  // odd width: rows need padding

// Each channel steps through the levels differently, so swapped channels or flipped rows change
// the picture. Example: (0,0) gives {0, 0, 64}, (1,1) gives {64, 128, 128} and (4,2) gives {0,
// 128, 248}.
Rgb8 GridColour(int x, int y)
{
    return {kLevels[x % 4], kLevels[(x + y) % 4], kLevels[(y * 3 + x * 2 + 1) % 4]};
}

// Gives the position of a grid colour in GridPalette by reading its levels as base-4 digits, red
// highest: {0, 128, 248} is 0 * 16 + 2 * 4 + 3 = 11. Holds only for channels taken from kLevels,
// since any other value counts as level 3.
int PaletteIndexOf(Rgb8 c)
{
    auto level = [](std::uint8_t v) { return v == 0 ? 0 : v == 64 ? 1 : v == 128 ? 2 : 3; };
    return level(c.r) * 16 + level(c.g) * 4 + level(c.b);
}

// All 64 combinations of the four levels. The nesting, red outside and blue inside, must stay in
// step with the weights 16, 4 and 1 in PaletteIndexOf, or the 8-bit files would show other
// colours.
std::vector<Rgb8> GridPalette()
{
    std::vector<Rgb8> p;
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g < 4; ++g)
            for (int b = 0; b < 4; ++b)
                p.push_back({kLevels[r], kLevels[g], kLevels[b]});
    return p;
}

// Rows in file order (bottom-up unless topDown), each padded to 32 bits.
QByteArray GridRows(int bits, bool topDown)
{
    QByteArray out;
    for (int i = 0; i < kH; ++i) {
        // With bottom-up storage the first row written is y = 2, the last of the picture.
        const int y = topDown ? i : kH - 1 - i;
        QByteArray row;
        for (int x = 0; x < kW; ++x) {
            const Rgb8 c = GridColour(x, y);
            switch (bits) {
            case 8: row.append(char(PaletteIndexOf(c))); break;
            // Five bits per channel with red on top and the highest bit unused: {64, 128, 128}
            // becomes 8 << 10 | 16 << 5 | 16 = 0x2210.
            case 16: Put16(row, std::uint32_t(c.r >> 3) << 10 | std::uint32_t(c.g >> 3) << 5 | (c.b >> 3)); break;
            case 24:
            case 32:
                row.append(char(c.b));
                row.append(char(c.g));
                row.append(char(c.r));
                // The fourth byte of a 32-bit pixel carries no colour.
                if (bits == 32)
                    row.append(char(0));
                break;
            }
        }
        // Five pixels take 5, 10, 15 or 20 bytes at 8, 16, 24 and 32 bits, so 3, 2, 1 and 0 bytes
        // are added here.
        while (row.size() % 4)
            row.append(char(0));
        out += row;
    }
    return out;
}

// Encodes the grid as runs of length one: a count of 1, then the index. Every row is 5 pairs and
// an end-of-row pair, so the whole is 3 * 12 + 2 = 38 bytes.
QByteArray GridRle8()
{
    QByteArray out;
    // Run-length data starts with the bottom row, hence the count down.
    for (int y = kH - 1; y >= 0; --y) {
        for (int x = 0; x < kW; ++x) {
            out.append(char(1));
            out.append(char(PaletteIndexOf(GridColour(x, y))));
        }
        // A count of zero introduces an escape: 0 0 ends the row, and 0 1 after the loop ends the
        // bitmap.
        out.append(char(0));
        out.append(char(0));
    }
    out.append(char(0));
    out.append(char(1));
    return out;
}

// One way of storing the grid. The bytes are made on demand by a function, and the name becomes
// part of the test's name.
struct Encoding {
    const char* name;
    std::function<QByteArray()> make;
};

// Compression 0 is plain rows and 1 is 8-bit run lengths. For the top-down file the negative
// height and GridRows' second argument must agree, or the picture would arrive upside down.
const Encoding kEncodings[] = {
    {"Rgb24", [] { return EncodeBmp(kW, kH, 24, 0, {}, GridRows(24, false)); }},
    {"Rgb24TopDown", [] { return EncodeBmp(kW, -kH, 24, 0, {}, GridRows(24, true)); }},
    {"Rgb32", [] { return EncodeBmp(kW, kH, 32, 0, {}, GridRows(32, false)); }},
    {"Rgb555", [] { return EncodeBmp(kW, kH, 16, 0, {}, GridRows(16, false)); }},
    {"Palette8", [] { return EncodeBmp(kW, kH, 8, 0, GridPalette(), GridRows(8, false)); }},
    {"RunLength8", [] { return EncodeBmp(kW, kH, 8, 1, GridPalette(), GridRle8()); }},
};

// Gives each test a directory of its own, which QTemporaryDir removes with its contents when the
// fixture is destroyed.
class TempFiles : public testing::Test {
protected:
    QTemporaryDir dir;
    // Returns the full path of the new file. The QFile closes as it goes out of scope, so the
    // bytes are on disk before a caller opens the path. EXPECT is used because ASSERT cannot leave
    // a function that returns a value.
    std::string Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path.toStdString();
    }
};

// Runs a load and returns the message of the Exception it throws. A load that succeeds gives "no
// error", so a comparison with an expected message fails readably. Exceptions of other types pass
// through to the test framework.
std::string ErrorOf(const std::function<void()>& load)
{
    try {
        load();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no error";
}

using EncodingParam = std::tuple<Encoding, PixelFormat>;

// Runs over each pairing of an encoding and a surface format: 6 * 4 = 24 tests.
class BitmapDecoding : public TempFiles, public testing::WithParamInterface<EncodingParam> {};

TEST_P(BitmapDecoding, EveryPixelArrivesInTheSurfaceFormat)
{
    const auto& [encoding, format] = GetParam();
    TDirectDraw dd(format);
    // CreateSurface returns a handle that does not keep the surface alive; lock() turns it into a
    // shared pointer. That pointer is declared after dd and so is released before the owner goes.
    auto s = dd.CreateSurface().lock();
    s->LoadFromFile(Write("picture.bmp", encoding.make()));
    ASSERT_EQ(s->Width(), kW);
    ASSERT_EQ(s->Height(), kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            EXPECT_EQ(s->Pixels(x, y), PackPixel(format, GridColour(x, y))) << x << "," << y;

    // The same bytes from memory.
    auto m = dd.CreateSurface().lock();
    m->LoadFromData(encoding.make());
    ASSERT_EQ(m->Width(), kW);
    // The surface loaded from the file was checked above, so it can serve as the reference here.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            EXPECT_EQ(m->Pixels(x, y), s->Pixels(x, y));
}

// Found by the test framework through the argument's namespace, so a failing test prints the
// encoding's name and not the raw bytes of the struct.
void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

INSTANTIATE_TEST_SUITE_P(Encodings, BitmapDecoding,
                         testing::Combine(testing::ValuesIn(kEncodings), testing::ValuesIn(kFormats)),
                         [](const testing::TestParamInfo<EncodingParam>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + PixelFormatName(std::get<1>(info.param));
                         });

// Varies only the surface format; each test builds its own bitmap.
class BitmapFormat : public TempFiles, public testing::WithParamInterface<PixelFormat> {};

// The overlays' path: load, key the top-left pixel's value, draw keyed.
TEST_P(BitmapFormat, TopLeftPixelBecomesTheColourKey)
{
    const PixelFormat format = GetParam();
    const Rgb8 key{255, 0, 255};
    QByteArray rows;
    // Rows are stored bottom-up. Four pixels of three bytes make 12, already a multiple of 4, so
    // no padding is written.
    for (int y = 3; y >= 0; --y)
        for (int x = 0; x < 4; ++x) {
            // Keys the pixels where x + y is 0, 3 or 6: six of the sixteen, including two opposite
            // corners.
            const bool keyed = (x + y) % 3 == 0;  // (0,0) among them
            // Green is 200 here and 0 in the key, so an unkeyed pixel never has the key's colour;
            // the products reach at most 180 and 150 and fit a byte.
            const Rgb8 c = keyed ? key : Rgb8{std::uint8_t(60 * x), 200, std::uint8_t(50 * y)};
            rows.append(char(c.b));
            rows.append(char(c.g));
            rows.append(char(c.r));
        }
    TDirectDraw dd(format);
    auto overlay = dd.CreateSurface().lock();
    overlay->LoadFromFile(Write("key.bmp", EncodeBmp(4, 4, 24, 0, {}, rows)));
    // Loading alone sets no key; the caller has to choose one.
    ASSERT_FALSE(overlay->HasColorKey());
    // The key is a raw value in the surface's own format, so a pixel read back can be passed on
    // without conversion.
    overlay->SetTransparentColor(overlay->Pixels(0, 0));
    EXPECT_TRUE(overlay->HasColorKey());
    EXPECT_EQ(overlay->TransparentColor(), PackPixel(format, key));

    auto back = dd.CreateSurface().lock();
    ASSERT_TRUE(back->SetSize(4, 4));
    const std::uint32_t under = PackPixel(format, {10, 20, 30});
    back->Fill(under);
    back->DrawAlpha(Rect(0, 0, 4, 4), Rect(0, 0, 4, 4), overlay.get(), true, 170);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Keyed pixels must leave the background exactly as it was. For the others it is
            // enough that drawing changed them, as the blended value is not worked out here.
            if ((x + y) % 3 == 0)
                EXPECT_EQ(back->Pixels(x, y), under) << x << "," << y;
            else
                EXPECT_NE(back->Pixels(x, y), under) << x << "," << y;
        }
}

// Run-length skips leave pixels the data never covers: they read as colour 0, never as stale
// memory, and indices past the colour table read as black.
TEST_P(BitmapFormat, PixelsTheDataDoesNotDefineAreDeterministic)
{
    const PixelFormat format = GetParam();
    // Entry 0 is blue rather than black, so a pixel filled with colour 0 can be told from one that
    // is merely zeroed.
    const std::vector<Rgb8> palette = {{0, 0, 255}, {255, 255, 0}};
    // Bottom row: two pixels of index 1, then a jump one right and one up, one pixel of
    // index 1; then end of bitmap.
    const char rle[] = {2, 1, 0, 2, 1, 1, 1, 1, 0, 1};
    TDirectDraw dd(format);
    auto s = dd.CreateSurface().lock();
    s->LoadFromData(EncodeBmp(4, 3, 8, 1, palette, QByteArray(rle, sizeof rle)));
    ASSERT_EQ(s->Width(), 4);
    const std::uint32_t blue = PackPixel(format, palette[0]), yellow = PackPixel(format, palette[1]);
    // Top row first, while the data starts at the bottom. The run of two fills (0,2) and (1,2) and
    // leaves the position at x = 2; the jump leads to (3,1), where the last single pixel lands.
    const std::uint32_t expected[3][4] = {
        {blue, blue, blue, blue},
        {blue, blue, blue, yellow},
        {yellow, yellow, blue, blue},
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(s->Pixels(x, y), expected[y][x]) << x << "," << y;

    // The table has two entries, so 5 and 200 lie past its end. The cast is needed because 200
    // does not fit a signed char inside braces.
    const char indices[] = {0, 1, 5, char(200)};
    s->LoadFromData(EncodeBmp(4, 1, 8, 0, palette, QByteArray(indices, 4)));
    EXPECT_EQ(s->Pixels(0, 0), blue);
    EXPECT_EQ(s->Pixels(1, 0), yellow);
    EXPECT_EQ(s->Pixels(2, 0), PackPixel(format, {0, 0, 0}));
    EXPECT_EQ(s->Pixels(3, 0), PackPixel(format, {0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(AllFormats, BitmapFormat, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<PixelFormat>& info) { return PixelFormatName(info.param); });

// A header alone, claiming a size, with a few bytes of pixel data after it.
QByteArray Claim(std::int32_t width, std::int32_t height, int bits = 24)
{
    // Sixteen bytes follow the headers whatever the size claimed, so the whole file is 70 bytes.
    return EncodeBmp(width, height, bits, 0, {}, QByteArray(16, char(0x40)));
}

// A run-length 8-bit file of exactly fileBytes claiming side x side: ends of rows, then the end.
QByteArray RunLengthBomb(std::int32_t side, int fileBytes)
{
    // What is left after both headers and a single colour table entry: 1080 - 58 = 1022.
    const int dataBytes = fileBytes - 14 - 40 - 4;
    QByteArray rle;
    // Stops with room for the closing pair: 510 ends of row make 1020 bytes, and 2 more make 1022.
    // The exact length holds only for an even fileBytes, since data is added in pairs. The
    // explicit lengths are needed because the strings contain zero bytes.
    while (rle.size() + 2 < dataBytes)
        rle.append("\0\0", 2);
    rle.append("\0\1", 2);
    return EncodeBmp(side, side, 8, 1, {{0, 0, 0}}, rle);
}

TEST(BitmapLoad, ABitmapCostsWhatItsFileIsWorth)
{
    TDirectDraw dd(PixelFormat::X8R8G8B8);
    auto s = dd.CreateSurface().lock();
    const QByteArray bomb = RunLengthBomb(5792, 1080);
    ASSERT_EQ(bomb.size(), 1080);
    // The runs define no pixel at all, yet the header claims 5792 * 5792, over 33 million.
    EXPECT_EQ(ErrorOf([&] { s->LoadFromData(bomb); }), "Bitmap image is not valid");
    EXPECT_EQ(s->Width(), 0);

    // A flat picture larger than any overlay, honestly run-length encoded, loads: the allowance
    // covers every real overlay whatever its encoding.
    QByteArray rows;
    // Each row is four runs of 255 and one of 4, which is 1024 pixels in 12 bytes with the end of
    // row. The whole picture takes 768 * 12 + 2 = 9218 bytes, so a limit on expansion must still
    // let this ratio through.
    for (int y = 0; y < 768; ++y)
        rows.append(QByteArray("\xff\x01\xff\x01\xff\x01\xff\x01\x04\x01\0\0", 12));
    rows.append("\0\1", 2);
    s->LoadFromData(EncodeBmp(1024, 768, 8, 1, {{0, 0, 0}, {0, 0, 255}}, rows));
    ASSERT_EQ(s->Width(), 1024);
    ASSERT_EQ(s->Height(), 768);
    // The far corner is reached only if the runs add up to the full width.
    EXPECT_EQ(s->Pixels(1023, 767), PackPixel(PixelFormat::X8R8G8B8, {0, 0, 255}));
}

// An input that must be refused, with the exact message expected from both ways of loading.
struct BadInput {
    const char* name;
    std::function<QByteArray()> bytes;
    const char* message;
};

// The two refusals differ in cause: this one is for data that cannot be decoded as the bitmap it
// claims to be, the next for a claimed size that no surface may have.
const char* const kNotValid = "Bitmap image is not valid";
const char* const kCannotMake = "Surface cannot be made";

// The two messages also show the order of checks: a huge claim backed by only a few bytes is
// refused for its size, not for its short data. INT32_MIN as a height has no positive counterpart
// in 32 bits, so its row count needs a wider type.
const BadInput kBadInputs[] = {
    {"EmptyFile", [] { return QByteArray(); }, kNotValid},
    {"GarbageBytes", [] { return QByteArray("this is no picture at all, only words", 37); }, kNotValid},
    {"PngSignature", [] { return QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); }, kNotValid},
    {"HeaderCutShort", [] { return Claim(4, 4).left(20); }, kNotValid},
    {"PixelDataCutShort", [] { return EncodeBmp(kW, kH, 24, 0, {}, GridRows(24, false).left(20)); }, kNotValid},
    {"ZeroWidth", [] { return Claim(0, 4); }, kNotValid},
    {"UnknownBitCount", [] { return EncodeBmp(2, 2, 7, 0, {}, QByteArray(64, 0)); }, kNotValid},
    {"Claims100000Squared", [] { return Claim(100000, 100000); }, kCannotMake},
    {"Claims100000SquaredTopDown", [] { return Claim(100000, -100000); }, kCannotMake},
    {"ClaimsWiderThanAnySurface", [] { return Claim(20000, 1); }, kCannotMake},
    // A claim the decoder itself would take on: refused by the byte total before decoding.
    {"Claims16384By8192", [] { return Claim(16384, 8192); }, kCannotMake},
    // Rows times bytes per row beyond 64 bits: refused by the claim, not by a wrapped product.
    {"ClaimsRowsBeyondAnyCount", [] { return Claim(0x7fffffff, 0x7fffffff, 32); }, kCannotMake},
    {"ClaimsRowsBeyondAnyCountTopDown", [] { return Claim(0x7fffffff, INT32_MIN, 32); }, kCannotMake},
    {"ClaimsRunLength16384Squared", [] { return EncodeBmp(16384, 16384, 8, 1, {{0, 0, 0}}, QByteArray(8, 0)); },
     kCannotMake},
    // 1,080 bytes of run lengths claiming 5792 x 5792 (a 134 MB picture): worth far less.
    {"RunLengthBombOf1080Bytes", [] { return RunLengthBomb(5792, 1080); }, kNotValid},
};

void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

// Each input runs as a test of its own, named after its table entry.
class BadBitmap : public TempFiles, public testing::WithParamInterface<BadInput> {};

TEST_P(BadBitmap, NamedErrorAndTheSurfaceIsLeftEmpty)
{
    TDirectDraw dd(PixelFormat::X8R8G8B8);
    auto s = dd.CreateSurface().lock();
    const QByteArray good = EncodeBmp(kW, kH, 24, 0, {}, GridRows(24, false));
    const QByteArray bad = GetParam().bytes();

    // A good picture goes in first, so the zero size afterwards shows that the failed load emptied
    // the surface and not that it was empty all along.
    s->LoadFromData(good);
    ASSERT_EQ(s->Width(), kW);
    EXPECT_EQ(ErrorOf([&] { s->LoadFromFile(Write("bad.bmp", bad)); }), GetParam().message);
    EXPECT_EQ(s->Width(), 0);
    EXPECT_EQ(s->Height(), 0);

    // Filled again, because the failed load above emptied it; the same bytes from memory must give
    // the same message.
    s->LoadFromData(good);
    EXPECT_EQ(ErrorOf([&] { s->LoadFromData(bad); }), GetParam().message);
    EXPECT_EQ(s->Width(), 0);
    RenderTarget t;
    // An empty surface has no memory to hand out, so the lock is refused.
    EXPECT_FALSE(s->Lock(t));
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadBitmap, testing::ValuesIn(kBadInputs),
                         [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST_F(TempFiles, FilesThatCannotBeOpenedAreNamed)
{
    TDirectDraw dd(PixelFormat::R5G6B5);
    auto s = dd.CreateSurface().lock();
    const QByteArray good = EncodeBmp(kW, kH, 24, 0, {}, GridRows(24, false));
    const std::string missing = dir.filePath("missing.bmp").toStdString();
    const std::string folder = dir.filePath("folder.bmp").toStdString();
    // A directory with a bitmap's name: the path exists but holds no file data.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.bmp"));

    // /dev/null can be opened and read, so it is refused for not being an ordinary file, with the
    // same message as a path that does not exist.
    for (const std::string& name : {missing, folder, std::string("/dev/null")}) {
        // Refilled on each pass, so every name has a picture to clear.
        s->LoadFromData(good);
        EXPECT_EQ(ErrorOf([&] { s->LoadFromFile(name); }), "Cannot open file " + name);
        EXPECT_EQ(s->Width(), 0) << name;
    }
}

// A FIFO named like an overlay is refused at once. Should opening it block, a writer comes after
// a while and goes again, so that such a fault shows as the wrong message instead of a hang.
TEST_F(TempFiles, AFifoIsRefusedWithoutWaitingForAWriter)
{
    const std::string fifo = dir.filePath("2.bmp").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::promise<void> loaded;
    std::future<void> done = loaded.get_future();
    std::thread rescue([&] {
        // In the normal case the load is over long before five seconds, and the thread ends
        // without touching the FIFO.
        if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
            return;
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            // With O_NONBLOCK, opening for writing fails while nobody has the FIFO open for
            // reading. Success therefore means the load is waiting as a reader; the open releases
            // it and the close gives it end of file.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
        }
    });
    TDirectDraw dd(PixelFormat::X8R8G8B8);
    auto s = dd.CreateSurface().lock();
    const std::string error = ErrorOf([&] { s->LoadFromFile(fifo); });
    // Must come before the join: the thread leaves its loops only on this signal or after finding
    // a reader.
    loaded.set_value();
    rescue.join();
    EXPECT_EQ(error, "Cannot open file " + fifo);
    EXPECT_EQ(s->Width(), 0);
}

// Memory handed out by Lock stays put: a load into a locked surface is refused.
TEST(BitmapLoad, ALockedSurfaceKeepsItsMemory)
{
    TDirectDraw dd(PixelFormat::B8G8R8);
    auto s = dd.CreateSurface().lock();
    ASSERT_TRUE(s->SetSize(2, 2));
    RenderTarget t;
    ASSERT_TRUE(s->Lock(t));
    // The bitmap itself is good; only the lock stands in the way, hence the message about the
    // surface and not about the image.
    EXPECT_EQ(ErrorOf([&] { s->LoadFromData(EncodeBmp(kW, kH, 24, 0, {}, GridRows(24, false))); }),
              kCannotMake);
    // Unlike a load that fails on its input, this one leaves size and memory as they were, since
    // the holder of the lock still has the pointer.
    EXPECT_EQ(s->Width(), 2);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(t.pixels), s->Bits());
    s->Unlock();
}

} // namespace
