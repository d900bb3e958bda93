// A light: its colour and type. Directional lights shine along their frame's +z.
#pragma once

#include "retained/types/D3DTypes.h"

class IDirect3DRMLight {
public:
    IDirect3DRMLight(D3DRMLIGHTTYPE type, D3DVALUE red, D3DVALUE green, D3DVALUE blue)
        : type_(type), red_(red), green_(green), blue_(blue) {}

    D3DRMLIGHTTYPE GetType() const { return type_; }
    D3DVALUE Red() const { return red_; }
    D3DVALUE Green() const { return green_; }
    D3DVALUE Blue() const { return blue_; }
    void SetColorRGB(D3DVALUE red, D3DVALUE green, D3DVALUE blue)
    {
        red_ = red;
        green_ = green;
        blue_ = blue;
    }

private:
    D3DRMLIGHTTYPE type_;
    D3DVALUE red_, green_, blue_;
};
