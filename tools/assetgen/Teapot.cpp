// The teapot: our own profile curves, turned for the body and the lid, swept for spout and handle.
#include "Shapes.h"
#include "Surfaces.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace assetgen {
namespace {

constexpr int kAround = 36;
constexpr double kCreaseDegrees = 40.0;

double SmoothStep(double a, double b, double t)
{
    const double x = std::clamp((t - a) / (b - a), 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

Mesh Body()
{
    // Flat bottom with a bevelled foot, a squat belly, a shoulder and a bead round the opening;
    // the top is closed a little below the lid.
    std::vector<ProfilePoint> p{{0, -20}, {12.2, -20}, {13.2, -19.6}, {13.7, -18.8}};
    const Bezier3 belly{{13.7, -18.8, 0}, {17.5, -17.8, 0}, {21.0, -12.5, 0}, {20.8, -6.0, 0}};
    // Its second control point continues the belly's last tangent, so the curves meet smoothly.
    const Bezier3 shoulder{belly.p3, belly.p3 + (belly.p3 - belly.p2) * 0.9, {17.0, 5.0, 0}, {13.2, 6.2, 0}};
    for (ProfilePoint q : SampleProfile(belly, 9, false)) p.push_back(q);
    for (ProfilePoint q : SampleProfile(shoulder, 9, false)) p.push_back(q);
    p.insert(p.end(), {{13.6, 6.6}, {13.5, 7.2}, {12.2, 7.2}, {11.9, 6.4}, {0, 6.4}});
    return Revolve(p, kAround);
}

Mesh Lid()
{
    // Sits just above the body's top; flange, dome, a narrow neck and a round knob.
    std::vector<ProfilePoint> p{{0, 7.3}, {12.9, 7.3}, {13.2, 7.7}, {12.9, 8.2}, {11.6, 8.4}};
    const Bezier3 dome{{11.6, 8.4, 0}, {11.2, 12.0, 0}, {6.5, 14.8, 0}, {2.4, 15.2, 0}};
    for (ProfilePoint q : SampleProfile(dome, 8, false)) p.push_back(q);
    p.push_back({1.7, 15.5});
    const double knobY = 17.6, knobR = 2.6;
    constexpr int knobSteps = 8;
    for (int i = 0; i < knobSteps; ++i) {
        const double a = (-45.0 + 135.0 * i / knobSteps) * std::numbers::pi / 180.0;
        p.push_back({knobR * std::cos(a), knobY + knobR * std::sin(a)});
    }
    p.push_back({0, knobY + knobR});
    return Revolve(p, kAround);
}

Mesh Spout()
{
    // Rises from inside the belly in an S to above the rim, tapering, with a slight flare and
    // an opening sunk into the tip.
    const Bezier3 axis{{12.0, -10.0, 0}, {25.5, -11.5, 0}, {25.0, 3.0, 0}, {33.0, 10.0, 0}};
    constexpr int steps = 20;
    std::vector<TubeSample> samples;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const double r = 6.0 - 3.6 * std::pow(t, 0.7) + 0.45 * SmoothStep(0.8, 1.0, t);
        samples.push_back({axis.At(t), Normalized(axis.Tangent(t)), r * 1.12, r * 0.95});
    }
    const TubeSample tip = samples.back();
    samples.push_back({tip.centre - tip.tangent * 0.25, tip.tangent, tip.inPlane * 0.72, tip.across * 0.72});
    samples.push_back({tip.centre - tip.tangent * 2.5, tip.tangent, tip.inPlane * 0.66, tip.across * 0.66});
    return ShellFromRings(TubeRings(samples, 16));
}

Mesh Handle()
{
    // A loop from under the rim to the lower belly, both ends buried in the body, thicker where
    // it meets the body.
    const Bezier3 axis{{-12.5, 3.5, 0}, {-36.0, 9.0, 0}, {-34.0, -19.0, 0}, {-13.0, -13.0, 0}};
    constexpr int steps = 20;
    std::vector<TubeSample> samples;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const double swell = 1.0 + 0.3 * (1.0 - std::sin(std::numbers::pi * t));
        samples.push_back({axis.At(t), Normalized(axis.Tangent(t)), 2.0 * swell, 2.6 * swell});
    }
    return ShellFromRings(TubeRings(samples, 16));
}

} // namespace

Mesh MakeTeapot()
{
    Mesh teapot;
    for (Mesh (*part)() : {Body, Lid, Spout, Handle}) {
        Mesh shell = part();
        ComputeCreasedNormals(shell, kCreaseDegrees);
        Append(teapot, shell);
    }
    return teapot;
}

} // namespace assetgen
