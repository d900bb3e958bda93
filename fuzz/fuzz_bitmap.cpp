// Bitmap decoding into surfaces. The first byte picks the surface's pixel format, the rest is
// the file. Any input either loads a picture that can be read and drawn in full, or fails with
// one of the named errors and leaves the surface empty.
#include "app/Exception.h"
#include "dx/TDirectDraw.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

QtMessageHandler previousHandler = nullptr;

// Qt's bitmap reader seeks past the end of short data, and the buffer warns each time; a colour
// table longer than the picture's depth allows makes it warn once per extra entry. Tens of
// thousands of lines a minute that would bury any other message: only these two are dropped.
void DropReaderWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && (message.startsWith(QLatin1String("QBuffer::seek: Invalid pos: ")) ||
                                 message.startsWith(QLatin1String("QImage::setColor: Index out of bound "))))
        return;
    previousHandler(type, context, message);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    previousHandler = qInstallMessageHandler(DropReaderWarnings);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const PixelFormat formats[] = {PixelFormat::Indexed8, PixelFormat::R5G6B5, PixelFormat::B8G8R8,
                                          PixelFormat::X8R8G8B8};
    TDirectDraw dd(formats[data[0] & 3]);
    auto surface = dd.CreateSurface().lock();
    const auto bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        surface->LoadFromData(bytes);
    } catch (const Exception& e) {
        const std::string m = e.Message();
        if (m != "Bitmap image is not valid" && m != "Surface cannot be made")
            __builtin_trap();
        if (surface->Width() != 0 || surface->Height() != 0)
            __builtin_trap();
        return 0;
    }
    if (surface->Width() <= 0 || surface->Height() <= 0)
        __builtin_trap();

    // The overlays' use of a picture: key its top-left pixel, blend it keyed and scaled.
    surface->SetTransparentColor(surface->Pixels(0, 0));
    auto back = dd.CreateSurface().lock();
    if (!back->SetSize(64, 48))
        __builtin_trap();
    back->DrawAlpha(Rect(-3, -2, 50, 40), Rect(0, 0, surface->Width(), surface->Height()), surface.get(), true, 170);
    back->DrawAlpha(Rect(10, 10, 30, 30), Rect(0, 0, surface->Width(), surface->Height()), surface.get(), true, 255);
    volatile std::uint32_t sink = 0;
    const QImage image = surface->ToImage();
    sink = sink + image.pixel(image.width() - 1, image.height() - 1);
    return 0;
}
