#include "dx/TDXDraw.h"

#include "app/Exception.h"

std::function<bool(TDXDrawStep)> TDXDraw::FailStep;

void TDXDrawDisplay::SetBitCount(int bits)
{
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw Exception("It should be either of 8 or 16 or 24 or 32");
    bitCount_ = bits;
}

TDXDraw::TDXDraw(QWidget* parent) : QWidget(parent) {}

TDXDraw::~TDXDraw() = default;

void TDXDraw::SetOptions(TDXDrawOptions options)
{
    options_ = options;
    if (!initialized_)
        activeOptions_ = DeriveActiveOptions(options_);
}

void TDXDraw::SetSurfaceSize(int width, int height)
{
    surfaceWidth_ = width;
    surfaceHeight_ = height;
}

// FIXME: the initialisation sequence lands next; until then the display never initialises.
void TDXDraw::Initialize() {}
void TDXDraw::Finalize() {}
bool TDXDraw::CanDraw() { return false; }
void TDXDraw::Render() {}
void TDXDraw::Flip() {}
void TDXDraw::Restore() {}
